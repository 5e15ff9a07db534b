#pragma once

#include "features/chat/models/mirt_message.h"
#include "foundation/state/container_handle.h"

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class ProviderContainer;
class QVBoxLayout;
class WatchScope;

// The one-line summary of a message in the room's pins and to-dos: "此訊息已收回", the kind's
// mark ("[圖片]", "[檔案] report.pdf", …) or the text.
QString roomMessageSummary(const MirtMessageView& message);

// Both take the signed-in user's id (none while signed out) from the screen, which reads it from
// the session.
// What the sections hand back to the screen: open the conversation at a message, unpin it, and
// where failures are told (the screen, which outlives a redraw of the sections).
struct RoomMessageSectionActions {
    std::function<void(const QString& messageId)> open;
    std::function<void(const QString& messageId)> unpin;
    QPointer<QWidget> noticeHost;
};

// "置頂訊息（k／3）": the first three pinned messages; a blocked sender's pin reads
// "已封鎖的使用者", does not open and can still be unpinned.
class RoomPinsSection final : public QWidget {
    Q_OBJECT
public:
    RoomPinsSection(ProviderContainer& container, qint64 roomId, std::optional<qint64> myId, bool readOnly,
                    RoomMessageSectionActions actions, QWidget* parent = nullptr);
    ~RoomPinsSection() override;

private:
    struct Look;
    void render();

    qint64 _roomId;
    std::optional<qint64> _myId;
    bool _readOnly;
    RoomMessageSectionActions _actions;
    std::unique_ptr<WatchScope> _scope;
    std::unique_ptr<Look> _shown;
    QVBoxLayout* _column;
};

// "待辦（n 項未完成／共 m）": the room's to-dos without blocked senders, the finished ones last,
// each with its box ticked and set through mirtSetTodoState.
class RoomTodosSection final : public QWidget {
    Q_OBJECT
public:
    RoomTodosSection(ProviderContainer& container, qint64 roomId, std::optional<qint64> myId, bool readOnly,
                     RoomMessageSectionActions actions, QWidget* parent = nullptr);
    ~RoomTodosSection() override;

private:
    struct Look;
    void render();
    void toggle(const MirtMessageView& message, bool ticked);

    ProviderContainerHandle _container;
    qint64 _roomId;
    std::optional<qint64> _myId;
    bool _readOnly;
    RoomMessageSectionActions _actions;
    std::unique_ptr<WatchScope> _scope;
    std::unique_ptr<Look> _shown;
    QVBoxLayout* _column;
};
