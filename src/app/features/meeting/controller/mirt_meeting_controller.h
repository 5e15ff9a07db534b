#pragma once

// The state holder behind one meeting code's page: loading the meeting, joining it through the
// REST join and the media connection, the lobby, the live meeting with its controls and host
// actions, the in-meeting chat, and leaving in order. Built by mirtMeetingControllerProvider;
// from an accepted join until the teardown it keeps itself alive, so the meeting outlives its
// page. Work is split by job: life and teardown (mirt_meeting_controller.cpp), loading and
// joining (mirt_meeting_controller_join.cpp), the live meeting
// (mirt_meeting_controller_live.cpp), the chat (mirt_meeting_controller_chat.cpp). Every
// asynchronous step compares the attempt number and the media object after each wait.

#include "features/auth/models/auth_state.h"
#include "features/meeting/data/mirt_meet_file_store.h"
#include "features/meeting/logic/live/mirt_meet_live_session.h"
#include "features/meeting/logic/live/mirt_meet_state.h"
#include "foundation/async/subscription.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QSet>

#include <functional>
#include <memory>
#include <optional>

class MirtAttachmentSource;
class MirtCallPlatform;
class MirtMeetDeviceKey;
class MirtMeetPlatform;
class MirtMeetRoomApi;
class MirtMeetingActivity;
class MirtMeetingApi;

class MirtMeetingController : public StateNotifier<MirtMeetState>,
                              public std::enable_shared_from_this<MirtMeetingController> {
public:
    // What the build hands in; the functions are read at the moment of use.
    struct Deps {
        std::shared_ptr<MirtMeetingApi> api;
        std::shared_ptr<MirtCallPlatform> platform;
        std::shared_ptr<MirtMeetPlatform> meetPlatform;
        std::shared_ptr<MirtMeetingActivity> activity;
        std::shared_ptr<MirtMeetFileStore> files;
        MirtMeetImageSizeProbe imageSize;
        std::shared_ptr<MirtAttachmentSource> attachSource;
        qint64 keepBytes = 209'715'200;
        qint64 roomPollEveryMs = 15'000;
        MirtClock* clock = nullptr;  // the room poll's timer; the system clock when none
        std::function<QDateTime()> now;  // the hand's raise time
        std::function<std::shared_ptr<MirtMeetMedia>()> mediaFactory;
        std::function<bool()> callBusy;
        std::function<std::shared_ptr<MirtMeetDeviceKey>()> deviceKey;
        std::function<std::shared_ptr<MirtMeetRoomApi>()> roomApi;
        // The signed-in user's id, none while signed out.
        std::function<std::optional<qint64>()> userId;
        // The application is shown but not active (a poll tick still runs then).
        std::function<bool()> appInactive;
        // The chat draft of this meeting: read and replaced.
        std::function<QString()> draft;
        std::function<void(QString)> setDraft;
        // A keep-alive handle on this controller's provider.
        std::function<Subscription()> keepAlive;
        // Runs fn after the current event (the meeting mark is cleared that way during disposal).
        std::function<void(std::function<void()>)> later;
        // Hands a session change of the media to this meeting's live-session holder.
        std::function<void(qint64 session, qint64 previous)> applySession;
    };

    MirtMeetingController(QString code, Deps deps);
    ~MirtMeetingController() override;

    // The build's second half: for a meeting code the first load starts at once.
    void start();

    const QString& code() const { return _code; }

    // Loading and joining
    QCoro::Task<void> load();
    QCoro::Task<void> join(QString passcode);
    QCoro::Task<void> rejoin();
    QCoro::Task<void> onAppResumed();
    void showNotice(const QString& text, bool error = false) { notice(text, error); }
    void noticeOtherMeetingLink();

    // The live meeting
    QCoro::Task<void> leave();
    QCoro::Task<void> endMeeting();
    QCoro::Task<bool> setWantMic(bool on);
    QCoro::Task<bool> setWantCam(bool on);
    QCoro::Task<void> toggleMic();
    QCoro::Task<void> toggleCam();
    QCoro::Task<void> toggleHand();
    QCoro::Task<QList<MirtScreenSource>> screenSources();
    QCoro::Task<void> toggleScreenShare(bool previewSafe, std::optional<QString> sourceId);
    QCoro::Task<bool> setRecording(bool on);
    void pin(const QString& identity);
    QCoro::Task<bool> setRoomTopic(QString topic);
    void noticeTopicLoadFailed();
    void noticeTopicNotAllowed();
    QCoro::Task<void> admit(QString identity);
    QCoro::Task<void> reject(QString identity);
    QCoro::Task<void> remove(QString identity);
    QCoro::Task<void> mute(QString identity);

    // Chat
    void setChatOpen(bool open);
    void setChatDraft(const QString& text);
    void addChatPending(const QList<MirtMeetAttachment>& attachments, bool fromClipboard = false);
    void removeChatPending(const MirtMeetAttachment& attachment);
    QCoro::Task<MirtMeetSendResult> sendChatAll();
    QCoro::Task<MirtMeetSendResult> sendChatPending();
    QCoro::Task<bool> sendChat(QString text);
    QCoro::Task<bool> sendChatFile(MirtMeetAttachment attachment);

    // The session listener and the sign-in listener of the build.
    void onLiveSession(const std::optional<MirtMeetLiveSession>& previous,
                       const std::optional<MirtMeetLiveSession>& next);
    void onAuthChanged(const std::optional<AuthState>& session);

    bool isPollingRoom() const { return _roomPoll.isActive(); }
    bool isRoomPollBusy() const { return _roomPollBusy; }

private:
    void onDispose() override;
    void set(MirtMeetState next);
    void change(const MirtMeetStateChanges& changes);
    void notice(const QString& text, bool error = false);
    bool current(qint64 attempt, const MirtMeetMedia* media = nullptr) const;
    bool inMeeting() const;
    QCoro::Task<std::optional<MirtMeetingPublicInfo>> refreshInfo(std::optional<qint64> gen);

    // Joining (mirt_meeting_controller_join.cpp)
    QCoro::Task<void> checkAdmitted(std::shared_ptr<MirtMeetMedia> media, bool requireSubscribe);
    QCoro::Task<void> enterLive(std::shared_ptr<MirtMeetMedia> media);
    QCoro::Task<void> startLocalMedia(std::shared_ptr<MirtMeetMedia> media);
    void enterMeetingMode();
    void exitMeetingMode();
    QCoro::Task<bool> updateOngoing();
    QString ongoingTitle() const;
    void startRoomPoll();
    void stopRoomPoll();
    QCoro::Task<void> pollRoomInfo();
    static bool networkKind(const std::exception_ptr& error);

    // The live meeting (mirt_meeting_controller_live.cpp)
    void onMedia(const std::shared_ptr<MirtMeetMedia>& media, qint64 attempt, const MirtMeetMediaEvent& event);
    void sync();
    void updateRecording(std::optional<bool> mediaRecording, bool metaRecording);
    QCoro::Task<void> hostCall(QString action, QString identity, QString failTitle);
    QCoro::Task<void> onRemoteDisconnect(MirtMeetDisconnectReason reason);
    QCoro::Task<void> leaveForAuth();
    QCoro::Task<void> teardown(bool reset = true);

    // Chat (mirt_meeting_controller_chat.cpp)
    QCoro::Task<MirtMeetSendResult> sendChatAllSteps(qint64 attempt);
    void enqueueInbox(qint64 attempt, std::function<QCoro::Task<void>()> handler);
    QCoro::Task<void> pumpInbox();
    void onTextReceived(const MirtMeetChatReceived& received);
    QCoro::Task<void> onFileReceived(MirtMeetFileReceived file, qint64 attempt);
    void pushMessage(MirtMeetChatMessage message);
    QString nameOf(const QString& identity) const;
    MirtMeetFileKind fileKind(const QByteArray& bytes, const QString& mime) const;
    QList<MirtMeetChatMessage> releaseChatFiles();
    void discardPendingClipboard();
    void discardIfClipboard(const MirtMeetAttachment& attachment);
    QString nextLocalId();
    QString draft() const;

    QString _code;
    Deps _d;
    MirtClockHandle _clock;
    bool _alive = false;
    std::shared_ptr<MirtMeetMedia> _media;
    Subscription _mediaSub;
    qint64 _attempt = 0;
    MirtMeetNoticeCounter _notices;
    int _localMsgSeq = 0;
    QSet<QString> _lobbyNotified;
    std::optional<qint64> _localHandAt;
    bool _localHandOverride = false;
    const MirtMeetMedia* _handMedia = nullptr;
    std::optional<Subscription> _keepAlive;
    bool _deferredLocalMedia = false;
    MirtTimer _roomPoll;
    bool _roomPollBusy = false;
    qint64 _topicGen = 0;
    QList<MirtMeetAttachment> _clipboardPending;
    std::optional<qint64> _pendingSendAttempt;
    std::optional<qint64> _sendAllAttempt;
    struct InboxItem {
        qint64 attempt = 0;
        std::function<QCoro::Task<void>()> handler;
    };
    QList<InboxItem> _inbox;  // handled strictly in arrival order by one pump
    bool _inboxRunning = false;
    std::optional<qint64> _joinedUserId;
    qint64 _lastSession = 0;
};
