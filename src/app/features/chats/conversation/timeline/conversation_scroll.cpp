#include "features/chats/conversation/timeline/conversation_scroll.h"

#include "features/chat/logic/chat_model_utils.h"
#include "features/chat/logic/mirt_display_order.h"
#include "features/chat/models/mirt_id.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/async/async_utils.h"
#include "foundation/clock/with_timeout.h"
#include "foundation/async/spawn.h"
#include "foundation/errors/mirt_error.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

std::optional<QString> scrollOldestId(const QList<ChatMessage>& raw) {
    for (const auto& m : raw) {
        if (!m.message.id.isEmpty()) return m.message.id;
    }
    return std::nullopt;
}

std::optional<QString> scrollNewestId(const QList<ChatMessage>& raw) {
    for (qsizetype i = raw.size() - 1; i >= 0; --i) {
        if (!raw[i].message.id.isEmpty()) return raw[i].message.id;
    }
    return std::nullopt;
}

bool scrollListsId(const QList<ChatMessage>& messages, const QString& id) {
    return std::any_of(messages.cbegin(), messages.cend(),
                       [&](const ChatMessage& m) { return m.message.id == id; });
}

QStringList scrollDisplayKeys(const QList<ChatMessage>& messages) {
    QStringList keys;
    for (const auto& m : mirtDisplayOrder(messages)) keys.append(m.key());
    return keys;
}

std::optional<QString> scrollLastServerKey(const QList<ChatMessage>& ordered) {
    for (qsizetype i = ordered.size() - 1; i >= 0; --i) {
        if (!ordered[i].message.id.isEmpty()) return ordered[i].key();
    }
    return std::nullopt;
}

// The later of a mark and another; "0" stands for none.
QString scrollLaterMark(const QString& a, const QString& b) {
    return maxMirtId(a, b).value_or(u"0"_s);
}

}  // namespace

ConversationScroll::ConversationScroll(MirtTimelineView* list, MirtClock& clock,
                                       ConversationScrollDeps deps,
                                       std::optional<QString> jumpToMessageId, QObject* parent)
    : QObject(parent), _list(list), _clock(clock.handle()), _deps(std::move(deps)),
      _jumpTarget(std::move(jumpToMessageId)) {
    connect(_list, &MirtTimelineView::scrolled, this, &ConversationScroll::onScrolled);
    connect(_list, &MirtTimelineView::userScrollingChanged, this, &ConversationScroll::onUserScrolling);
}

ConversationScroll::~ConversationScroll() {
    _disposed.cancel();
    _followTimer.cancel();
    _entryDeadline.cancel();
    _highlightTimer.cancel();
}

void ConversationScroll::start() {
    if (_started) return;
    _started = true;
    armEntryDeadline();
    QPointer<ConversationScroll> self(this);
    mirtSpawn([](QPointer<ConversationScroll> s) -> QCoro::Task<void> {
        co_await nextFrame(s);
        if (s) s->onTimeline(std::nullopt, s->_deps.timeline());
    }(self), u"conversation scroll start"_s);
}

// ---- the timeline listener ----

void ConversationScroll::onTimeline(const std::optional<RoomTimelineState>& previous,
                                    const RoomTimelineState& next) {
    const auto& raw = next.rawMessages();
    if (!next.loaded() || raw.isEmpty()) return;
    QPointer<ConversationScroll> self(this);
    const bool prevLoaded = previous && previous->loaded();

    // A followed poll that became the newest message takes the list down; otherwise, at the
    // bottom, the list stays on the newest row, and elsewhere the list keeps its visible row.
    if (prevLoaded) {
        const auto nextKeys = scrollDisplayKeys(next.visibleMessages());
        if (scrollDisplayKeys(previous->visibleMessages()) != nextKeys) {
            if (_followPollId && scrollLastServerKey(mirtDisplayOrder(next.visibleMessages())) == _followPollId) {
                clearFollow();
                mirtSpawn(afterFrameToBottom(self, true), u"conversation poll follow"_s);
            } else if (_atBottom) {
                _pinning = true;
                mirtSpawn(pinAfterFrame(self), u"conversation pin bottom"_s);
            }
        }
    }

    const bool olderBack = prevLoaded && !previous->hasOlder() && next.hasOlder();
    if (olderBack || next.visibleMessages().size() != raw.size()) {
        const bool changed = olderBack || !prevLoaded ||
                             previous->rawMessages().size() != raw.size() ||
                             previous->blocked() != next.blocked();
        if (changed) _olderFailed = false;
        if (changed || (previous && previous->loadingOlder() && !next.loadingOlder())) {
            fillIfShort(olderBack);
        }
    }

    const QString newest = raw.last().key();
    if (_lastKey != newest) {
        const bool first = !_lastKey.has_value();
        _lastKey = newest;
        if (!first && _atBottom && _runningJumps == 0 && !_entryActive) _deps.trimToLatest();
        if (first) {
            if (!_jumpTarget) {
                advanceEntry();
                fillIfShort();
            } else {
                _entryBusy = true;
                mirtSpawn(afterFrameJump(self, *_jumpTarget), u"conversation route jump"_s);
            }
            return;
        }
        const auto me = _deps.myId();
        const auto sender = raw.last().message.senderId;
        if (me && sender && *me == *sender) {
            if (_runningJumps == 0) mirtSpawn(afterFrameToBottom(self, false), u"conversation own message"_s);
            return;
        }
        if (_atBottom) {
            markRead();
        } else {
            const auto& vis = next.visibleMessages();
            const std::optional<QString> now =
                vis.isEmpty() ? std::nullopt : std::optional<QString>(vis.last().key());
            std::optional<QString> before;
            if (previous && !previous->visibleMessages().isEmpty()) {
                before = previous->visibleMessages().last().key();
            }
            if (now && now != before) {
                _newBelow = true;
                Q_EMIT changed();
            }
        }
    }
    advanceEntry();
}

void ConversationScroll::onRoomChanged() {
    if (_entryActive) advanceEntry();
}

void ConversationScroll::onResumed() {
    if (_atBottom) markRead();
    retryFill();
}

void ConversationScroll::onScreenshotEnded() {
    if (_atBottom) markRead();
}

void ConversationScroll::onReconnected() {
    if (_olderFailed) retryFill();
}

void ConversationScroll::setJumpTarget(std::optional<QString> messageId, std::optional<QString> stamp) {
    const bool again = messageId && (messageId != _jumpTarget || stamp != _jumpStamp);
    _jumpTarget = std::move(messageId);
    _jumpStamp = std::move(stamp);
    if (again && _deps.timeline().loaded()) {
        mirtSpawn(afterFrameJump(QPointer<ConversationScroll>(this), *_jumpTarget),
                  u"conversation route jump"_s);
    }
}

// ---- scrolling ----

bool ConversationScroll::userScrolling() const { return _list->userScrolling(); }

bool ConversationScroll::userMovedList() const {
    return (userScrolling() || _userDragged) && _list->offset() > 0 && _list->maxOffset() > 0;
}

bool ConversationScroll::cannotLeaveBottom() const { return _list->maxOffset() <= bottomZonePx; }

std::optional<QString> ConversationScroll::rowOf(const QString& messageId) const {
    const QString row = _deps.rowKey(messageId);
    if (!_list->revealOffset(row)) return std::nullopt;
    return row;
}

void ConversationScroll::onScrolled(qreal offset, MirtScrollCause cause) {
    // The list holding its rows while new ones come in does not leave the bottom zone: the
    // pending pin takes it back to 0.
    if (_pinning && cause == MirtScrollCause::anchor) return;
    _userDragged = cause == MirtScrollCause::user;
    if (_userDragged) _pinning = false;
    if (_userDragged) {
        _emptyFills = 0;
        if (_olderFailed) setOlderFailed(false);
    }
    const bool near = offset <= bottomZonePx;
    if (!near) _keepUnread = false;
    if (near != _atBottom) {
        _atBottom = near;
        if (near) _newBelow = false;
        Q_EMIT changed();
        if (near) markRead();
    }
    if (userMovedList()) abandonEntry();
    if (_list->maxOffset() > 0 && offset >= _list->maxOffset() - nearTopPx) {
        mirtSpawn(runLoadOlder(QPointer<ConversationScroll>(this), false), u"conversation older page"_s);
    }
}

void ConversationScroll::onUserScrolling(bool scrolling) {
    if (scrolling) return;
    // What held the visible row while the user dragged applies now, unless the list came back
    // to the bottom zone meanwhile.
    const qreal shift = _list->takeDeferredShift();
    if (std::abs(shift) >= 0.5 && _list->offset() > bottomZonePx) _list->jumpTo(_list->offset() + shift);
    if (!_entryScrollWait) return;
    _entryScrollWait = false;
    if (_list->offset() <= bottomZonePx) markRead();
}

void ConversationScroll::toBottom(bool animate) {
    const bool kept = std::exchange(_keepUnread, false);
    finishEntry();
    if (kept) markRead();
    if (animate) {
        _list->animateTo(0);
    } else {
        _list->jumpTo(0);
    }
    _newBelow = false;
    Q_EMIT changed();
}

void ConversationScroll::markRead() {
    if (_entryActive || _keepUnread || !_deps.foreground()) return;
    if (_entryScrollWait && userScrolling()) return;
    _deps.markRead();
}

void ConversationScroll::setOlderFailed(bool failed) {
    if (_olderFailed == failed) return;
    _olderFailed = failed;
    Q_EMIT changed();
}

void ConversationScroll::retryOlder() {
    setOlderFailed(false);
    _emptyFills = 0;
    mirtSpawn(runLoadOlder(QPointer<ConversationScroll>(this), true), u"conversation retry older"_s);
}

void ConversationScroll::retryFill() {
    setOlderFailed(false);
    _emptyFills = 0;
    fillIfShort();
}

void ConversationScroll::fillIfShort(bool orNearTop) {
    mirtSpawn(runFill(QPointer<ConversationScroll>(this), orNearTop), u"conversation fill"_s);
}

QCoro::Task<void> ConversationScroll::nextFrame(QPointer<ConversationScroll> self) {
    if (!self) co_return;
    QPointer<MirtTimelineView> list = self->_list;
    if (!list) co_return;
    auto frame = list->afterFrame();
    co_await std::move(frame);
}

QCoro::Task<bool> ConversationScroll::runLoadOlder(QPointer<ConversationScroll> self, bool automatic) {
    if (!self) co_return true;
    const auto before = self->_deps.timeline();
    if (!before.hasOlder() || before.loadingOlder() || !before.loaded()) co_return true;
    const auto visibleBefore = before.visibleMessages().size();
    std::exception_ptr error;
    try {
        auto load = self->_deps.loadOlder(std::nullopt);
        co_await std::move(load);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return !error;
    if (!error) {
        // Pages that show nothing new (empty, or all from blocked senders) count towards giving up.
        if (automatic) {
            const auto after = self->_deps.timeline().visibleMessages().size();
            self->_emptyFills = after > visibleBefore ? 0 : self->_emptyFills + 1;
        }
        co_return true;
    }
    if (automatic) self->setOlderFailed(true);
    if (self->_deps.report) self->_deps.report(error, u"載入更早訊息失敗"_s);
    self->_deps.toast(u"載入更早的訊息失敗："_s + mirtErrorText(error));
    co_return false;
}

QCoro::Task<void> ConversationScroll::runFill(QPointer<ConversationScroll> self, bool orNearTop) {
    co_await nextFrame(self);
    if (!self || self->_olderFailed || self->_emptyFills >= fillGiveUpAfter) co_return;
    const auto t = self->_deps.timeline();
    const auto* list = self->_list;
    const bool shortList = t.visibleMessages().isEmpty() || list->maxOffset() <= 0 ||
                           (orNearTop && list->offset() >= list->maxOffset() - nearTopPx);
    if (!shortList || !t.loaded() || !t.hasOlder() || t.loadingOlder()) co_return;
    const bool ok = co_await runLoadOlder(self, true);
    // Still short: the next page; the count of empty pages bounds the chain.
    if (ok && self) self->fillIfShort();
}

QCoro::Task<void> ConversationScroll::afterFrameToBottom(QPointer<ConversationScroll> self, bool animate) {
    co_await nextFrame(self);
    if (self) self->toBottom(animate);
}

QCoro::Task<void> ConversationScroll::afterFrameJump(QPointer<ConversationScroll> self, QString messageId) {
    co_await nextFrame(self);
    if (!self) co_return;
    auto jump = self->jumpTo(std::move(messageId));
    co_await std::move(jump);
}

QCoro::Task<void> ConversationScroll::pinAfterFrame(QPointer<ConversationScroll> self) {
    co_await nextFrame(self);
    if (!self || !std::exchange(self->_pinning, false)) co_return;
    if (self->userScrolling() || self->_list->offset() == 0) co_return;
    self->_list->jumpTo(0);
}

// ---- unread entry ----

void ConversationScroll::armEntryDeadline() {
    _entryDeadlinePassed = false;
    auto* clock = _clock.get();
    if (!clock) return;  // the clock went with its container: nothing runs any more
    _entryDeadline = clock->timer(entryDeadlineMs, [this] {
        if (!_entryActive) return;
        _entryDeadlinePassed = true;
        advanceEntry();
    });
}

void ConversationScroll::advanceEntry() {
    if (!_entryActive || _entryBusy) return;
    const auto t = _deps.timeline();
    if (!t.loaded() || t.rawMessages().isEmpty() || t.loadingOlder()) return;
    if (userMovedList()) {
        abandonEntry();
        return;
    }
    const auto oldest = scrollOldestId(t.rawMessages());
    const auto newest = scrollNewestId(t.rawMessages());
    const auto detail = _deps.detailRoom();
    auto room = _deps.room();
    if (!room) room = detail;
    if (!room) return;
    if (!_entryReadMark) _entryNewestAtStart = newest;
    QString mark = scrollLaterMark(_entryReadMark.value_or(u"0"_s), room->lastReadId);
    if (detail) mark = scrollLaterMark(mark, detail->lastReadId);
    _entryReadMark = mark;
    if (room->unread > 0 || (detail && detail->unread > 0)) _entryHadUnread = true;

    MirtUnreadEntryState s;
    s.canLoadOlder = _entryOlderLoads < entryMaxLoads;
    s.readId = mark;
    s.hadUnread = _entryHadUnread;
    s.hasOlder = t.hasOlder();
    s.entryNewestId = _entryNewestAtStart;
    s.newestId = newest;
    s.oldestId = oldest;
    s.pending = t.syncing() || !_deps.detailSettled();
    s.firstUnreadId = mirtFirstUnreadId(mirtDisplayOrder(t.visibleMessages()), mark, _deps.myId());
    const auto step = mirtUnreadEntryStep(s);
    if (step != MirtUnreadEntryStep::wait) _entryDeadline.cancel();

    QPointer<ConversationScroll> self(this);
    if (step == MirtUnreadEntryStep::reveal && _entryDeadlinePassed) {
        mirtSpawn(entrySettleExpired(self), u"conversation entry settle"_s);
    } else if ((step == MirtUnreadEntryStep::loadOlder && _entryDeadlinePassed) ||
               step == MirtUnreadEntryStep::abandon) {
        abandonEntry(true);
    } else if (step == MirtUnreadEntryStep::stay) {
        finishEntry();
    } else if (step == MirtUnreadEntryStep::loadOlder) {
        mirtSpawn(entryLoadOlder(self), u"conversation entry older"_s);
    } else if (step == MirtUnreadEntryStep::reveal) {
        mirtSpawn(entryReveal(self, *s.firstUnreadId), u"conversation entry reveal"_s);
    }
}

QCoro::Task<void> ConversationScroll::entryReveal(QPointer<ConversationScroll> self, QString messageId) {
    const quint64 gen = self->_entryGen;
    self->_entryBusy = true;
    co_await nextFrame(self);
    if (!self || self->_entryGen != gen) co_return;
    const auto stale = [self, gen] { return !self || self->_entryGen != gen || !self->_entryActive; };
    Found found;
    if (!stale()) {
        auto search = scrollToMessage(self, messageId, 0,
                                      [self, stale] { return stale() || self->userMovedList(); }, 1.0, false);
        found = co_await std::move(search);
    }
    if (!self || self->_entryGen != gen) co_return;
    self->_entryBusy = false;
    switch (found.result) {
    case Result::built:
        self->finishEntry();
        break;
    case Result::stopped:
        self->abandonEntry(true);
        break;
    default:
        if (self->_entryRevealFailures >= 2) {
            self->abandonEntry(true);
        } else {
            ++self->_entryRevealFailures;
            self->advanceEntry();
        }
    }
}

QCoro::Task<void> ConversationScroll::entryLoadOlder(QPointer<ConversationScroll> self) {
    const quint64 gen = self->_entryGen;
    self->_entryBusy = true;
    ++self->_entryOlderLoads;
    const bool ok = co_await runLoadOlder(self, false);
    if (!self || self->_entryGen != gen) co_return;
    if (!ok) self->_entryOlderLoads = entryMaxLoads;
    co_await nextFrame(self);
    if (!self || self->_entryGen != gen) co_return;
    self->_entryBusy = false;
    self->advanceEntry();
}

QCoro::Task<void> ConversationScroll::entrySettleExpired(QPointer<ConversationScroll> self) {
    const quint64 gen = self->_entryGen;
    self->_entryBusy = true;
    co_await nextFrame(self);
    if (!self || self->_entryGen != gen) co_return;
    self->_entryBusy = false;
    if (self->cannotLeaveBottom()) {
        self->finishEntry();
    } else {
        self->abandonEntry(true);
    }
}

void ConversationScroll::finishEntry() {
    if (!_entryActive) return;
    endEntry();
    if (_atBottom) markRead();
}

void ConversationScroll::endEntry() {
    _entryActive = false;
    _entryDeadline.cancel();
}

void ConversationScroll::abandonEntry(bool unread) {
    if (!_entryActive) return;
    const auto room = _deps.room();
    _keepUnread = _atBottom && (unread || _entryHadUnread || (room && room->unread > 0));
    endEntry();
    if (userScrolling()) markReadWhenScrollStops();
}

void ConversationScroll::markReadWhenScrollStops() { _entryScrollWait = true; }

// ---- jumps ----

QCoro::Task<void> ConversationScroll::jumpTo(QString messageId) {
    const bool interrupts = _entryActive || (_jumpHoldsUnread && _keepUnread);
    if (interrupts) {
        _keepUnread = _atBottom;
        _jumpHoldsUnread = _atBottom;
    }
    endEntry();
    _entryBusy = false;
    ++_runningJumps;
    QPointer<ConversationScroll> self(this);
    return [](QPointer<ConversationScroll> s, QString id, bool interrupted) -> QCoro::Task<void> {
        std::exception_ptr error;
        try {
            auto loop = jumpLoop(s, std::move(id), interrupted);
            co_await std::move(loop);
        } catch (...) {
            error = std::current_exception();
        }
        if (s) --s->_runningJumps;
        if (error) std::rethrow_exception(error);
    }(self, std::move(messageId), interrupts);
}

QCoro::Task<void> ConversationScroll::jumpLoop(QPointer<ConversationScroll> self, QString messageId,
                                               bool interruptedEntry) {
    const quint64 gen = ++self->_jumpGen;
    self->setJumpSearching(false);
    const auto current = [self, gen] { return self && self->_jumpGen == gen; };
    Found found;
    std::exception_ptr error;
    try {
        auto search = scrollToMessage(self, messageId, jumpScrollMs, [current] { return !current(); }, 0.5, true);
        found = co_await std::move(search);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error && self) {
        switch (found.result) {
        case Result::built:
            self->highlight(messageId);
            break;
        case Result::hidden:
            self->_deps.toast(u"這則訊息來自你已封鎖的使用者"_s);
            break;
        case Result::notFound:
            self->_deps.toast(u"找不到原訊息（可能已被刪除）"_s);
            break;
        case Result::stopped:
            break;
        case Result::syncFailed:
            self->_deps.toast(u"載入訊息失敗，請重試"_s);
            break;
        case Result::loadFailed:
            self->_deps.toast(found.error ? u"載入更早的訊息失敗："_s + mirtErrorText(found.error)
                                          : u"載入更早的訊息失敗，請重試"_s);
            break;
        }
        if (found.result == Result::built || found.result == Result::hidden ||
            found.result == Result::notFound) {
            self->releaseJumpUnread();
            if (interruptedEntry && self->_atBottom) self->markRead();
        } else if (found.result == Result::syncFailed || found.result == Result::loadFailed) {
            co_await nextFrame(self);
            if (current() && self->cannotLeaveBottom()) self->releaseJumpUnread();
        }
    }
    if (current()) self->setJumpSearching(false);
    if (error) std::rethrow_exception(error);
}

QCoro::Task<ConversationScroll::Found> ConversationScroll::scrollToMessage(
    QPointer<ConversationScroll> self, QString messageId, qint64 durationMs, std::function<bool()> stop,
    qreal alignment, bool loadMissing) {
    // The clock may go with its container during a wait: each wait takes it afresh.
    const MirtClockHandle clockHandle = self->_clock;
    const CancelToken disposed = self->_disposed;
    const auto stopped = [self, stop, clockHandle] { return !self || !clockHandle || stop(); };
    int attempts = 0;
    int loads = 0;
    bool synced = false;
    while (!stopped() && attempts < maxAttempts) {
        // A listed row: the list knows where it lies, built or not, and follows it while it is
        // measured on the way.
        if (const auto row = self->rowOf(messageId)) {
            self->_list->ensureVisible(*row, 1.0 - alignment, durationMs > 0);
            if (durationMs > 0) {
                // The list's animation runs on the same clock; a disposed owner ends the wait.
                bool cancelled = false;
                try {
                    auto* clock = clockHandle.get();
                    if (!clock) co_return Found{nullptr, Result::stopped};
                    auto scrolling = clock->sleep(durationMs + 20, disposed);
                    co_await std::move(scrolling);
                } catch (const MirtCancelledError&) {
                    cancelled = true;
                }
                if (cancelled || !self) co_return Found{nullptr, Result::stopped};
            }
            co_await nextFrame(self);
            co_return Found{nullptr, stopped() ? Result::stopped : Result::built};
        }
        const auto t = self->_deps.timeline();
        if (t.hiddenMessageIds().contains(messageId)) co_return Found{nullptr, Result::hidden};
        if (scrollListsId(t.visibleMessages(), messageId)) {
            // Loaded but not drawn yet: the next frame lists it.
            ++attempts;
            co_await nextFrame(self);
            continue;
        }
        if (!loadMissing || !isMirtMessageId(messageId)) co_return Found{nullptr, Result::notFound};

        const auto& raw = t.rawMessages();
        const bool hasServer = !raw.isEmpty() && !raw.first().message.id.isEmpty();
        const auto newest = scrollNewestId(raw);
        const bool inside = hasServer && compareMirtId(raw.first().message.id, messageId) < 0;
        if (!synced && (!hasServer || (newest && compareMirtId(messageId, *newest) > 0) || inside ||
                        !t.hasOlder())) {
            bool ok = false;
            try {
                auto* clock = clockHandle.get();
                if (!clock) co_return Found{nullptr, Result::stopped};
                auto sync = mirtWithTimeout(self->_deps.syncLatest(), waitMs, *clock);
                ok = co_await std::move(sync);
            } catch (const std::exception&) {
                ok = false;  // a failed or timed-out sync
            }
            if (stopped()) co_return Found{nullptr, Result::stopped};
            if (!ok) co_return Found{nullptr, Result::syncFailed};
            synced = true;
            co_await nextFrame(self);
            continue;
        }
        if (inside || !t.hasOlder()) co_return Found{nullptr, Result::notFound};

        const std::optional<QString> oldestKey =
            raw.isEmpty() ? std::nullopt : std::optional<QString>(raw.first().key());
        ++loads;
        if (loads >= chipFromLoad && !self->_jumpSearching && !stopped()) self->setJumpSearching(true);
        std::exception_ptr error;
        bool timedOut = false;
        try {
            auto* clock = clockHandle.get();
            if (!clock) co_return Found{nullptr, Result::stopped};
            auto load = mirtWithTimeout(self->_deps.loadOlder(messageId), waitMs, *clock);
            co_await std::move(load);
        } catch (const MirtTimeoutError&) {
            timedOut = true;
        } catch (...) {
            error = std::current_exception();
        }
        if (timedOut || error) {
            co_return Found{error, stopped() ? Result::stopped : Result::loadFailed};
        }
        co_await nextFrame(self);
        if (!stopped()) {
            const auto latest = self->_deps.timeline();  // by value: the list lives in it
            const auto& after = latest.rawMessages();
            const bool progress = !after.isEmpty() && after.first().key() != oldestKey;
            attempts = progress ? 0 : attempts + 1;
        }
    }
    if (stopped()) co_return Found{nullptr, Result::stopped};
    const bool listed = scrollListsId(self->_deps.timeline().visibleMessages(), messageId);
    co_return Found{nullptr, !loadMissing || listed ? Result::notFound : Result::loadFailed};
}

QCoro::Task<void> ConversationScroll::ownPollAction(QString pollId, QCoro::Task<void> action) {
    _followTimer.cancel();
    _followPollId = pollId;
    QPointer<ConversationScroll> self(this);
    return [](QPointer<ConversationScroll> s, QString id, QCoro::Task<void> act) -> QCoro::Task<void> {
        std::exception_ptr error;
        try {
            co_await std::move(act);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            if (s && s->_followPollId == id) s->clearFollow();
            std::rethrow_exception(error);
        }
        if (!s || s->_followPollId != id) co_return;
        if (scrollLastServerKey(mirtDisplayOrder(s->_deps.timeline().visibleMessages())) == id) {
            s->clearFollow();
            co_await afterFrameToBottom(s, true);
            co_return;
        }
        auto* clock = s->_clock.get();
        if (!clock) co_return;
        s->_followTimer = clock->timer(pollFollowMs, [raw = s.data(), id] {
            if (raw->_followPollId == id) raw->_followPollId.reset();  // the timer has run out
        });
    }(self, std::move(pollId), std::move(action));
}

void ConversationScroll::clearFollow() {
    _followTimer.cancel();
    _followPollId.reset();
}

void ConversationScroll::cancelJump() {
    ++_jumpGen;
    setJumpSearching(false);
    releaseJumpUnread();
    if (_atBottom) markRead();
}

void ConversationScroll::releaseJumpUnread() {
    if (_jumpHoldsUnread) _keepUnread = false;
    _jumpHoldsUnread = false;
}

void ConversationScroll::setJumpSearching(bool searching) {
    if (_jumpSearching == searching) return;
    _jumpSearching = searching;
    Q_EMIT changed();
}

void ConversationScroll::highlight(const QString& messageId) {
    _highlightTimer.cancel();
    _highlightId = messageId;
    Q_EMIT changed();
    auto* clock = _clock.get();
    if (!clock) return;
    _highlightTimer = clock->timer(highlightMs, [this] {
        _highlightId.reset();
        Q_EMIT changed();
    });
}
