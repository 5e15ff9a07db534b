#pragma once

#include "core/widgets/lists/timeline_view.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/providers/room_typing.h"
#include "features/chats/conversation/conversation_frame.h"
#include "features/chats/conversation/conversation_view.h"
#include "features/chats/conversation/timeline/conversation_scroll.h"
#include "foundation/async/subscription.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/provider_container.h"

#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <vector>

class ConversationActions;
class ConversationDrops;
class ConversationScrollFeed;
class ConversationTimelineRows;
class MirtPageViewState;
class WatchScope;

// One room's conversation: header, strips and pin bar, the bottom-up message list, the
// read-only notice and the composer's place; the room information panel sits beside it in a
// wide pane. Standing alone (a narrow window) it has its own back control and never shows the
// panel. Everything it shows comes from the container's providers: the pane derives one view of
// them per render and hands it to its collaborators — the frame (layout, header, banners, the
// composer's place), the rows of the list, the scroll feed (following, the unread entry, jumps),
// the message actions and the drops.
class ConversationPane final : public QWidget {
    Q_OBJECT
public:
    static constexpr int wideFrom = ConversationFrame::wideFrom;
    static constexpr int compactBelow = ConversationFrame::compactBelow;
    static constexpr int infoPanelWidth = ConversationFrame::infoPanelWidth;
    static constexpr qreal bottomSlackPx = 48;  // "at the bottom"

    ConversationPane(ProviderContainer& container, qint64 roomId, bool standalone,
                     std::optional<QString> msg, std::optional<QString> t,
                     QWidget* parent = nullptr);
    ~ConversationPane() override;

    qint64 roomId() const { return _roomId; }
    bool standalone() const { return _standalone; }
    // The window crossed the wide layout's edge: the same pane, with or without its own back
    // control and inline panel, so drafts, the reply, the scroll position and the unread entry stay.
    void setStandalone(bool standalone);
    const std::optional<QString>& msg() const { return _msg; }
    const std::optional<QString>& t() const { return _t; }
    // Jumps again when msg or t differ from the previous ones.
    void setJump(std::optional<QString> msg, std::optional<QString> t);

    MirtTimelineView* messageList() const;
    ConversationScroll* scroll() const;
    bool infoOpen() const;
    int pinIndex() const;
    // The message a reply is being written to, set by the message menu.
    void setReplyTo(std::optional<MirtMessageView> message);
    const std::optional<MirtMessageView>& replyTo() const { return _replyTo; }

Q_SIGNALS:
    void backRequested();
    void roomInfoRequested();
    void searchRequested();
    // A message to show (a pin's, later a to-do's); the list jumps to it, paging back as needed.
    void jumpRequested(const QString& messageId);
    // Another room to show: pushed over this one, or in its place.
    void roomRequested(qint64 roomId, bool push);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void connectFrame();
    void subscribe();
    void render();
    void derive(ConversationView& v);
    void deriveTyping(ConversationView& v, const MirtTypingUsers& typing);
    void jumpTo(const QString& messageId);
    QDateTime now() const;

    // Null once the container is disposed or the clock gone: late calls (a queued render, a
    // bubble asking the time) check them.
    ProviderContainerHandle _container;
    MirtClockHandle _clock;
    const qint64 _roomId;
    bool _standalone;
    std::optional<QString> _msg;
    std::optional<QString> _t;
    std::unique_ptr<WatchScope> _scope;
    std::vector<Subscription> _subs;
    ConversationView _view;

    std::optional<MirtMessageView> _replyTo;
    QList<qint64> _typingOrder;  // typists in the order they appeared
    MirtConversationRowsBuild _rowsBuild;
    std::shared_ptr<MirtPageViewState> _pageState;
    std::shared_ptr<const MirtBubbleServices> _baseServices;
    std::shared_ptr<const MirtBubbleServices> _services;  // kept while the base stays

    ConversationFrame* _frame = nullptr;
    ConversationScrollFeed* _scrollFeed = nullptr;
    ConversationActions* _actions = nullptr;
    ConversationTimelineRows* _rows = nullptr;
    ConversationDrops* _drops = nullptr;
};
