#pragma once

#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class MirtAvatar;
class QLabel;
class QVBoxLayout;
class SettingsTile;
class WatchScope;

// The account deletion row: asks first, then deletes; while it runs it reads "刪除帳號中…" and
// takes no taps. An expired session is told in a dialog that only its button closes, then ended.
class DeleteAccountTile final : public QWidget {
    Q_OBJECT
public:
    // webDomain: the service's host named in the texts.
    DeleteAccountTile(ProviderContainer& container, QString webDomain, QWidget* parent = nullptr);

    bool isDeleting() const { return _deleting; }

private:
    void setDeleting(bool deleting);
    static QCoro::Task<void> confirmDeleteAccount(QPointer<DeleteAccountTile> self);

    ProviderContainerHandle _container;
    QString _webDomain;
    bool _deleting = false;
    SettingsTile* _tile;
};

// The settings tab: the account, the personal status, blocked users, dark mode, notifications,
// the desktop section, the bug report, the version with its update check and store row, signing
// out and deleting the account. Rows that need a profile show only while signed in.
class SettingsScreen final : public QWidget {
    Q_OBJECT
public:
    SettingsScreen(ProviderContainer& container, QString bugReportApiKey, QWidget* parent = nullptr);
    ~SettingsScreen() override;

    const QString& bugReportApiKey() const { return _bugReportApiKey; }
    // "讀取中…", the version line, or "無法取得版本資訊", with "最新版本 " on a second line when a
    // newer version is known.
    QString versionSubtitle() const;

private:
    void build();
    void render();
    void renderAccount();
    void renderAbout();
    std::optional<QString> newerVersion() const;
    bool updatesSupported() const;
    void openBugReport();
    static QCoro::Task<void> checkManually(QPointer<SettingsScreen> self);
    static QCoro::Task<void> openStoreRow(QPointer<SettingsScreen> self, QString address);
    static QCoro::Task<void> confirmSignOut(QPointer<SettingsScreen> self);

    ProviderContainerHandle _container;
    QString _bugReportApiKey;
    QVBoxLayout* _column = nullptr;
    SettingsTile* _account = nullptr;
    MirtAvatar* _avatar = nullptr;
    QLabel* _accessChip = nullptr;
    QList<QWidget*> _signedInRows;
    QWidget* _meetRoomRow = nullptr;
    QWidget* _desktopRows = nullptr;
    SettingsTile* _darkMode = nullptr;
    SettingsTile* _push = nullptr;
    SettingsTile* _version = nullptr;
    QWidget* _versionIcon = nullptr;
    SettingsTile* _store = nullptr;
    QWidget* _storeIcon = nullptr;
    QString _storeAddress;
    bool _checking = false;
    std::unique_ptr<WatchScope> _scope;
};
