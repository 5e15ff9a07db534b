#pragma once

#include "core/providers/app_providers.h"
#include "features/update/installer_rules.h"
#include "features/update/update_action.h"
#include "features/update/version_rules.h"
#include "foundation/async/cancel_token.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>
#include <QtCore/QJsonValue>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include <functional>
#include <memory>
#include <optional>

class MirtClock;
class MirtDialog;
class MirtUrlOpener;
class PreferencesStore;
class QWidget;

// Downloads address to target (Part of the installer update); progress gets received and total
// (0 or below while unknown). Throws on failure; a cancelled token ends it.
using InstallerDownloadFn = std::function<QCoro::Task<void>(
    QString address, QString target, std::function<void(qint64, qint64)> progress, CancelToken cancel)>;

struct VersionServiceSettings {
    MirtClock* clock = nullptr;
    QUrl site;  // the maker's site; empty: every query fails
    std::shared_ptr<MirtUrlOpener> opener;
    bool storeInstall = false;
    MirtDesktopPlatform platform = MirtDesktopPlatform::linux;
    InstallerDownloadFn download;
    QString updateFolder;  // where an installer would be downloaded (Windows only)
};

// The update check: automatic (from VersionCheckHost) and manual (from the settings page), the
// stored release information and the update prompts. One per container; its flags serialise the
// checks. Contexts are the widgets that asked: a check that outlives its context stops quietly.
class VersionService final : public std::enable_shared_from_this<VersionService> {
public:
    static inline const QString lastCheckKey = QStringLiteral("last_version_check_time");
    static inline const QString latestVersionKey = QStringLiteral("latest_version");
    static inline const QString latestStoreUrlKey = QStringLiteral("latest_store_url");
    static inline const QString latestMinOsKey = QStringLiteral("latest_min_os");

    explicit VersionService(VersionServiceSettings settings);
    ~VersionService();
    // Aborts a running query; later calls do nothing visible.
    void dispose();

    bool checking() const { return _checking; }
    bool downloading() const { return _downloading; }
    bool launchCheckDone() const { return _launchCheckDone; }
    // Raised by one whenever the stored release information changes.
    int storeCacheRevision() const { return _revision.value(); }
    Stream<int> storeCacheRevisionChanges() const { return _revision.stream(); }

    bool supported() const { return !_settings.storeInstall; }
    QString localVersionString(const QString& version, const QString& buildNumber) const;
    const QUrl& site() const { return _settings.site; }

    QCoro::Task<void> checkForUpdates(QWidget* context, QString localVersion,
                                      std::shared_ptr<PreferencesStore> store);
    QCoro::Task<void> checkManually(QWidget* context, QString localVersion,
                                    std::shared_ptr<PreferencesStore> store);

    WindowsUpdateAction windowsUpdateAction(const std::optional<QString>& address) const;
    // Opens an http(s) address in the browser; otherwise (or when that fails) a notice where to
    // download. Whether it opened.
    QCoro::Task<bool> openStore(QWidget* context, std::optional<QString> address);
    // The update action: on Linux (and for every address that is no installer) the browser.
    QCoro::Task<void> installWindowsUpdate(QWidget* context, std::optional<QString> address);

    static std::optional<QString> latestVersion(const PreferencesStore& store);
    static std::optional<QString> displayableLatestVersion(const PreferencesStore& store);
    std::optional<QString> effectiveStoreUrl(const PreferencesStore& store) const;

    // The update dialog ("updateDialog"); completes when it is closed. Without an action its
    // button opens the download page.
    QCoro::Task<void> pushUpdateDialog(QWidget* context, QString localVersion, StoreVersionInfo info,
                                       QString hint, QString actionLabel,
                                       std::function<void()> onAction);

private:
    enum class ResultKind { upToDate, unavailable, update };
    struct Outcome {
        ResultKind kind = ResultKind::unavailable;
        std::optional<StoreVersionInfo> info;
    };

    QCoro::Task<void> run(QPointer<QWidget> context, QPointer<MirtDialog> checkingDialog,
                          bool manual, QString localVersion, std::shared_ptr<PreferencesStore> store);
    QCoro::Task<Outcome> query(QString localVersion, CancelToken cancel);
    QCoro::Task<QJsonValue> getJson(QUrl address, QString label, CancelToken cancel);
    QCoro::Task<void> persist(std::shared_ptr<PreferencesStore> store, Outcome outcome);
    QCoro::Task<void> presentResult(QPointer<QWidget> context, Outcome outcome, QString localVersion,
                                    QPointer<MirtDialog> checkingDialog, bool manual);
    void feedback(QWidget* context, QPointer<MirtDialog> checkingDialog, const QString& text,
                  bool error);
    QCoro::Task<void> installFlow(QPointer<QWidget> context, QString address);
    QCoro::Task<bool> openDownloadPageFor(QPointer<QWidget> snackHost, std::optional<QString> address);

    VersionServiceSettings _settings;
    bool _checking = false;
    bool _downloading = false;
    bool _launchCheckDone = false;
    bool _disposed = false;
    ValueStream<int> _revision{0};
    CancelToken _disposeToken;
};
