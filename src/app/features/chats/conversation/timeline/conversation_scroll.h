#pragma once

#include "core/widgets/lists/timeline_view.h"
#include "features/chat/providers/room_timeline.h"
#include "foundation/async/cancel_token.h"
#include "foundation/clock/mirt_clock.h"

#include <QCoro/QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <exception>
#include <functional>
#include <optional>

// A room's read position as the room record or its detail tells it.
struct ConversationReadState {
    QString lastReadId = QStringLiteral("0");
    qint64 unread = 0;
};

// What the scroll controller reads and calls of its room; the pane fills it from its providers,
// tests from a scripted timeline.
struct ConversationScrollDeps {
    std::function<RoomTimelineState()> timeline;
    // The timeline's shared older load (towards a target when given) and its newest-page sync.
    std::function<QCoro::Task<void>(std::optional<QString>)> loadOlder;
    std::function<QCoro::Task<bool>()> syncLatest;
    std::function<void()> trimToLatest;
    // Reports the room read, without waiting; does nothing while signed out.
    std::function<void()> markRead;
    std::function<std::optional<qint64>()> myId;
    // The app is in front and no screenshot runs.
    std::function<bool()> foreground;
    std::function<std::optional<ConversationReadState>()> room;
    std::function<std::optional<ConversationReadState>()> detailRoom;
    // The room detail has a value or an error.
    std::function<bool()> detailSettled;
    // The list row of a message key (a delivered message keeps its local copy's row).
    std::function<QString(const QString&)> rowKey;
    std::function<void(const QString&)> toast;
    std::function<void(std::exception_ptr, const QString&)> report;
};

// Keeps the conversation's message list in step with the room's timeline: follows the newest
// message or offers "有新訊息", loads and fills older pages, trims back to the latest page, marks
// the room read while it is in front and at the bottom, opens the room at its first unread
// message, and jumps to a message by id (paging back towards it). The list keeps the visible row
// still by itself when rows change away from the bottom.
class ConversationScroll final : public QObject {
    Q_OBJECT
public:
    enum class Result { built, hidden, notFound, stopped, syncFailed, loadFailed };

    static constexpr qreal bottomZonePx = 48;
    static constexpr qreal nearTopPx = 200;
    static constexpr qint64 entryDeadlineMs = 5000;
    static constexpr int entryMaxLoads = 6;
    static constexpr int maxAttempts = 12;
    static constexpr qint64 waitMs = 35000;
    static constexpr int chipFromLoad = 4;
    static constexpr qint64 jumpScrollMs = 250;
    static constexpr qint64 highlightMs = 1800;
    static constexpr int fillGiveUpAfter = 3;  // older pages in a row that show nothing new
    static constexpr qint64 pollFollowMs = 3000;

    ConversationScroll(MirtTimelineView* list, MirtClock& clock, ConversationScrollDeps deps,
                       std::optional<QString> jumpToMessageId, QObject* parent = nullptr);
    ~ConversationScroll() override;

    // The first look at the room's timeline, after the first frame.
    void start();
    void onTimeline(const std::optional<RoomTimelineState>& previous, const RoomTimelineState& next);
    // The room record or detail changed.
    void onRoomChanged();
    // The app came to the front, or the screenshot session ended.
    void onResumed();
    void onScreenshotEnded();
    void onReconnected();
    // A new route target, or the same one asked again (another stamp).
    void setJumpTarget(std::optional<QString> messageId, std::optional<QString> stamp);

    void toBottom(bool animate = true);
    void retryOlder();  // the "重試載入" button
    void cancelJump();  // the chip's "取消"
    QCoro::Task<void> jumpTo(QString messageId);
    // Runs the user's own action on a poll (a vote, a new option) and follows the poll to the
    // bottom when it becomes the newest message, then or within 3 s. The action's error passes on.
    QCoro::Task<void> ownPollAction(QString pollId, QCoro::Task<void> action);

    bool atBottom() const { return _atBottom; }
    bool newBelow() const { return _newBelow; }
    bool olderFailed() const { return _olderFailed; }
    bool keepUnread() const { return _keepUnread; }
    bool entryActive() const { return _entryActive; }
    bool jumpSearching() const { return _jumpSearching; }
    int runningJumps() const { return _runningJumps; }
    const std::optional<QString>& highlightId() const { return _highlightId; }

Q_SIGNALS:
    // Something the pane draws changed: the bottom buttons, the chip, the retry, the highlight.
    void changed();

private:
    struct Search;

    void onScrolled(qreal offset, MirtScrollCause cause);
    void onUserScrolling(bool scrolling);
    void markRead();
    bool userScrolling() const;
    bool userMovedList() const;
    bool cannotLeaveBottom() const;
    std::optional<QString> rowOf(const QString& messageId) const;
    void fillIfShort(bool orNearTop = false);
    void retryFill();
    void setOlderFailed(bool failed);
    void setJumpSearching(bool searching);

    // Unread entry.
    void armEntryDeadline();
    void advanceEntry();
    void finishEntry();
    void endEntry();
    void abandonEntry(bool unread = false);
    void markReadWhenScrollStops();

    void clearFollow();
    void releaseJumpUnread();
    void highlight(const QString& messageId);

    static QCoro::Task<void> nextFrame(QPointer<ConversationScroll> self);
    static QCoro::Task<bool> runLoadOlder(QPointer<ConversationScroll> self, bool automatic);
    static QCoro::Task<void> runFill(QPointer<ConversationScroll> self, bool orNearTop);
    static QCoro::Task<void> afterFrameToBottom(QPointer<ConversationScroll> self, bool animate);
    static QCoro::Task<void> afterFrameJump(QPointer<ConversationScroll> self, QString messageId);
    static QCoro::Task<void> pinAfterFrame(QPointer<ConversationScroll> self);
    static QCoro::Task<void> entryReveal(QPointer<ConversationScroll> self, QString messageId);
    static QCoro::Task<void> entryLoadOlder(QPointer<ConversationScroll> self);
    static QCoro::Task<void> entrySettleExpired(QPointer<ConversationScroll> self);
    static QCoro::Task<void> jumpLoop(QPointer<ConversationScroll> self, QString messageId,
                                      bool interruptedEntry);
    struct Found {
        std::exception_ptr error;
        Result result = Result::stopped;
    };
    static QCoro::Task<Found> scrollToMessage(QPointer<ConversationScroll> self, QString messageId,
                                              qint64 durationMs, std::function<bool()> stop,
                                              qreal alignment, bool loadMissing);

    MirtTimelineView* _list;
    MirtClockHandle _clock;  // null once the clock's owner has gone
    CancelToken _disposed;  // ends the waits of running searches
    ConversationScrollDeps _deps;
    std::optional<QString> _jumpTarget;
    std::optional<QString> _jumpStamp;
    bool _started = false;

    bool _atBottom = true;
    bool _newBelow = false;
    std::optional<QString> _lastKey;
    bool _olderFailed = false;
    bool _keepUnread = false;
    bool _userDragged = false;  // the last offset change came from the user
    bool _pinning = false;      // a display change in the bottom zone goes back to 0 after its frame
    int _emptyFills = 0;        // automatic older pages in a row that added nothing visible

    bool _entryActive = true;
    bool _entryBusy = false;
    quint64 _entryGen = 0;
    int _entryOlderLoads = 0;
    std::optional<QString> _entryReadMark;
    bool _entryHadUnread = false;
    std::optional<QString> _entryNewestAtStart;
    int _entryRevealFailures = 0;
    bool _entryDeadlinePassed = false;
    MirtTimer _entryDeadline;
    bool _entryScrollWait = false;

    std::optional<QString> _followPollId;
    MirtTimer _followTimer;

    std::optional<QString> _highlightId;
    MirtTimer _highlightTimer;
    int _runningJumps = 0;
    quint64 _jumpGen = 0;
    bool _jumpSearching = false;
    bool _jumpHoldsUnread = false;
};
