/*
 * Runs the update check from the first guard to the prompt and carries out the prompt's action.
 * Automatic and manual checks share run, which queries the release site, stores the answer, stamps
 * the time and then presents the result; accepting the prompt leads to installWindowsUpdate and on
 * to the browser or the download dialog. The _checking and _downloading flags keep such work from
 * overlapping. Widgets can vanish and the service can be disposed during a co_await, so run holds
 * a shared pointer to the service, watches widgets through QPointer and tests _disposed again
 * after its waits.
 */
#include "features/update/version_service.h"

#include "core/utils/error_reporter.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/update/installer_download.h"
#include "features/update/installer_download_dialog.h"
#include "features/update/update_dialogs.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/console/console.h"
#include "platform/preferences/preferences_store.h"

#include <QCoro/QCoroSignal>
#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kDayMs = 86'400'000;
// These two limits cap the whole query. The transfer timeout only ends a transfer that stalls, so
// an answer trickling in steadily would get past it.
constexpr qint64 kManualLimitMs = 15'000;
constexpr qint64 kAutomaticLimitMs = 25'000;
constexpr int kReleaseTransferTimeoutMs = 10'000;
// Release information is a few hundred bytes; anything far beyond is not an answer to read.
constexpr qint64 kMaxReleaseAnswerBytes = 1024 * 1024;

// None means the key is missing, which persist has to tell apart from an empty text when it
// compares old and new values.
std::optional<QString> storedText(const PreferencesStore& store, const QString& key) {
    const auto value = store.value(key);
    if (!value) return std::nullopt;
    return value->toString();
}

// None removes the key, so a value that the new answer lacks does not linger from an earlier
// release.
QCoro::Task<void> writeOptionalText(std::shared_ptr<PreferencesStore> store, QString key,
                                    std::optional<QString> value) {
    if (value) {
        auto writing = store->setString(key, *value);
        co_await std::move(writing);
    } else {
        auto removing = store->remove(key);
        co_await std::move(removing);
    }
}

void showUpdateNotice(QWidget* context, const QString& text, bool error) {
    if (!context) return;
    if (auto* host = MirtSnackBarHost::nearest(context)) host->show(MirtSnackBarSpec(text, error));
}

}  // namespace

// The clock is a plain pointer that the service does not own, so it must outlive the service. run
// and installFlow use it without a null test and rely on this fallback.
VersionService::VersionService(VersionServiceSettings settings) : _settings(std::move(settings)) {
    if (!_settings.clock) _settings.clock = &MirtClock::system();
}

VersionService::~VersionService() { dispose(); }

// The destructor calls this as well, possibly after the provider has done so; the flag turns the
// second call into nothing. It is set before the token is cancelled, so code woken by the
// cancellation already sees it.
void VersionService::dispose() {
    if (_disposed) return;
    _disposed = true;
    _disposeToken.cancel(u"VersionService disposed"_s);
}

// "1.2.3" with build "45" gives "1.2.3+45", the form isNewerRelease needs to tell two builds of
// one version apart.
QString VersionService::localVersionString(const QString& version, const QString& buildNumber) const {
    if (!_settings.storeInstall && !buildNumber.isEmpty()) return version + u'+' + buildNumber;
    return version;
}

QCoro::Task<void> VersionService::checkForUpdates(QWidget* context, QString localVersion,
                                                  std::shared_ptr<PreferencesStore> store) {
    if (!supported() || _checking || _downloading || _disposed) co_return;
    // Keeps the service alive across the wait, so that clearing the flag afterwards does not touch
    // a destroyed object. This requires the service to be owned by a shared_ptr.
    auto self = shared_from_this();
    _checking = true;
    // mirtCapture hands an exception back as a value, so the flag is cleared before the error is
    // thrown on. Otherwise one failure would block later checks.
    auto running = mirtCapture(run(QPointer<QWidget>(context), {}, false, std::move(localVersion),
                                   std::move(store)));
    const auto outcome = co_await std::move(running);
    self->_checking = false;
    if (outcome.error) std::rethrow_exception(outcome.error);
}

// Unlike the automatic check, which returns silently, a manual one that finds other work under way
// tells the user which work it is.
QCoro::Task<void> VersionService::checkManually(QWidget* context, QString localVersion,
                                                std::shared_ptr<PreferencesStore> store) {
    if (!supported() || _disposed) co_return;
    if (_downloading) {
        showUpdateNotice(context, u"正在下載更新"_s, false);
        co_return;
    }
    if (_checking) {
        showUpdateNotice(context, u"正在檢查更新"_s, false);
        co_return;
    }
    auto self = shared_from_this();
    _checking = true;
    QPointer<MirtDialog> dialog;
    if (context) {
        // This dialog ignores reject, so the user cannot close it. It stays until feedback,
        // presentResult or the code after the wait calls finish.
        dialog = new MirtVersionCheckingDialog(context->window());
        dialog->open();
    }
    auto running = mirtCapture(run(QPointer<QWidget>(context), dialog, true, std::move(localVersion),
                                   std::move(store)));
    const auto outcome = co_await std::move(running);
    // Covers the paths on which run ends without any feedback, such as disposal during the query.
    if (dialog) dialog->finish(MirtDialogResult::dismissed);
    self->_checking = false;
    if (outcome.error) std::rethrow_exception(outcome.error);
}

QCoro::Task<void> VersionService::run(QPointer<QWidget> context, QPointer<MirtDialog> checkingDialog,
                                      bool manual, QString localVersion,
                                      std::shared_ptr<PreferencesStore> store) {
    auto self = shared_from_this();
    auto& clock = *_settings.clock;
    // The service's first check skips the daily limit, and a manual check uses up that exemption
    // too. After it, a last check one hour ago (3,600,000 ms, below 86,400,000) makes an automatic
    // check stop here.
    const bool launchPending = !_settings.storeInstall && !_launchCheckDone;
    const qint64 last = store->getInt(lastCheckKey).value_or(0);
    const qint64 now = clock.nowMs();
    // A last time in the future (a clock set back) does not hold a check back.
    if (!manual && !launchPending && now >= last && now - last < kDayMs) co_return;
    // Set before the query, so a failed launch check is not exempt again: the next automatic check
    // goes by the stored time.
    if (!_settings.storeInstall) _launchCheckDone = true;

    // Disposal and the timer both cancel this one token. timedOut records that the timer did it,
    // so a timeout gets its own message instead of the general failure notice.
    CancelToken limit;
    auto timedOut = std::make_shared<bool>(false);
    auto disposed = _disposeToken.onCancel([limit](const QString& reason) mutable { limit.cancel(reason); });
    auto timer = clock.timer(manual ? kManualLimitMs : kAutomaticLimitMs, [limit, timedOut]() mutable {
        *timedOut = true;
        limit.cancel(u"版本檢查逾時"_s);
    });
    auto querying = mirtCapture(query(localVersion, limit));
    const auto queried = co_await std::move(querying);
    timer.cancel();
    if (_disposed) co_return;

    // The log receives the actual error. The user sees a general notice, and only after a manual
    // check whose widget still exists.
    auto fail = [this, context, checkingDialog, manual](const std::exception_ptr& error) {
        mirtPrint(u"版本檢查失敗："_s + ErrorReporter::describe(error));
        if (manual && context) feedback(context, checkingDialog, u"檢查更新失敗，請稍後再試"_s, true);
    };
    if (queried.error) {
        if (*timedOut) {
            mirtPrint(u"版本檢查逾時"_s);
            if (manual && context) feedback(context, checkingDialog, u"檢查更新逾時，請稍後再試"_s, true);
        } else {
            fail(queried.error);
        }
        co_return;
    }
    const Outcome outcome = *queried.value;

    // Storing comes before stamping: a failed query or write leaves the last check time as it was
    // and does not hold the next automatic check back for a day. An answer without version data is
    // stored too, which clears the three keys.
    auto persisting = mirtCapture(persist(store, outcome));
    const auto persisted = co_await std::move(persisting);
    if (_disposed) co_return;
    if (persisted.error) {
        fail(persisted.error);
        co_return;
    }
    // With the asking widget gone the release information stays stored, but the time is not
    // stamped, so this check does not hold back a later one that can show the prompt.
    if (!context) co_return;

    auto stamping = mirtCapture(store->setInt(lastCheckKey, clock.nowMs()));
    const auto stamped = co_await std::move(stamping);
    if (_disposed) co_return;
    if (stamped.error) {
        fail(stamped.error);
        co_return;
    }
    if (!context) co_return;

    auto presenting = mirtCapture(presentResult(context, outcome, localVersion, checkingDialog, manual));
    const auto presented = co_await std::move(presenting);
    if (presented.error && !_disposed) fail(presented.error);
}

// A missing version for this platform is a normal result, unavailable, while transport and JSON
// failures are thrown. info is set for both other kinds, and presentResult relies on that when it
// dereferences it.
QCoro::Task<VersionService::Outcome> VersionService::query(QString localVersion, CancelToken cancel) {
    const QUrl site = _settings.site;
    if (site.isEmpty()) throw MirtError(u"沒有設定發佈網站"_s);
    const QString label = site.host() + u" 發佈項目"_s;
    auto fetching = getJson(releaseEndpoint(site), label, cancel);
    const QJsonValue json = co_await std::move(fetching);
    const QString key = releasePlatformKey(_settings.platform);
    Outcome outcome;
    outcome.info = parseWindowsRelease(json, site, key);
    if (!outcome.info) {
        mirtPrint(label + u"沒有 "_s + key + u" 版本資料"_s);
        outcome.kind = ResultKind::unavailable;
        co_return outcome;
    }
    outcome.kind = isNewerRelease(outcome.info->latestVersion, localVersion) ? ResultKind::update
                                                                              : ResultKind::upToDate;
    co_return outcome;
}

QCoro::Task<QJsonValue> VersionService::getJson(QUrl address, QString label, CancelToken cancel) {
    cancel.throwIfCancelled();
    // A client of its own: no session token or interceptors travel to the release site.
    QNetworkAccessManager network;
    QNetworkRequest request(address);
    request.setTransferTimeout(kReleaseTransferTimeoutMs);
    // Redirects are not followed: a 302 fails the status test further down, so the answer comes
    // from the configured site or not at all.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Declared after network so that it is destroyed first. The manager is the reply's parent and
    // would otherwise delete it before the unique_ptr does.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QPointer<QNetworkReply> watched(reply.get());
    bool tooLarge = false;
    // Nothing is read until the transfer ends, so bytesAvailable is the size of the body so far.
    // Beyond 1,048,576 bytes the transfer is aborted instead of filling memory.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [watched, &tooLarge] {
        if (watched && watched->bytesAvailable() > kMaxReleaseAnswerBytes) {
            tooLarge = true;
            watched->abort();
        }
    });
    auto aborting = cancel.onCancel([watched](const QString&) {
        if (watched) watched->abort();
    });
    // Waiting for finished after it has been emitted would never return, hence the test. An abort
    // emits it too, so cancellation and the size limit also end this wait.
    if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);
    // An aborted reply carries a network error of its own, so cancellation and size are tested
    // first to report the real cause. A missing status after that means no HTTP answer arrived.
    cancel.throwIfCancelled();
    if (tooLarge) throw MirtError(label + u" 回應過大"_s);
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) throw MirtError(label + u' ' + reply->errorString());
    if (status.toInt() != 200) throw MirtError(label + u" HTTP "_s + QString::number(status.toInt()));
    const auto json = decodeReleaseAnswer(reply->readAll());
    if (!json) throw MirtError(label + u" 回應不是 JSON"_s);
    co_return *json;
}

QCoro::Task<void> VersionService::persist(std::shared_ptr<PreferencesStore> store, Outcome outcome) {
    std::optional<QString> version, url, minOs;
    if (outcome.info) {
        version = outcome.info->latestVersion;
        url = outcome.info->storeUrl;
        minOs = outcome.info->latestMinOs;
    }
    // An unchanged release writes nothing and leaves the revision alone, so the providers are not
    // rebuilt after each check.
    if (version == storedText(*store, latestVersionKey) && url == storedText(*store, latestStoreUrlKey) &&
        minOs == storedText(*store, latestMinOsKey)) {
        co_return;
    }
    // Capturing each write lets all three be awaited and the revision be raised before an error is
    // thrown on. If several fail, the first in the order version, address, minimum system wins.
    auto a = mirtCapture(writeOptionalText(store, latestVersionKey, version));
    auto b = mirtCapture(writeOptionalText(store, latestStoreUrlKey, url));
    auto c = mirtCapture(writeOptionalText(store, latestMinOsKey, minOs));
    const auto wroteA = co_await std::move(a);
    const auto wroteB = co_await std::move(b);
    const auto wroteC = co_await std::move(c);
    // The store changed even when one write failed: the providers read it again.
    _revision.set(_revision.value() + 1);
    for (const auto& error : {wroteA.error, wroteB.error, wroteC.error}) {
        if (error) std::rethrow_exception(error);
    }
}

QCoro::Task<void> VersionService::presentResult(QPointer<QWidget> context, Outcome outcome,
                                                QString localVersion,
                                                QPointer<MirtDialog> checkingDialog, bool manual) {
    // An automatic check stays silent unless there is an update; a manual one answers in each
    // case.
    switch (outcome.kind) {
        case ResultKind::upToDate:
            if (manual) feedback(context, checkingDialog, u"已是最新版本"_s, false);
            co_return;
        case ResultKind::unavailable:
            if (manual) feedback(context, checkingDialog, u"目前無法取得最新版本資訊，請稍後再試"_s, false);
            co_return;
        case ResultKind::update:
            break;
    }
    // The spinner has to go before the prompt opens. The wait at the end lasts until the prompt is
    // closed, and _checking stays set that long, so another check cannot put a second prompt on
    // top.
    if (checkingDialog) checkingDialog->finish(MirtDialogResult::dismissed);
    if (_downloading || !context) co_return;
    const auto info = *outcome.info;
    const auto action = windowsUpdateAction(info.storeUrl);
    // The callback holds the service weakly, so it does not keep it alive by itself. The install
    // is spawned, not awaited, which lets the check finish while the download runs.
    std::weak_ptr<VersionService> weak = weak_from_this();
    auto onAction = [weak, context, url = info.storeUrl] {
        if (auto self = weak.lock()) mirtSpawn(self->installWindowsUpdate(context, url), u"installWindowsUpdate"_s);
    };
    auto showing = pushUpdateDialog(context, localVersion, info, action.hint, action.label, onAction);
    co_await std::move(showing);
}

QCoro::Task<void> VersionService::pushUpdateDialog(QWidget* context, QString localVersion,
                                                   StoreVersionInfo info, QString hint,
                                                   QString actionLabel, std::function<void()> onAction) {
    if (!context) co_return;
    QPointer<QWidget> guard(context);
    auto* dialog = new MirtUpdateDialog(context->window(), localVersion, info, hint,
                                        actionLabel.isEmpty() ? u"立即更新"_s : actionLabel);
    auto asking = dialog->ask();
    const auto result = co_await std::move(asking);
    // Postponing, Escape and a click outside all end here; only the action button goes on.
    if (result != MirtDialogResult::yes) co_return;
    if (onAction) {
        onAction();
    } else if (auto self = weak_from_this().lock(); self && !_disposed) {
        mirtSpawn(self->openStore(guard, info.storeUrl), u"openStore"_s);
    }
}

void VersionService::feedback(QWidget* context, QPointer<MirtDialog> checkingDialog,
                              const QString& text, bool error) {
    if (checkingDialog) checkingDialog->finish(MirtDialogResult::dismissed);
    showUpdateNotice(context, text, error);
}

// The leading "::" selects the free function; without it the lookup would find this member, which
// does not take three arguments.
WindowsUpdateAction VersionService::windowsUpdateAction(const std::optional<QString>& address) const {
    return ::windowsUpdateAction(address, _settings.site, _settings.platform);
}

QCoro::Task<bool> VersionService::openStore(QWidget* context, std::optional<QString> address) {
    return openDownloadPageFor(QPointer<QWidget>(context), std::move(address));
}

// Gives true only when the opener reports success. A missing address or opener, an unsuitable
// address, an error and a refusal all lead to the notice that tells the user where to go; an error
// is also reported.
QCoro::Task<bool> VersionService::openDownloadPageFor(QPointer<QWidget> snackHost,
                                                      std::optional<QString> address) {
    auto self = shared_from_this();
    bool opened = false;
    if (address && _settings.opener) {
        const QUrl url(address->trimmed(), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // Only web pages go to the browser: a release address is outside input.
        if (url.isValid() && !url.host().isEmpty() && (scheme == u"https"_s || scheme == u"http"_s)) {
            auto opening = mirtCapture(_settings.opener->open(url));
            const auto result = co_await std::move(opening);
            if (result.error) {
                auto reporting = ErrorReporter::caught(result.error, QString(),
                                                       _settings.storeInstall ? u"開啟應用商店失敗"_s
                                                                              : u"開啟安裝檔下載網址失敗"_s);
                co_await std::move(reporting);
            } else {
                opened = result.value.value_or(false);
            }
        }
    }
    if (opened) co_return true;
    if (snackHost) {
        showUpdateNotice(snackHost,
                         _settings.storeInstall
                             ? u"無法開啟應用商店，請自行前往商店更新"_s
                             : u"無法開啟下載頁面，請到 "_s + _settings.site.host() + u"/apps 下載最新版"_s,
                         false);
    }
    co_return false;
}

QCoro::Task<void> VersionService::installWindowsUpdate(QWidget* context, std::optional<QString> address) {
    // Only the Windows build installs in place; elsewhere the browser fetches the new package.
    if (_settings.platform != MirtDesktopPlatform::windows || !address || !isInstallerUrl(*address)) {
        auto opening = openStore(context, std::move(address));
        co_await std::move(opening);
        co_return;
    }
    if (_downloading) {
        showUpdateNotice(context, u"正在下載更新"_s, false);
        co_return;
    }
    auto self = shared_from_this();
    QPointer<QWidget> host(context);
    // Set before the first wait and held through the browser fallback, so a second request
    // meanwhile gets the notice above instead of starting another download.
    _downloading = true;
    auto installing = mirtCapture(installFlow(host, *address));
    const auto installed = co_await std::move(installing);
    // A failed install falls back to the browser with the same address. After disposal nothing is
    // reported or opened.
    if (installed.error && !_disposed) {
        auto reporting = ErrorReporter::caught(installed.error, QString(), u"Windows 一鍵更新失敗"_s);
        co_await std::move(reporting);
        if (host) showUpdateNotice(host, u"更新失敗，改用瀏覽器下載"_s, false);
        auto opening = openDownloadPageFor(host, address);
        co_await std::move(opening);
    }
    self->_downloading = false;
}

QCoro::Task<void> VersionService::installFlow(QPointer<QWidget> context, QString address) {
    // The download dialog needs a window to sit on; without a widget the address goes straight to
    // the browser.
    if (!context) {
        auto opening = openDownloadPageFor(context, address);
        co_await std::move(opening);
        co_return;
    }
    const QString folder = _settings.updateFolder;
    // The exception ends up in installWindowsUpdate, which reports it and opens the browser
    // instead.
    if (folder.isEmpty()) throw InstallerFileError(u"no update folder"_s);
    resetInstallerFolder(folder);
    const QString installer = QDir(folder).filePath(uniqueInstallerFileName(address, _settings.clock->nowMs()));
    if (!context) {
        auto opening = openDownloadPageFor(context, address);
        co_await std::move(opening);
        co_return;
    }
    auto downloading = InstallerDownloadDialog::show(context->window(), address, installer,
                                                     _settings.download ? _settings.download : downloadInstaller);
    const auto result = co_await std::move(downloading);
    // A cancelled download ends quietly and does not fall back to the browser, unlike a failure,
    // which arrives as an exception.
    if (_disposed || result == InstallerDownloadResult::cancelled) co_return;
    // A downloaded installer is never started by this build: starting one needs the Windows
    // build, which first checks its Authenticode signature against the maker's certificate.
    auto opening = openDownloadPageFor(context, address);
    co_await std::move(opening);
}

// An empty stored text counts as none, so callers need to test only the optional.
std::optional<QString> VersionService::latestVersion(const PreferencesStore& store) {
    const auto value = store.getString(latestVersionKey);
    if (!value || value->isEmpty()) return std::nullopt;
    return value;
}

std::optional<QString> VersionService::displayableLatestVersion(const PreferencesStore& store) {
    return latestVersion(store);
}

std::optional<QString> VersionService::effectiveStoreUrl(const PreferencesStore& store) const {
    if (_settings.storeInstall) return std::nullopt;
    const auto value = store.getString(latestStoreUrlKey);
    if (!value || value->isEmpty()) return std::nullopt;
    return value;
}
