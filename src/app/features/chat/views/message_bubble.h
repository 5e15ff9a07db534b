#pragma once

#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/models/chat_message.h"
#include "foundation/clock/mirt_clock.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QPoint>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

// Everything one bubble row draws, filled by the conversation pane. Callbacks left empty make
// their control inert (no to-do tick, no reactions, no avatar tap, no poll actions).
struct MirtBubbleParams {
    ChatMessage message;
    bool mine = false;
    std::optional<qint64> myUserId;
    bool groupStart = true;
    bool showName = false;
    std::optional<QString> avatarUrl;
    std::optional<QString> readLabel;  // "已讀" or "已讀 N"
    bool highlighted = false;
    // The bubble box and the press position inside it.
    std::function<QCoro::Task<void>(QWidget* box, QPoint pos)> onMenu;
    std::function<QCoro::Task<void>(QString quotedMessageId)> onQuoteTap;
    bool quoteFromBlocked = false;
    std::function<QCoro::Task<void>()> onFailedTap;
    std::function<QCoro::Task<void>(bool checked)> onTodoToggle;
    bool todoBusy = false;
    bool mayManage = false;
    bool directRoom = false;
    // The server-corrected time; the clock's own when not given.
    std::function<QDateTime()> now;
    std::function<QCoro::Task<void>(QList<QString>)> onVote;
    std::function<QCoro::Task<void>(QString)> onAddOption;
    std::function<QCoro::Task<void>()> onClosePoll;
    std::function<QCoro::Task<void>(QString emoji)> onReact;
    std::function<std::optional<QString>(qint64 userId)> nameOf;
    MirtBlockedIds blockedUsers;
    bool canRotate = false;
    bool canSend = false;
    bool desktop = true;
    std::function<QCoro::Task<void>()> onAvatarTap;
    bool mayViewBugReport = false;
};

// One message of the conversation that is not a system line: avatar and name, the bubble with
// its content, the meta column, reactions and the buzz badge. It never acts by itself; every
// action goes through a callback of its params.
class MessageBubble : public QWidget {
    Q_OBJECT
public:
    MessageBubble(MirtBubbleParams params, MirtClock& clock, QWidget* parent = nullptr);
    ~MessageBubble() override;

    const MirtBubbleParams& params() const { return _params; }
    // Rebuilds only what the new params change.
    void setParams(MirtBubbleParams params);

private:
    void render();

    MirtBubbleParams _params;
    MirtClock& _clock;
};
