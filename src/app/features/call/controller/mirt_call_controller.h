#pragma once

// The one owner of what this client knows about calls: the call it is in, the offer ringing
// here, every room's live call, the pending switch, the lost call and the notices. Built by
// mirtCallControllerProvider; a rebuild (sign-in, sign-out, new client or platform) disposes the
// old build first, which leaves a current call on the server and stops every tone. Work is
// split by job: signalling and ringing (mirt_call_controller.cpp), joining and media
// (mirt_call_controller_join.cpp), devices and platform syncs (mirt_call_controller_devices.cpp).
// What the call views call is virtual, so that their tests can script a controller.

#include "features/call/controller/mirt_call_memory.h"
#include "features/call/controller/mirt_call_state.h"
#include "features/call/platform/mirt_call_platform.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_user.h"
#include "foundation/async/subscription.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/state_notifier.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QSet>

#include <functional>
#include <memory>
#include <optional>

class MirtCallApi;
class MirtServerMessage;

class MirtCallController : public StateNotifier<MirtCallState>,
                                 public std::enable_shared_from_this<MirtCallController> {
public:
    // What the build hands in; every function is read at the moment of use.
    struct Deps {
        std::shared_ptr<MirtCallApi> api;
        std::shared_ptr<MirtCallPlatform> platform;
        std::function<std::shared_ptr<MirtCallMedia>()> mediaFactory;
        MirtClock* clock = nullptr;  // timers
        std::function<QDateTime()> now;
        std::function<QCoro::Task<std::optional<MirtRoomView>>(qint64)> roomLookup;
        std::function<std::optional<qint64>()> focusedRoom;
        std::function<bool()> enabled;
        std::function<std::optional<MirtUserView>()> me;
        std::function<QSet<qint64>()> blocked;
        std::function<bool()> meetingActive;
        std::shared_ptr<MirtCallMemory> memory;
    };

    explicit MirtCallController(Deps deps);
    ~MirtCallController() override;

    // The build's second half: subscriptions and the launch-accepted call (needs shared_from_this).
    void start(std::optional<Stream<MirtServerMessage>> serverEvents);

    // Room of a call being started, until connected (the call buttons' dialling mark).
    virtual std::optional<qint64> startingRoomId() const { return _startingRoomId; }

    // Signalling and ringing
    virtual QCoro::Task<void> refreshActive(qint64 roomId);
    void handleCall(MirtCallView call, bool synthetic = false);
    // Fails when the decline request fails; the id stays declined.
    virtual QCoro::Task<void> decline(qint64 callId);
    virtual QCoro::Task<void> leave();

    // Joining and switching; both fail with the attempt's failure.
    virtual QCoro::Task<void> start(qint64 roomId, MirtCallKind kind);
    virtual QCoro::Task<void> join(qint64 callId, bool audioOnly = false, bool fromSystemUi = false);
    virtual QCoro::Task<void> confirmSwitch();
    virtual void cancelSwitch();
    virtual QCoro::Task<void> rejoinLost();
    virtual void dismissLost();

    // Devices
    virtual QCoro::Task<void> toggleMic();
    virtual QCoro::Task<void> toggleCam();
    virtual QCoro::Task<void> flipCamera();
    // Fails when the media fails.
    virtual QCoro::Task<void> toggleSpeaker();
    virtual QCoro::Task<void> selectAudioOutput(MirtAudioOutput output);
    virtual QCoro::Task<void> refreshAudioOutputs();
    virtual void minimize();
    virtual void expand();

private:
    struct JoinAttempt {
        std::exception_ptr reported;  // already reported or logged by the attempt itself
    };
    using Request = std::function<QCoro::Task<MirtCallJoinRes>()>;

    void onDispose() override;
    void set(MirtCallState next);
    void notice(const QString& text, bool error = false);
    std::optional<qint64> authUid() const;
    bool busy() const;

    // Signalling (mirt_call_controller.cpp)
    void onServer(const MirtServerMessage& message);
    void refreshAll();
    void applyCall(const MirtCallView& call);
    void showIncoming(MirtCallView call);
    QCoro::Task<void> showIncomingTask(MirtCallView call);
    void clearIncoming();
    QCoro::Task<void> sendDecline(qint64 callId);
    QCoro::Task<void> endCurrent();
    QCoro::Task<void> teardown();
    void onSystemAction(const MirtCallkitAction& action);
    QCoro::Task<void> tryJoin(qint64 callId);
    QCoro::Task<void> declineFromSystem(qint64 callId);
    void disposeAll();
    void noteEnded(qint64 callId);

    // Joining (mirt_call_controller_join.cpp)
    QCoro::Task<void> reportJoinFailure(QString reason, std::shared_ptr<JoinAttempt> attempt,
                                        QCoro::Task<void> action);
    QCoro::Task<void> startTask(std::shared_ptr<JoinAttempt> attempt, qint64 roomId, MirtCallKind kind);
    QCoro::Task<void> joinTask(std::shared_ptr<JoinAttempt> attempt, qint64 callId, bool audioOnly,
                               bool fromSystemUi);
    bool blockedByMeeting(std::optional<qint64> callId, std::optional<qint64> systemCallId);
    std::optional<qint64> roomOfCall(qint64 callId) const;
    std::optional<MirtCallKind> kindOfCall(qint64 callId) const;
    void bumpAction(std::optional<qint64> roomId);
    QCoro::Task<void> connectWith(std::shared_ptr<JoinAttempt> attempt, Request request, bool audioOnly,
                                  std::optional<MirtCallKind> kind, std::optional<qint64> joinId,
                                  std::optional<qint64> roomId, bool fromSystemUi);
    QCoro::Task<bool> enableMedia(std::shared_ptr<MirtCallMedia> media, qint64 a,
                                  std::optional<QCoro::Task<bool>>* camera, bool micGranted, bool video);
    void bindMedia(const std::shared_ptr<MirtCallMedia>& media, qint64 a);
    void onMediaEvent(const std::shared_ptr<MirtCallMedia>& media, qint64 a, const MirtMediaEvent& event);
    void clearPeerLeft();
    bool callGone(const MirtCallView& call) const;
    QCoro::Task<void> abortGone(MirtCallView call, std::optional<qint64> joinId);
    QCoro::Task<void> checkLost(MirtCallView call, bool audioOnly);
    void clearLost();
    void replacePending(std::optional<MirtCallPendingSwitch> next);
    void dropSystemPending(const MirtCallSwitchJoin& join);
    void clearPendingCall(qint64 callId);
    void postLeave(qint64 callId);
    bool live(qint64 a, const MirtCallMedia* media = nullptr) const;
    static bool networkKind(const std::exception_ptr& error);
    static void logCanceledAttempt(const QString& step, const std::exception_ptr& error);

    // Devices and syncs (mirt_call_controller_devices.cpp)
    void sync();
    QCoro::Task<void> toggleDevice(bool camera);
    static QString mediaErrorText(const std::exception_ptr& error);
    void applyCallAudioRoute(qint64 callId, bool speaker, bool force);
    bool joinedWithVideo() const;
    void syncRingback();
    void syncEngineHold();
    void syncProximity(bool wish);
    void syncLockState(bool busy, bool screenShown);
    void applyLockState();

    Deps _d;
    std::shared_ptr<MirtCallMemory> _m;
    MirtClockHandle _clock;
    MirtCallState _last;
    bool _alive = false;
    std::shared_ptr<MirtCallMedia> _media;
    Subscription _mediaSub;
    Subscription _serverSub;
    Subscription _actionSub;
    MirtTimer _ringTimer;
    MirtTimer _peerLeftTimer;
    std::optional<qint64> _joiningCallId;
    std::optional<qint64> _startingRoomId;
    std::optional<qint64> _systemCallId;
};
