#pragma once

#include "features/chat/models/mirt_notify_mode.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class SettingsTile;
class WatchScope;

// "群組通知": the account-wide notify mode of group rooms, chosen in a small dialog; only a
// different mode is sent, and the row is disabled while it is.
class NotifyModeTile final : public QWidget {
    Q_OBJECT
public:
    explicit NotifyModeTile(ProviderContainer& container, QWidget* parent = nullptr);
    ~NotifyModeTile() override;

    bool isSaving() const { return _saving; }

private:
    void render();
    void setSaving(bool saving);
    static QCoro::Task<void> choose(QPointer<NotifyModeTile> self);

    ProviderContainerHandle _container;
    bool _saving = false;
    bool _asking = false;
    MirtNotifyMode _shown = MirtNotifyMode::all;
    SettingsTile* _tile;
    std::unique_ptr<WatchScope> _scope;
};

// "會議室進場通知" (staff only): the switch ignores clicks while a change runs.
class MeetRoomNotifyTile final : public QWidget {
    Q_OBJECT
public:
    explicit MeetRoomNotifyTile(ProviderContainer& container, QWidget* parent = nullptr);
    ~MeetRoomNotifyTile() override;

    bool isSaving() const { return _saving; }

private:
    void render();
    static QCoro::Task<void> change(QPointer<MeetRoomNotifyTile> self, bool value);

    ProviderContainerHandle _container;
    bool _saving = false;
    SettingsTile* _tile;
    std::unique_ptr<WatchScope> _scope;
};

// The notify-mode choice: one option per mode; closing it otherwise gives none.
QCoro::Task<std::optional<MirtNotifyMode>> showNotifyModeDialog(QWidget* context);
