/*
 * Runs a second participant for call tests: a provider container with its own token, preferences
 * and database folder, connected to the development server as another user. The constructor only
 * wires the container; signIn must succeed before the call, message and buzz methods are used.
 * Those methods block by running the event loop until the task ends. Calls send a test tone, and
 * the levels heard from others are collected per stream, so a test can ask who is audible.
 * Platform effects such as ringing are written to a log instead of being carried out.
 */
#include "support/call_peer.h"

#include "core/media/mirt_media_module.h"
#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/network/create_api_client.h"
#include "core/providers/app_providers.h"
#include "core/storage/token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "features/auth/providers/auth_provider.h"
#include "features/call/call_providers.h"
#include "features/call/controller/mirt_call_controller_providers.h"
#include "features/call/media/mirt_audio_engine_gate.h"
#include "features/call/media/room_call_media.h"
#include "features/chat/data/db_files/user_data_cleaner.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "foundation/state/provider_container.h"
#include "platform/preferences/preferences_store.h"
#include "support/await.h"

#include <QtCore/QJsonObject>
#include <QtCore/QUuid>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Starts without a token, so the peer is signed out until signIn hands one over.
class CallPeerTokens final : public TokenStorage {
public:
    QCoro::Task<std::optional<QString>> getToken() override { co_return std::optional<QString>(_token); }
    QCoro::Task<void> saveToken(QString token) override {
        _token = token;
        co_return;
    }
    QCoro::Task<void> deleteToken() override {
        _token.reset();
        co_return;
    }
    QCoro::Task<void> clearAll() override {
        _token.reset();
        co_return;
    }

private:
    std::optional<QString> _token;
};

}  // namespace

// Answers false, as no system call screen was shown. QCoro tasks start at once and this one never
// suspends, so the log entry exists before the call returns; the log therefore keeps the order of
// the calls.
QCoro::Task<bool> CallPeerPlatform::showSystemIncoming() {
    log.append(u"showSystemIncoming"_s);
    co_return false;
}
QCoro::Task<void> CallPeerPlatform::hideSystemIncoming() { co_return; }
// There is never a call accepted before launch, so the peer always starts idle.
QCoro::Task<std::optional<qint64>> CallPeerPlatform::takeLaunchAcceptedCall() { co_return std::nullopt; }
QCoro::Task<void> CallPeerPlatform::setWakeLock(bool on) {
    log.append(on ? u"wake on"_s : u"wake off"_s);
    co_return;
}
QCoro::Task<void> CallPeerPlatform::startRinger() {
    log.append(u"startRinger"_s);
    co_return;
}
QCoro::Task<void> CallPeerPlatform::stopRinger() {
    log.append(u"stopRinger"_s);
    co_return;
}
QCoro::Task<void> CallPeerPlatform::startRingback() {
    log.append(u"startRingback"_s);
    co_return;
}
// The two ways of stopping get different entries: true logs "releaseRingback", false logs
// "stopRingback".
QCoro::Task<void> CallPeerPlatform::stopRingback(bool release) {
    log.append(release ? u"releaseRingback"_s : u"stopRingback"_s);
    co_return;
}
QCoro::Task<void> CallPeerPlatform::showIncomingToast(MirtIncomingCallInfo info) {
    log.append(u"toast "_s + info.title);
    co_return;
}
QCoro::Task<void> CallPeerPlatform::cancelIncomingToast(qint64) { co_return; }
QCoro::Task<void> CallPeerPlatform::dropSystemCall(qint64) { co_return; }
QCoro::Task<void> CallPeerPlatform::endSystemCall() { co_return; }
QCoro::Task<void> CallPeerPlatform::reportCallConnected() {
    log.append(u"connected"_s);
    co_return;
}
// Both permissions are granted at once, so a call never waits for a prompt.
QCoro::Task<bool> CallPeerPlatform::requestMicPermission() { co_return true; }
QCoro::Task<bool> CallPeerPlatform::requestCameraPermission() { co_return true; }
QCoro::Task<void> CallPeerPlatform::requestBluetooth() { co_return; }
// The call id is left out of the entry: speaker true with force false logs "route speaker free".
QCoro::Task<void> CallPeerPlatform::setCallAudioRoute(qint64, bool speaker, bool force) {
    log.append(u"route %1 %2"_s.arg(speaker ? u"speaker"_s : u"earpiece"_s, force ? u"forced"_s : u"free"_s));
    co_return;
}
QCoro::Task<void> CallPeerPlatform::setProximityEnabled(bool on) {
    log.append(on ? u"proximity on"_s : u"proximity off"_s);
    co_return;
}
// The flags are written as digits, so in a call with the screen hidden gives "lock 1 0".
QCoro::Task<void> CallPeerPlatform::setCallLockState(bool inCall, bool callScreenShown) {
    log.append(u"lock %1 %2"_s.arg(int(inCall)).arg(int(callScreenShown)));
    co_return;
}

// Collects all overrides and then builds the container from them. A null clock is only recorded as
// a failure here, but the API client dereferences it later, so a caller must pass one that
// outlives the peer.
CallPeer::CallPeer(Options options) : _options(std::move(options)) {
    EXPECT_TRUE(_options.clock) << "a call peer needs the session's clock";
    std::vector<ProviderOverride> overrides;
    // One token object serves both the storage override and the API client, so a token saved at
    // sign-in is the one the client sends.
    auto tokens = std::make_shared<CallPeerTokens>();
    overrides.push_back(tokenStorageProvider.overrideWithValue(std::shared_ptr<TokenStorage>(tokens)));
    overrides.push_back(preferencesStoreProvider.overrideWithValue(
        std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
    overrides.push_back(mirtAuthSessionEventsOverride());
    MirtClock* clock = _options.clock;
    const QUrl baseUrl = _options.baseUrl;
    // Captures the clock pointer and the address by value rather than the peer itself.
    overrides.push_back(apiClientProvider.overrideWith([tokens, clock, baseUrl](Ref ref) {
        ApiClientSettings s;
        s.baseUrl = baseUrl;
        // No client time-outs: the clock moves only when the test moves it.
        s.connectTimeoutMs = s.sendTimeoutMs = s.receiveTimeoutMs = s.deadlineMs = 0;
        return mirtCreateApiClient(s, tokens, mirtSessionEventsOf(ref.container().handle()), *clock,
                                   ref.disposeToken());
    }));
    const QString dir = _dir.path();
    overrides.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
        [dir](qint64 userId) { return MirtDatabase::forUser(userId, dir); }));
    overrides.push_back(mirtUserDataCleanerProvider.overrideWithValue(
        [dir](qint64 userId) { return MirtDatabase::deleteFilesFor(userId, dir); }));
    overrides.push_back(mirtCallPlatformProvider.overrideWithValue(std::shared_ptr<MirtCallPlatform>(_platform)));
    // toneRooms runs once, while the factory is built, so all media from it share the same tone
    // settings and the same record of heard streams. Each call still gets its own media object and
    // its own audio gate.
    overrides.push_back(mirtCallMediaFactoryProvider.overrideWithValue(MirtCallMediaFactory(
        [rooms = toneRooms()]() -> std::shared_ptr<MirtCallMedia> {
            return std::make_shared<RoomCallMedia>(MirtAudioEngineGate::create(false, {}), rooms);
        })));
    // Must come before the next line, which moves the list into the container; later additions
    // would have no effect.
    addMeetingOverrides(overrides);
    _container = std::make_unique<ProviderContainer>(std::move(overrides));
}

// Listeners go before the container they listen to. The wait for the databases comes last in the
// body, because members such as the database folder are destroyed right after it.
CallPeer::~CallPeer() {
    _meetingWatches.clear();
    _watches.clear();
    _container->dispose();
    await(MirtDatabase::waitAllClosing());
}

// Gets a session from the server, signs in with it and waits until the peer is online. Returns
// false when there is no token, when the auth state does not settle, or when the peer is not
// online within 15 seconds.
bool CallPeer::signIn() {
    auto* clock = _options.clock;
    ApiClient control(ApiClientSettings{_options.baseUrl}, *clock);
    ApiOptions options;
    options.headers.set(u"x-dev-token"_s, _options.controlToken);
    const auto answer =
        await(control.post(u"/_dev/sessions"_s, QJsonValue(QJsonObject{{u"user"_s, _options.user}}), options));
    const auto data = answer.data[u"data"_s];
    // JSON numbers are read as doubles, which hold whole ids exactly up to 2^53; a missing id
    // gives 0.
    _userId = static_cast<qint64>(data[u"userId"_s].toDouble());
    const QString token = data[u"token"_s].toString();
    EXPECT_FALSE(token.isEmpty()) << "no session for " << _options.user.toStdString();
    if (token.isEmpty()) return false;

    auto auth = _container->notifier(authProvider);
    // The provider's first look for a stored token has to be over, so that its result cannot
    // arrive after the sign-in.
    if (!waitUntil([&] { return !_container->read(authProvider).isLoading(); })) return false;
    await(auth->signInWithToken(token));
    // The callbacks do nothing. The listeners are there to keep the connection, the rooms and the
    // call controller in use until the destructor, even when no test is reading them.
    _watches.push_back(_container->listen(mirtConnStateProvider, [](const auto&, const auto&) {}));
    _watches.push_back(_container->listen(mirtRoomsProvider, [](const auto&, const auto&) {}));
    _watches.push_back(_container->listen(mirtCallControllerProvider, [](const auto&, const auto&) {}));
    const bool ready = waitUntil(
        [&] {
            // Being connected is not enough: the room list must have arrived with at least one
            // room, so a user without rooms times out here.
            return _container->read(mirtConnStateProvider).valueOrNull() == MirtConnState::connected &&
                   !_container->read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{}).isEmpty();
        },
        15000);
    EXPECT_TRUE(ready) << _options.user.toStdString() << " did not get online";
    return ready;
}

std::shared_ptr<MirtCallController> CallPeer::controller() {
    return _container->notifier(mirtCallControllerProvider);
}

MirtCallState CallPeer::state() { return controller()->state(); }

// Returns a room maker with its own copy of the sources. The output callback holds the shared
// record rather than the peer, so it does not depend on this object.
std::function<std::unique_ptr<MediaRoom>(const MediaRoomOptions&)> CallPeer::toneRooms() const {
    MirtMediaTestSources sources;
    sources.toneHz = _options.toneHz;
    sources.onOutput = [heard = _heard](const QString& identity, const QString& sid, double dbfs, double hz) {
        auto& h = (*heard)[sid];
        h.identity = identity;
        // Replaces level and pitch with the latest values but carries the count on: a stream with
        // 2 readings has 3 after this line.
        h.tone = CallPeerTone{dbfs, hz, h.tone.readings + 1};
    };
    // Each room reads the sources of the factory copy that made it, which its media keeps.
    return [sources](const MediaRoomOptions& o) {
        const auto* module = mirtMediaModule();
        // A missing media module shows up only when a room is created, not when the peer is built.
        if (!module) throw MirtError(u"media module not loaded"_s);
        return std::unique_ptr<MediaRoom>(module->createRoom(o, &sources));
    };
}

// Rethrows the controller's error, or throws AwaitTimeout after 30 seconds. Joining media takes
// longer than a plain request, hence more than the default 5 seconds.
void CallPeer::startCall(qint64 roomId, MirtCallKind kind) { await(controller()->start(roomId, kind), 30000); }

void CallPeer::answer(qint64 callId, bool audioOnly) { await(controller()->join(callId, audioOnly), 30000); }

void CallPeer::hangUp() { await(controller()->leave(), 15000); }

// Sends through the API directly and returns the server's message id, which buzz and awaitBuzzOn
// take. The new client id per call keeps two messages with equal text apart.
QString CallPeer::say(qint64 roomId, const QString& text) {
    MirtSendBody body;
    body.clientMsgId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    body.text = text;
    const auto api = _container->read(mirtChatApiProvider);
    return await(api->send(roomId, body)).message.id;
}

MirtBuzzView CallPeer::buzz(const QString& messageId, std::optional<QList<qint64>> userIds) {
    const auto repository = _container->read(mirtChatRepositoryProvider);
    return await(repository->startBuzz(messageId, std::move(userIds)));
}

QList<MirtBuzzIncoming> CallPeer::pendingBuzzes() {
    const auto repository = _container->read(mirtChatRepositoryProvider);
    return await(repository->pendingBuzzes());
}

// Asks again on each round until a buzz for this message is pending, and gives nullopt after the
// default 5 seconds. Should several match in one round, the last one is returned. An error from a
// request ends the wait and reaches the caller.
std::optional<MirtBuzzIncoming> CallPeer::awaitBuzzOn(const QString& messageId) {
    std::optional<MirtBuzzIncoming> found;
    waitUntil([&] {
        for (const auto& b : pendingBuzzes()) {
            if (b.buzz.messageId == messageId) found = b;
        }
        return found.has_value();
    });
    return found;
}

// Takes the id of the buzz, not of the message it belongs to.
MirtBuzzView CallPeer::acknowledge(qint64 buzzId, MirtBuzzAckAction action) {
    const auto repository = _container->read(mirtChatRepositoryProvider);
    return await(repository->ackBuzz(buzzId, action));
}

// One identity can have several streams, so the loudest one wins: with -60 and -20 dBFS the result
// is the -20 reading. An identity that was never heard gives the default tone.
CallPeerTone CallPeer::heardFrom(const QString& identity) const {
    CallPeerTone best;
    for (const auto& h : *_heard) {
        if (h.identity == identity && h.tone.dbfs > best.dbfs) best = h.tone;
    }
    return best;
}

// Both limits are strict. For 440 Hz a reading of 452 counts and 455 does not; with a minimum of
// -40 a level of exactly -40 is too quiet. The pitch check keeps another peer's tone or noise from
// counting as this one.
bool CallPeer::hears(const QString& identity, double hz, double minDbfs) const {
    const auto tone = heardFrom(identity);
    return tone.dbfs > minDbfs && std::abs(tone.hz - hz) < 15.0;
}
