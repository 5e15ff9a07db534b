/*
 * Turns the state held in the container's providers into one ConversationView for a room and draws
 * it through the frame, the timeline rows and the drop target. Watched providers call render(),
 * which has derive() fill a fresh view, stores it in _view and then calls the collaborators, which
 * read that member instead of getting the view as an argument. Work that must happen on a change,
 * such as seeding presence, refetching the detail or dropping a reply, sits in the listeners of
 * subscribe(). The constructor builds the collaborators in dependency order, and the destructor
 * takes them down before the members they use.
 */
#include "features/chats/conversation/conversation_pane.h"

#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chat/logic/mirt_display_order.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/chat/providers/mirt_presence_map.h"
#include "features/chat/providers/mirt_sticker_packs.h"
#include "features/chat/providers/room_typing.h"
#include "features/call/controller/mirt_call_controller_providers.h"
#include "features/call/views/mirt_start_call.h"
#include "features/chat/views/cards/mirt_system_cards.h"
#include "features/chat/views/message/mirt_media_grid.h"
#include "features/chat/views/message/mirt_page_view_state.h"
#include "features/chats/composer/chat_composer.h"
#include "features/chats/conversation/conversation_actions.h"
#include "features/chats/conversation/conversation_drops.h"
#include "features/chats/conversation/conversation_providers.h"
#include "features/chats/conversation/conversation_scroll_feed.h"
#include "features/chats/conversation/conversation_timeline_rows.h"
#include "features/chats/conversation/timeline/conversation_scroll.h"
#include "features/viewer/mirt_viewer_route.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QPointer>

using namespace Qt::StringLiterals;

// The order of construction matters. The scroll feed needs the frame's list, and scroll() returns
// null until the feed exists, so the actions, the rows and connectFrame() come after it. The
// feed's key lookup may run while _rows is still null and then answers with the key it was given.
// The callbacks hold a QPointer, so one that outlives the pane does nothing.
ConversationPane::ConversationPane(ProviderContainer& container, qint64 roomId, bool standalone,
                                   std::optional<QString> msg, std::optional<QString> t,
                                   QWidget* parent)
    : QWidget(parent),
      _container(container.handle()),
      _clock(container.read(apiClientProvider)->clock().handle()),
      _roomId(roomId),
      _standalone(standalone),
      _msg(std::move(msg)),
      _t(std::move(t)) {
    setObjectName(u"ConversationPane"_s);
    MirtClock& clock = container.read(apiClientProvider)->clock();
    _frame = new ConversationFrame(this, container, clock, _view, _roomId, _standalone);
    QPointer<ConversationPane> self(this);
    const auto toast = [self](const QString& text) {
        if (self) showMirtToast(self, text);
    };
    // Before the rows: they read its highlight and the top row its failure.
    _scrollFeed = new ConversationScrollFeed(
        container, clock, _roomId, _frame->list(), _msg,
        [self](const QString& key) { return self && self->_rows ? self->_rows->rowKey(key) : key; }, toast, this);
    ConversationActionsHooks hooks;
    hooks.setReplyTo = [self](std::optional<MirtMessageView> message) {
        if (self) self->setReplyTo(std::move(message));
    };
    hooks.jumpTo = [self](const QString& messageId) {
        if (self) self->jumpTo(messageId);
    };
    hooks.openRoom = [self](qint64 room, bool push) {
        if (self) Q_EMIT self->roomRequested(room, push);
    };
    _actions = new ConversationActions(this, container, _view, _roomId, _standalone, _frame->composer(), scroll(),
                                       std::move(hooks));
    _rows = new ConversationTimelineRows(
        _frame->list(), _view, clock, container.read(mirtSystemCardsProvider), _actions, scroll(),
        [self] { return self ? self->now() : MirtClock::system().now(); }, this);
    _drops = new ConversationDrops(this, _frame->dropZone(), _frame->dropLayer(), _frame->composer(), _view,
                                   container, _roomId);
    connectFrame();
    // Busy to-dos before the first rows are built; later changes redraw only their rows.
    _rows->setTodoBusy(container.read(mirtTodoBusyProvider).valueOrNull().value_or(QSet<QString>{}));
    // Until this is set, render() returns at once and setReplyTo() only stores its message, so
    // nothing is drawn by a half-built pane.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    // The first render comes before subscribe(), whose listeners may use _view, and before the
    // feed starts, so that both find a derived view and built rows.
    render();
    subscribe();
    _scrollFeed->start();
}

// Deleted by hand because Qt would delete child objects only in the base destructor, after _view
// and the other members are gone. The subscriptions end before the feed and the rows, which their
// listeners call, and the rows go before the actions they were given. std::exchange clears the
// pointer before the delete runs, so a callback during teardown finds null and not a
// half-destroyed object.
ConversationPane::~ConversationPane() {
    delete std::exchange(_drops, nullptr);
    _subs.clear();
    delete std::exchange(_scrollFeed, nullptr);
    delete std::exchange(_rows, nullptr);
    delete std::exchange(_actions, nullptr);
}

MirtTimelineView* ConversationPane::messageList() const { return _frame->list(); }
// Null before the feed is built and again during teardown; code that can run at those times has to
// check.
ConversationScroll* ConversationPane::scroll() const { return _scrollFeed ? _scrollFeed->scroll() : nullptr; }
bool ConversationPane::infoOpen() const { return _frame->infoOpen(); }
int ConversationPane::pinIndex() const { return _frame->pinIndex(); }

// The values given to the constructor count as the previous ones. After ("a", "1"), a second ("a",
// "1") does nothing, while ("a", "2") aims at the same message again.
void ConversationPane::setJump(std::optional<QString> msg, std::optional<QString> t) {
    if (msg == _msg && t == _t) return;
    _msg = std::move(msg);
    _t = std::move(t);
    scroll()->setJumpTarget(_msg, _t);
}

// The frame and the actions each received the flag at construction, so both must be told when it
// changes.
void ConversationPane::setStandalone(bool standalone) {
    if (standalone == _standalone) return;
    _standalone = standalone;
    _frame->setStandalone(standalone);
    _actions->setStandalone(standalone);
}

// Only the composer is redrawn here, as no other part is given the reply. Before the first render
// the message is just kept, and render() passes it on through renderBody().
void ConversationPane::setReplyTo(std::optional<MirtMessageView> message) {
    _replyTo = std::move(message);
    if (_scope) _frame->renderComposer(_replyTo);
}

// Pins, to-dos and the message actions all end up here. The signal goes out before the jump
// starts, and the jump runs as a task of its own that the caller does not wait for.
void ConversationPane::jumpTo(const QString& messageId) {
    Q_EMIT jumpRequested(messageId);
    mirtSpawn(scroll()->jumpTo(messageId), u"conversation jump"_s);
}

// Must run after the scroll feed is built, because scroll() is a connection's sender below and is
// used unchecked in the slots.
void ConversationPane::connectFrame() {
    connect(_frame, &ConversationFrame::backRequested, this, &ConversationPane::backRequested);
    connect(_frame, &ConversationFrame::searchRequested, this, &ConversationPane::searchRequested);
    connect(_frame, &ConversationFrame::roomInfoRequested, this, &ConversationPane::roomInfoRequested);
    connect(_frame, &ConversationFrame::pinChosen, this, &ConversationPane::jumpTo);
    connect(_frame, &ConversationFrame::todoChosen, this, &ConversationPane::jumpTo);
    connect(_frame, &ConversationFrame::toBottomClicked, this, [this] { scroll()->toBottom(); });
    connect(_frame, &ConversationFrame::jumpCancelled, this, [this] { scroll()->cancelJump(); });
    connect(_frame, &ConversationFrame::replyCancelled, this, [this] {
        _replyTo.reset();
        render();
    });
    // The reply is cleared before the render, so the composer is redrawn without it.
    connect(_frame, &ConversationFrame::sent, this, [this] {
        _replyTo.reset();
        scroll()->toBottom(false);
        render();
    });
    // Unlike a sent message, a poll leaves the reply being written as it is.
    connect(_frame, &ConversationFrame::pollSent, this, [this] { scroll()->toBottom(false); });
    // The floating controls follow the scroll state at once, while the full render waits for the
    // event loop. The queued call has the pane as its context, so Qt drops it if the pane is
    // destroyed first.
    connect(scroll(), &ConversationScroll::changed, this, [this] {
        const auto* s = scroll();
        _frame->setFloating(s->newBelow(), s->atBottom(), s->jumpSearching());
        // Later: this may come from inside a provider's notification.
        QMetaObject::invokeMethod(this, [this] { render(); }, Qt::QueuedConnection);
    });
}

// The listeners capture a plain this, which holds because the destructor clears _subs before the
// pane's members go. They are for effects; what is merely shown is watched in derive().
void ConversationPane::subscribe() {
    auto* container = _container.get();
    if (!container) return;
    auto& c = *container;
    // Each listener hears only what changes after it was set up; all end with the pane. The
    // container calls them, so it is alive while they run.
    const auto room = _roomId;
    // Goes straight to the rows and not through render(). With no value the set is empty, so no
    // to-do stays marked as busy.
    _subs.push_back(c.listen(
        mirtTodoBusyProvider,
        [this](const auto&, const AsyncValue<QSet<QString>>& next) {
            _rows->setTodoBusy(next.valueOrNull().value_or(QSet<QString>{}));
        },
        false, [](std::exception_ptr) {}));
    // Hands the members' online state and status to the shared presence map. derive() watches that
    // map, so seeding it from there could make one render set off the next.
    _subs.push_back(c.listen(
        mirtRoomDetailProvider(room),
        [this](const auto&, const AsyncValue<MirtRoomDetailRes>& next) {
            const auto detail = next.valueOrNull();
            auto* c = _container.get();
            if (!detail || !c) return;
            QList<MirtUserView> users;
            users.reserve(detail->members.size());
            for (const auto& m : detail->members) {
                MirtUserView u;
                u.id = m.id;
                u.name = m.name;
                u.email = m.email;
                u.avatar = m.avatar;
                u.state = m.state;
                u.statusText = m.statusText;
                u.online = m.online;
                users.append(std::move(u));
            }
            c->notifier(mirtPresenceMapProvider)->seed(users);
        },
        false, [](std::exception_ptr) {}));
    // Acts only on the step from not archived to archived; a room with no earlier value counts as
    // not archived. An unfinished reply or a hovering drop can no longer lead to a message, so
    // both are ended.
    _subs.push_back(c.listen(
        mirtRoomProvider(room),
        [this](const std::optional<AsyncValue<std::optional<MirtRoomView>>>& previous,
               const AsyncValue<std::optional<MirtRoomView>>& next) {
            const auto nextRoom = next.valueOrNull().value_or(std::nullopt);
            if (!nextRoom || !nextRoom->archivedAt) return;
            const auto before = previous ? previous->valueOrNull().value_or(std::nullopt) : std::nullopt;
            if (before && before->archivedAt) return;
            // With neither in progress there is nothing to end, and the watch in derive() redraws
            // the room anyway.
            if (!_replyTo && !_drops->hovering()) return;
            _replyTo.reset();
            _drops->endHover();
            render();
        },
        false, [](std::exception_ptr) {}));
    // A not-friend refusal locks the room at once and asks for the detail again; each fresh
    // detail then answers the question itself.
    _subs.push_back(c.listen(
        mirtLocalLockedRoomsProvider,
        [this](const std::optional<QSet<qint64>>& previous, const QSet<qint64>& next) {
            auto* c = _container.get();
            // Only the change that adds this room counts. Locks of other rooms, or a further
            // change while this one is already held, must not cause another fetch.
            if (!c || !next.contains(_roomId) || (previous && previous->contains(_roomId))) return;
            // A request from before the refusal would answer with the old relation.
            if (const auto repo = c->read(mirtChatRepositoryProvider)) repo->outdateRoomDetail(_roomId);
            c->invalidate(mirtRoomDetailProvider(_roomId));
        },
        false, [](std::exception_ptr) {}));
    // Second half of the exchange above. After the invalidation the old detail may still be there
    // as a kept value while the new one loads, and taking it as the answer would lift the lock too
    // early. So the lock is forgotten only for a value that is neither loading nor failed. If that
    // detail says directLocked, the room stays locked through mirtRoomLocked().
    _subs.push_back(c.listen(
        mirtRoomDetailProvider(room),
        [this](const auto&, const AsyncValue<MirtRoomDetailRes>& next) {
            auto* c = _container.get();
            if (c && next.hasValue() && !next.isLoading() && !next.hasError()) {
                c->notifier(mirtLocalLockedRoomsProvider)->forget(_roomId);
            }
        },
        false, [](std::exception_ptr) {}));
    // Only a direct room can be locked by a lost friendship, so other rooms skip the refetch. The
    // room type is the one from the last render.
    _subs.push_back(c.listen(
        mirtFriendChangeProvider,
        [this](const auto&, const auto&) {
            auto* c = _container.get();
            if (c && _view.isDirect) c->invalidate(mirtRoomDetailProvider(_roomId));
        },
        false, [](std::exception_ptr) {}));
    // Reacts to the step into connected: connecting to connected calls onReconnected(), connected
    // to connected does not. A missing previous value counts as not connected.
    _subs.push_back(c.listen(
        mirtConnStateProvider,
        [this](const std::optional<AsyncValue<MirtConnState>>& previous,
               const AsyncValue<MirtConnState>& next) {
            const bool now = next.valueOrNull() == MirtConnState::connected;
            const bool before = previous && previous->valueOrNull() == MirtConnState::connected;
            if (now && !before && scroll()) scroll()->onReconnected();
        },
        false, [](std::exception_ptr) {}));
}

// ---- render ----

QDateTime ConversationPane::now() const {
    // The repository of the last render: a bubble's clock may ask after the container closed.
    if (const auto repo = _view.repository.lock()) return repo->serverNow();
    // Reached with no live repository, for example before the first render; the system clock is
    // the last resort.
    if (auto* clock = _clock.get()) return clock->now();
    return MirtClock::system().now();
}

// Fills the view from top to bottom and stops early when no room is known. The fields after that
// point then keep their defaults, and render() draws only the not-found state.
void ConversationPane::derive(ConversationView& v) {
    auto& s = *_scope;
    const auto repo = s.watch(mirtChatRepositoryProvider);
    v.myId = repo ? std::optional<qint64>(repo->myId()) : std::nullopt;
    v.repository = repo;
    const auto roomValue = s.watch(mirtRoomProvider(_roomId));
    const auto detailValue = s.watch(mirtRoomDetailProvider(_roomId));
    v.detail = detailValue.valueOrNull();
    // A failed reload that still has the earlier detail is not a failure here: hasError() and
    // hasValue() are then both true, which gives false. roomLoading treats a kept room the same
    // way.
    v.detailFailed = detailValue.hasError() && !detailValue.hasValue();
    v.roomLoading = roomValue.isLoading() && !roomValue.hasValue();
    v.room = roomValue.valueOrNull().value_or(std::nullopt);
    // The stored room wins; the copy inside the detail serves only when there is none.
    if (!v.room && v.detail) v.room = v.detail->room;
    if (!v.room) return;
    const auto& room = *v.room;
    v.isDirect = room.type == MirtRoomType::direct;
    v.isGroup = !v.isDirect;
    v.locked = mirtRoomLocked(room, v.detail, s.watch(mirtLocalLockedRoomsProvider).contains(_roomId));
    v.archived = room.archivedAt.has_value();
    v.readOnly = room.official.has_value() || v.archived;
    v.blocked = s.watch(mirtBlocksProvider);
    v.peerBlocked = mirtDirectPeerBlocked(room, v.blocked);
    v.canCall = mirtRoomCanCall(room, v.locked);
    // Only this yes or no is watched, so other changes of the call state do not redraw the
    // conversation.
    v.callConnecting = s.watch(mirtCallControllerProvider, [](const MirtCallState& st) {
        return st.connState == MirtCallConnState::connecting;
    });
    // Watched only while calls are allowed here.
    v.canStartCall = v.canCall && s.watch(mirtCanStartCallProvider(_roomId));
    v.canStartCallNow = v.isDirect && v.canStartCall && !v.callConnecting;
    v.timeline = s.watch(roomTimelineProvider(_roomId));
    v.reads = s.watch(mirtRoomReadsProvider(_roomId)).valueOrNull().value_or(MirtReadMarks{});
    v.presence = s.watch(mirtPresenceMapProvider);
    v.isStaff = s.watch(mirtIsStaffProvider);
    v.pins = s.watch(mirtRoomPinsProvider(_roomId)).valueOrNull().value_or(QList<MirtMessageView>{});
    if (v.detail) {
        for (const auto& m : v.detail->members) {
            v.avatarById.insert(m.id, m.avatar);
            v.nameById.insert(m.id, m.name);
            v.memberIds.insert(m.id);
        }
    }
    const auto base = s.watch(mirtBubbleServicesProvider);
    // The services object is rebuilt only when the base is another object, so rows of successive
    // renders share one pointer. The second test covers the first render without a base, where
    // both base pointers are null and compare equal.
    if (base != _baseServices || !_services) {
        _baseServices = base;
        // A copy, because the fields set below belong to this pane and must not reach others that
        // use the base. _pageState is kept apart so that it survives a rebuild.
        auto services = base ? std::make_shared<MirtBubbleServices>(*base) : std::make_shared<MirtBubbleServices>();
        if (!_pageState) _pageState = std::make_shared<MirtPageViewState>();
        services->pageState = _pageState;
        services->openViewer = s.watch(mirtViewerNavigatorProvider);
        QPointer<ConversationPane> self(this);
        // Computed only when a viewer asks, over the rows of the latest render.
        services->roomMedia = [self]() -> MirtRoomMedia {
            if (!self) return {};
            QList<MirtMessageView> messages;
            for (const auto& row : std::as_const(self->_view.rows)) {
                if (!row.isDay()) messages.append(row.message.message);
            }
            return mirtRoomMediaOf(messages, !self->_view.locked && !self->_view.archived, self->_view.myId);
        };
        _services = std::move(services);
    }
    v.services = _services;
    // The last render lets go of its rows first, so that new messages extend them in place.
    _view.rows = {};
    // _rowsBuild lives across renders and is updated in place, which is why it is a member and not
    // a local.
    mirtUpdateConversationRows(_rowsBuild, mirtDisplayOrder(v.timeline.visibleMessages()), v.isGroup,
                               repo ? repo->serverNow() : now());
    v.rows = _rowsBuild.rows;
    // A sticker still being sent names its sticker only by id; my packs give its picture.
    for (const auto& row : std::as_const(v.rows)) {
        // An empty id marks a message not yet sent. One such sticker without its own data is
        // enough to need the lookup, so the loop stops there; without one the packs are not
        // watched.
        const auto& m = row.message.message;
        if (!row.isDay() && m.id.isEmpty() && m.kind == MirtMessageKind::sticker && !m.sticker()) {
            v.stickerLookup = s.watch(mirtStickerLookupProvider);
            break;
        }
    }
    deriveTyping(v, s.watch(roomTypingProvider(_roomId)));
}

// Keeps typists in order of appearance, so names do not swap places while people type. With [7, 3]
// stored and 3, 5 and 9 typing, 7 is removed, 5 and 9 are appended, and the result is [3, 5, 9].
// Someone who stops and starts again goes to the end. Needs v.room to be set, since the subtitle
// dereferences it.
void ConversationPane::deriveTyping(ConversationView& v, const MirtTypingUsers& typing) {
    // Runs backwards so that a removal does not shift entries still to be checked.
    for (qsizetype i = _typingOrder.size() - 1; i >= 0; --i) {
        if (!typing.contains(_typingOrder[i])) _typingOrder.removeAt(i);
    }
    QList<qint64> arrived;
    for (auto it = typing.cbegin(); it != typing.cend(); ++it) {
        if (!_typingOrder.contains(it.key())) arrived.append(it.key());
    }
    // Those who appear in the same update have no order among themselves; sorting by id makes it
    // independent of how the map iterates.
    std::sort(arrived.begin(), arrived.end());
    _typingOrder += arrived;
    MirtTypingNames names;
    for (const qint64 id : std::as_const(_typingOrder)) names.append({id, typing.value(id)});
    v.typing = !names.isEmpty();
    v.subtitle = mirtConversationSubtitle(*v.room, names, v.presence);
}

void ConversationPane::render() {
    // A queued render may come after the container's disposal.
    if (!_scope || !_container) return;
    // Built apart and moved in whole, so fields from the previous render cannot linger. _view must
    // be assigned before the frame and the rows are called, as they read it.
    ConversationView v;
    derive(v);
    _view = std::move(v);
    // Called with and without a room, so the notice can go away again once the room is known.
    _frame->renderNotFound();
    if (!_view.room) {
        _frame->applyLayout();
        return;
    }
    _frame->renderHeader();
    _frame->renderBody(_replyTo);
    _drops->setAccepting(!_view.locked && !_view.readOnly);
    _rows->render();
    _frame->applyLayout();
}

// The header and the pin bar are drawn again after the new layout from the view already derived; a
// new width changes no provider data, so no full render is needed.
void ConversationPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _frame->applyLayout();
    if (_view.room) {
        _frame->renderHeader();
        _frame->renderPinBar();
    }
}

void ConversationPane::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Redraws in the new colours. A palette change that arrives during construction is harmless,
    // because render() returns while _scope is null.
    if (event->type() == QEvent::PaletteChange) render();
}
