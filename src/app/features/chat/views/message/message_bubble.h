#pragma once

#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/models/chat_message.h"
#include "features/chat/views/cards/mirt_poll_card.h"
#include "features/chat/views/message/message_content.h"
#include "foundation/clock/mirt_clock.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;
class QVariantAnimation;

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
    // Names of room members for the reaction chips; the bubble adds the user, the sender and a
    // direct room's peer (named by roomName) for those the member list leaves out.
    std::function<std::optional<QString>(qint64 userId)> nameOf;
    QString roomName;
    MirtBlockedIds blockedUsers;
    bool canRotate = false;
    bool canSend = false;
    bool desktop = true;
    std::function<QCoro::Task<void>()> onAvatarTap;
    bool mayViewBugReport = false;
    // Pictures, opening and players for the content; shared by the room's bubbles.
    std::shared_ptr<const MirtBubbleServices> services;
};

// The widest a bubble may be: 0.7 of the window (0.8 for a poll), within 160..520 px.
int mirtBubbleMaxWidth(int windowWidth, bool poll);

// The press that opens the message menu: a long press only where the pointer can hold (touch
// and pens on the desktop, any pointer elsewhere); always the secondary button's release.
inline constexpr qint64 kMirtLongPressMs = 500;

// One message of the conversation that is not a system line: avatar and name, the bubble with
// its content, the meta column, reactions and the buzz badge. It never acts by itself; every
// action goes through a callback of its params.
class MessageBubble : public QWidget {
    Q_OBJECT
public:
    MessageBubble(MirtBubbleParams params, MirtClock& clock, QWidget* parent = nullptr);
    ~MessageBubble() override;

    const MirtBubbleParams& params() const { return _params; }
    // Rebuilds only what the new params change; new callbacks alone rebuild nothing.
    void setParams(MirtBubbleParams params);

    // The widest the bubble box may be in the window it is shown in.
    int maxBubbleWidth() const { return _maxWidth; }
    QWidget* bubbleBox() const;
    // The highlight behind the row as painted now (transparent when not highlighted).
    QColor highlightColor() const { return _highlight; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Keys;
    Keys keysOf(const MirtBubbleParams& params) const;
    void render();
    void renderBox();
    void renderMeta();
    void renderReactions();
    void renderBuzz();
    QWidget* buildSenderLine();
    QWidget* buildAvatarSlot();
    int windowWidth() const;
    void followWindowWidth();
    void animateHighlight(bool on);
    QDateTime now() const;
    MirtPollCardParams pollParams();

    MirtBubbleParams _params;
    MirtClockHandle _clock;
    std::unique_ptr<Keys> _keys;
    int _maxWidth = 160;
    QColor _highlight;
    QWidget* _box = nullptr;
    QWidget* _meta = nullptr;
    QWidget* _reactions = nullptr;
    QWidget* _buzz = nullptr;
    QPointer<MirtPollCard> _pollCard;
    QVariantAnimation* _highlightAnimation = nullptr;
};
