#pragma once

// A headless peer for the call, buzz and meeting tests: a signed-in session of the app in a
// container of its own (a seeded user, signed in through the devserver's /_dev/sessions), whose
// call controller starts, answers and leaves calls over the real media room. Its microphone is a
// test tone and what it hears is measured per remote participant. Its call platform records
// every call by name instead of ringing.
#include "features/buzz/models/mirt_buzz_incoming.h"
#include "features/call/controller/mirt_call_controller.h"
#include "features/call/platform/mirt_call_platform.h"
#include "features/meeting/logic/live/mirt_meet_state.h"
#include "foundation/stream/stream.h"

#include <QtCore/QHash>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class MediaRoom;
class MirtClock;
class MirtMeetingController;
class ProviderContainer;
class ProviderOverride;
struct MediaRoomOptions;

// Records every platform call by name ("startRinger", "toast <title>", "lock 1 1"…); allows every
// permission and shows no system screen.
class CallPeerPlatform final : public MirtCallPlatform {
public:
    QStringList log;
    bool visible = true;

    int count(const QString& entry) const { return static_cast<int>(log.count(entry)); }
    QCoro::Task<bool> showSystemIncoming() override;
    QCoro::Task<void> hideSystemIncoming() override;
    QCoro::Task<std::optional<qint64>> takeLaunchAcceptedCall() override;
    Stream<MirtCallkitAction> actions() const override { return _actions.stream(); }
    bool appVisible() const override { return visible; }
    QCoro::Task<void> setWakeLock(bool on) override;
    QCoro::Task<void> startRinger() override;
    QCoro::Task<void> stopRinger() override;
    QCoro::Task<void> startRingback() override;
    QCoro::Task<void> stopRingback(bool release) override;
    QCoro::Task<void> showIncomingToast(MirtIncomingCallInfo info) override;
    QCoro::Task<void> cancelIncomingToast(qint64 callId) override;
    QCoro::Task<void> dropSystemCall(qint64 callId) override;
    QCoro::Task<void> endSystemCall() override;
    QCoro::Task<void> reportCallConnected() override;
    QCoro::Task<bool> requestMicPermission() override;
    QCoro::Task<bool> requestCameraPermission() override;
    QCoro::Task<void> requestBluetooth() override;
    QCoro::Task<void> setCallAudioRoute(qint64 callId, bool speaker, bool force) override;
    QCoro::Task<void> setProximityEnabled(bool on) override;
    QCoro::Task<void> setCallLockState(bool inCall, bool callScreenShown) override;

private:
    StreamController<MirtCallkitAction> _actions;
};

// The latest level and dominant frequency of one received audio track.
struct CallPeerTone {
    double dbfs = -120.0;
    double hz = 0.0;
    int readings = 0;
};

class CallPeer {
public:
    struct Options {
        QUrl baseUrl;          // the devserver
        QString controlToken;  // its x-dev-token
        QString user;          // a handle of the seed
        MirtClock* clock = nullptr;  // the clock the session's timers run on
        double toneHz = 440.0;       // what its microphone plays
    };

    explicit CallPeer(Options options);
    ~CallPeer();
    CallPeer(const CallPeer&) = delete;
    CallPeer& operator=(const CallPeer&) = delete;

    // Signed in with the socket connected and the rooms stored; false (with a test failure) when
    // that did not happen.
    bool signIn();
    qint64 userId() const { return _userId; }
    // The participant identity the media room gives this user.
    QString identity() const { return QStringLiteral("u:%1").arg(_userId); }

    std::shared_ptr<MirtCallController> controller();
    MirtCallState state();
    CallPeerPlatform& platform() { return *_platform; }
    ProviderContainer& container() { return *_container; }

    // Through the controller, awaited; they fail as the controller's operations do.
    void startCall(qint64 roomId, MirtCallKind kind = MirtCallKind::voice);
    void answer(qint64 callId, bool audioOnly = false);
    void hangUp();

    // Meetings (call_peer_meeting.cpp), over the same tone and meter. The controller of a code
    // is watched as its page would watch it; joinMeeting loads, joins and returns once the join
    // has settled (lobby, live, or refused with the state's errorText).
    std::shared_ptr<MirtMeetingController> meeting(const QString& code);
    MirtMeetState meetState(const QString& code);
    MirtMeetPhase meetPhase(const QString& code) { return meetState(code).phase; }
    void joinMeeting(const QString& code, const QString& passcode = {});
    void toggleHand(const QString& code);
    bool sendMeetChat(const QString& code, const QString& text);
    // Written to a file of the peer's own, then sent as a picked attachment.
    bool sendMeetFile(const QString& code, const QByteArray& bytes, const QString& name,
                      const QString& mime = QStringLiteral("application/octet-stream"));
    void leaveMeeting(const QString& code);

    // Buzzes, through its chat repository, awaited; they fail as the server refuses them. say posts
    // a text and gives the message's server id.
    QString say(qint64 roomId, const QString& text);
    MirtBuzzView buzz(const QString& messageId, std::optional<QList<qint64>> userIds = std::nullopt);
    QList<MirtBuzzIncoming> pendingBuzzes();
    // The pending buzz on that message, once the server lists it for this user (none on time-out).
    std::optional<MirtBuzzIncoming> awaitBuzzOn(const QString& messageId);
    MirtBuzzView acknowledge(qint64 buzzId, MirtBuzzAckAction action = MirtBuzzAckAction::ack);

    // The strongest current reading among the tracks of that participant.
    CallPeerTone heardFrom(const QString& identity) const;
    // Hears identity's tone at hz (within 15 Hz) above minDbfs.
    bool hears(const QString& identity, double hz, double minDbfs = -30.0) const;

private:
    void addMeetingOverrides(std::vector<ProviderOverride>& overrides);
    // Rooms of the media module with the peer's tone as microphone and its meter as output, for
    // the call's media and the meeting's alike.
    std::function<std::unique_ptr<MediaRoom>(const MediaRoomOptions&)> toneRooms() const;

    struct Heard {
        QString identity;
        CallPeerTone tone;
    };

    Options _options;
    QTemporaryDir _dir;
    std::shared_ptr<CallPeerPlatform> _platform = std::make_shared<CallPeerPlatform>();
    std::shared_ptr<QHash<QString, Heard>> _heard = std::make_shared<QHash<QString, Heard>>();
    std::unique_ptr<ProviderContainer> _container;
    std::vector<Subscription> _watches;
    std::map<QString, Subscription> _meetingWatches;
    qint64 _userId = 0;
};
