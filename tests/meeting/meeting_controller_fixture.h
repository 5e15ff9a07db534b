/*
 * Sets up a whole meeting session for a test and lets the test steer it from outside. The
 * constructor writes a seed, restarts the devserver on it and registers overrides that lead the
 * controller to the doubles held by the fixture; SetUp then signs in and builds a second client
 * for the host. A test usually creates a meeting, opens its controller and joins, at which point
 * the factory makes a scripted media, applies prepare and keeps it in made. From then on the test
 * changes the media's fields, which the controller reads through the getters, and pushes events
 * with send.
 */
#pragma once

// The meeting controller signed in against the devserver, with a scripted meeting media, a call
// platform whose visibility and permissions the test sets, and a meeting platform that records
// what it was asked. Time runs on the fixture's FakeClock.
#include "features/call/call_providers.h"
#include "features/call/platform/mirt_call_platform.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/meeting/controller/mirt_meeting_controller.h"
#include "features/meeting/controller/mirt_meeting_controller_providers.h"
#include "features/meeting/data/mirt_meeting_api.h"
#include "features/meeting/meeting_providers.h"
#include "foundation/async/completer.h"
#include "support/dev_team_page_rig.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

// A meeting media the test scripts: who is in the room, the lobby flags, connect failures and
// gates, and the events it sends.
class ScriptedMeetMedia final : public MirtMeetMedia {
public:
    Stream<MirtMeetMediaEvent> events() const override { return _events.stream(); }
    QCoro::Task<void> connect(QString, QString token) override {
        // Logged before the gate and the failure, so a test can see that a connect was tried even
        // if it hangs or fails.
        log.append(u"connect"_s);
        lastToken = token;
        // The gate is looked at once, when the call comes in, so it has to be in place before the
        // connect starts.
        if (connectGate) {
            auto waiting = connectGate->future();
            co_await waiting;
        }
        // Comes after the gate, so a test can hold the connect, set a failure and then let it go.
        // In that case connected stays false and nobody is added.
        if (connectFailure) std::rethrow_exception(connectFailure);
        connected = true;
        // The local person goes to the front, ahead of any people the test has already put in the
        // room.
        if (localOnConnect) participants.prepend(*localOnConnect);
    }
    QCoro::Task<void> disconnect() override {
        log.append(u"disconnect"_s);
        connected = false;
        // Empties the room but keeps log, sentTexts and sentFiles, so they can still be checked
        // after leaving.
        participants.clear();
        co_return;
    }
    QCoro::Task<void> setMicEnabled(bool on) override {
        log.append(on ? u"mic on"_s : u"mic off"_s);
        // Thrown before mic is changed, so the old state stays while the log shows the attempt.
        if (micFails) throw MirtError(u"no microphone"_s);
        mic = on;
        co_return;
    }
    QCoro::Task<void> setCameraEnabled(bool on) override {
        log.append(on ? u"camera on"_s : u"camera off"_s);
        cam = on;
        co_return;
    }
    // Only notes the request. screenOn keeps answering false, so a share is to be checked through
    // the log.
    QCoro::Task<void> setScreenShareEnabled(bool on, bool, std::optional<QString>) override {
        log.append(on ? u"share on"_s : u"share off"_s);
        co_return;
    }
    QCoro::Task<QList<MirtScreenSource>> screenSources() override { co_return QList<MirtScreenSource>{}; }
    QCoro::Task<void> setSpeakerPreferred() override { co_return; }
    QList<MirtMeetParticipant> snapshot() const override { return participants; }
    bool micOn() const override { return mic; }
    bool camOn() const override { return cam; }
    bool screenOn() const override { return false; }
    bool screenPreviewSafe() const override { return false; }
    std::optional<bool> localCanSubscribe() const override { return canSubscribe; }
    bool localLobbyAttr() const override { return lobbyAttr; }
    std::optional<QString> roomMetadata() const override { return metadata; }
    std::optional<bool> isRecording() const override { return recording; }
    QCoro::Task<MirtMeetSent> sendChat(QString text) override {
        // Sending depends on a finished connect, as with a real room. Being thrown in a coroutine,
        // the error reaches the caller at the co_await.
        if (!connected) throw MirtMediaUnavailable(u"尚未連上會議"_s);
        if (textGate) {
            auto waiting = textGate->future();
            co_await waiting;
        }
        // Noted after the gate, so the list does not show a text that is still held back.
        sentTexts.append(text);
        // The braces are evaluated from left to right, so the id uses the raised clock: the first
        // message gets the time 1700000000001 and the id m1700000000001. With chatIds off the id
        // is empty.
        co_return MirtMeetSent{++clockMs, chatIds ? u"m%1"_s.arg(clockMs) : QString()};
    }
    QCoro::Task<MirtMeetSent> sendChatFile(QByteArray bytes, QString mime, QString name) override {
        if (!connected) throw MirtMediaUnavailable(u"尚未連上會議"_s);
        if (fileGate) {
            auto waiting = fileGate->future();
            co_await waiting;
        }
        // Name, byte count and type joined by colons, for example "shot.png:20:" when the type is
        // empty.
        sentFiles.append(name + u':' + QString::number(bytes.size()) + u':' + mime);
        // A file gets no id even if chatIds is on, which leaves the controller to make one. Texts
        // and files share the clock, so their times keep rising across both.
        co_return MirtMeetSent{++clockMs, QString()};
    }

    // Passes an event to whoever listens to events(). It does not touch the fields, so a test that
    // announces a change has to edit participants or the flags first.
    void send(const MirtMeetMediaEvent& event) { _events.add(event); }

    QStringList log;
    QString lastToken;
    // An empty gate lets calls straight through. Emplace it to hold the next call and complete it
    // to let that call go on.
    std::optional<Completer<void>> connectGate;
    std::optional<Completer<void>> fileGate;
    std::optional<Completer<void>> textGate;
    std::exception_ptr connectFailure;
    bool connected = false;
    bool mic = false;
    bool cam = false;
    bool micFails = false;
    bool chatIds = true;
    std::optional<MirtMeetParticipant> localOnConnect;
    QList<MirtMeetParticipant> participants;
    // Three states: true and false are the room's answer, and an empty value means it is not
    // known. It starts as true, so a plain join is not held in the lobby by this flag.
    std::optional<bool> canSubscribe = true;
    bool lobbyAttr = false;
    std::optional<QString> metadata;
    std::optional<bool> recording;
    QStringList sentTexts;
    QStringList sentFiles;
    qint64 clockMs = 1'700'000'000'000;

private:
    StreamController<MirtMeetMediaEvent> _events;
};

// Visibility and permissions as the test sets them; everything else does nothing.
class MeetTestCallPlatform final : public MirtCallPlatform {
public:
    // Read at each call, so a test may hide the app or take a permission away in the middle of a
    // meeting.
    bool visible = true;
    bool micAllowed = true;
    bool camAllowed = true;
    QCoro::Task<bool> showSystemIncoming() override { co_return false; }
    QCoro::Task<void> hideSystemIncoming() override { co_return; }
    QCoro::Task<std::optional<qint64>> takeLaunchAcceptedCall() override { co_return std::nullopt; }
    // Nothing in this class adds to the stream, so a listener hears no system call actions.
    Stream<MirtCallkitAction> actions() const override { return _actions.stream(); }
    bool appVisible() const override { return visible; }
    QCoro::Task<void> setWakeLock(bool) override { co_return; }
    QCoro::Task<void> startRinger() override { co_return; }
    QCoro::Task<void> stopRinger() override { co_return; }
    QCoro::Task<void> startRingback() override { co_return; }
    QCoro::Task<void> stopRingback(bool) override { co_return; }
    QCoro::Task<void> showIncomingToast(MirtIncomingCallInfo) override { co_return; }
    QCoro::Task<void> cancelIncomingToast(qint64) override { co_return; }
    QCoro::Task<void> dropSystemCall(qint64) override { co_return; }
    QCoro::Task<void> endSystemCall() override { co_return; }
    QCoro::Task<void> reportCallConnected() override { co_return; }
    QCoro::Task<bool> requestMicPermission() override { co_return micAllowed; }
    QCoro::Task<bool> requestCameraPermission() override { co_return camAllowed; }
    QCoro::Task<void> requestBluetooth() override { co_return; }
    QCoro::Task<void> setCallAudioRoute(qint64, bool, bool) override { co_return; }
    QCoro::Task<void> setProximityEnabled(bool) override { co_return; }
    QCoro::Task<void> setCallLockState(bool, bool) override { co_return; }

private:
    StreamController<MirtCallkitAction> _actions;
};

class MeetTestPlatform final : public MirtMeetPlatform {
public:
    // Holds the calls in the order they came, so a test can check that the wake lock and the
    // ongoing notice are taken and given back in turn.
    QStringList log;
    bool shareSupported = false;
    QCoro::Task<void> setWakeLock(bool on) override {
        log.append(on ? u"wake on"_s : u"wake off"_s);
        co_return;
    }
    // Reports success and notes just the title; the two flags are not recorded.
    QCoro::Task<bool> startOngoing(bool, bool, QString title) override {
        log.append(u"ongoing "_s + title);
        co_return true;
    }
    QCoro::Task<void> stopOngoing() override {
        log.append(u"ongoing off"_s);
        co_return;
    }
    QCoro::Task<bool> requestScreenCapture() override {
        log.append(u"capture"_s);
        co_return true;
    }
    bool screenShareSupported() const override { return shareSupported; }
};

// Records the pasted pictures it was asked to discard.
class MeetTestAttachments final : public MirtAttachmentSource {
public:
    // Paths in the order of the requests. The files themselves are left on disk, so a test checks
    // this list and not the folder.
    QStringList discarded;
    // The pickers come back empty, as if the user had cancelled. Tests hand their attachments to
    // the controller directly.
    QCoro::Task<QList<ChatLocalAttachment>> pickImages() override { co_return QList<ChatLocalAttachment>{}; }
    QCoro::Task<std::optional<ChatLocalAttachment>> takePhoto() override { co_return std::nullopt; }
    QCoro::Task<QList<ChatLocalAttachment>> pickFiles() override { co_return QList<ChatLocalAttachment>{}; }
    QCoro::Task<std::optional<ChatLocalAttachment>> clipboardImage() override { co_return std::nullopt; }
    QCoro::Task<void> discardClipboardImage(ChatLocalAttachment a) override {
        discarded.append(a.path);
        co_return;
    }
};

class MeetingControllerFixture : public DevTeamPageRig {
protected:
    // Runs before SetUp, so the seeded server and all the overrides are in place by the time the
    // rig sets itself up and a user signs in.
    MeetingControllerFixture() {
        // The team, with a meet room of ana's that ben may use.
        QFile team(QStringLiteral(VELKIN_DEVSERVER_TEAM));
        team.open(QIODevice::ReadOnly);
        QJsonObject seed = QJsonDocument::fromJson(team.readAll()).object();
        // Added to the team read from the file; insert would replace a meetings entry that is
        // already there.
        seed.insert(u"meetings"_s, QJsonArray{QJsonObject{{u"code"_s, kRoomCode},
                                                          {u"title"_s, u"小會議室"_s},
                                                          {u"host"_s, u"ana"_s},
                                                          {u"kind"_s, u"room"_s},
                                                          {u"invite"_s, QJsonArray{u"ben"_s}},
                                                          {u"currentTitle"_s, u"週報"_s}}});
        const QString seedPath = files.filePath(u"seed.json"_s);
        QFile out(seedPath);
        out.open(QIODevice::WriteOnly);
        out.write(QJsonDocument(seed).toJson());
        out.close();
        DevServerOptions options;
        options.seedPath = seedPath;
        // The server runs on the test's own clock, so moving the fake time moves both sides
        // together and tokens made from it agree.
        options.clock = &clock;
        // Ends the rig's first server before the new one is constructed. Assigning straight away
        // would build the second while the first was still alive.
        dev.reset();
        dev = std::make_unique<DevServer>(options);
        dev->start();

        // These overrides return the fixture's own doubles, the same objects the test holds, so a
        // flag set there is seen by the controller.
        extraOverrides.push_back(mirtCallPlatformProvider.overrideWith(
            [this](Ref) -> std::shared_ptr<MirtCallPlatform> { return callPlatform; }));
        extraOverrides.push_back(mirtMeetPlatformProvider.overrideWith(
            [this](Ref) -> std::shared_ptr<MirtMeetPlatform> { return meetPlatform; }));
        extraOverrides.push_back(mirtAttachmentSourceProvider.overrideWith(
            [this](Ref) -> std::shared_ptr<MirtAttachmentSource> { return attachments; }));
        // Puts the store inside the temporary folder files, which is what lets a test compare the
        // path of a stored copy with that root.
        extraOverrides.push_back(mirtMeetFileStoreProvider.overrideWith([this](Ref) {
            const QString root = files.path();
            return std::make_shared<MirtMeetFileStore>([root]() -> QCoro::Task<QString> { co_return root; });
        }));
        // The inner function reads callBusy each time it is asked, not once when the provider is
        // built, so a test can start or end a call midway.
        extraOverrides.push_back(mirtMeetCallBusyProvider.overrideWith(
            [this](Ref) { return std::function<bool()>([this] { return callBusy; }); }));
        // Makes a new media on each request, so a rejoin works with a fresh one and the earlier
        // one stays in made for checking.
        extraOverrides.push_back(mirtMeetMediaFactoryProvider.overrideWith([this](Ref) -> MirtMeetMediaFactory {
            return [this]() -> std::shared_ptr<MirtMeetMedia> {
                // Thrown by the factory itself, before any media exists, so made does not grow.
                // This is a different failure from connectFailure, which needs a media.
                if (mediaFails) throw MirtError(u"no media"_s);
                auto media = std::make_shared<ScriptedMeetMedia>();
                // Applied before the media is handed out, so gates, failures and people are set by
                // the time connect is called.
                if (prepare) prepare(*media);
                made.push_back(media);
                return media;
            };
        }));
    }
    void SetUp() override {
        // The rig comes first: the sign-in and the host's client both need the server and the
        // clock it works with.
        DevTeamPageRig::SetUp();
        // Reads signInUser here, so a test class that wants another user has to set it earlier, in
        // its constructor.
        repo = signInAs(signInUser);
        ApiClientSettings settings{dev->baseUrl()};
        // Signed as ana whoever signInUser is, so a test signed in as somebody else can still
        // create meetings hosted by her.
        settings.defaultHeaders.set(u"Authorization"_s,
                                    u"Bearer "_s + devserver_e2e::sessionToken(*dev, clock, u"ana"_s));
        hostApi = std::make_shared<MirtMeetingApi>(std::make_shared<ApiClient>(settings, clock));
    }
    void TearDown() override {
        // Lets go of the scripted media before the rig is taken down.
        made.clear();
        DevTeamPageRig::TearDown();
    }

    static inline const QString kRoomCode = QStringLiteral("teamroom01");

    // A meeting ana hosts; bound to the Team room (ana, ben, cleo) unless told otherwise.
    QString createMeeting(bool lobby = false, const QString& passcode = {}, std::optional<qint64> room = 10,
                          bool guests = true) {
        MirtMeetingBody body;
        body.title = u"週會"_s;
        body.roomId = room;
        // Set even when room is empty, so the request says plainly that the meeting has no room
        // instead of leaving the field out.
        body.hasRoomId = true;
        body.allowGuest = guests;
        body.lobby = lobby;
        // An empty passcode is not passed on as an empty string; the field stays unset.
        if (!passcode.isEmpty()) body.passcode = passcode;
        return await(hostApi->create(body)).code;
    }
    // Watches the controller of code as its page would.
    std::shared_ptr<MirtMeetingController> open(const QString& code) {
        // The subscription is stored in watches and so outlives this function. Without it, nothing
        // here would be watching the controller while the test works with it.
        watches.push_back(container->listen(mirtMeetingControllerProvider(code), [](const auto&, const auto&) {}));
        return container->notifier(mirtMeetingControllerProvider(code));
    }
    std::shared_ptr<MirtMeetingController> openLoaded(const QString& code) {
        auto c = open(code);
        // Waits until the first load is over, whatever phase follows. On a timeout the test is
        // marked as failed but the controller is still returned.
        EXPECT_TRUE(waitUntil([&] { return c->state().phase != MirtMeetPhase::loading; }));
        return c;
    }
    // The newest media, or null before the first one is made, so call it only after a join has got
    // that far.
    std::shared_ptr<ScriptedMeetMedia> media() { return made.empty() ? nullptr : made.back(); }
    static MirtMeetParticipant person(const QString& identity, const QString& name, bool local = false,
                                      bool lobby = false) {
        MirtMeetParticipant p;
        p.identity = identity;
        p.name = name;
        p.isLocal = local;
        p.inLobby = lobby;
        return p;
    }
    // The requests the devserver received whose path contains part, oldest first.
    QJsonArray requestsTo(const QString& part) {
        // Uses a client of its own without a login; the control token in the header is what opens
        // this endpoint.
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        const auto answer = await(client.get(u"/_dev/requests"_s, options));
        QJsonArray out;
        for (const auto& e : answer.data[u"data"_s].toArray()) {
            // A plain substring test, so a short part such as "/join" matches the joins of all
            // meetings. Include the code to narrow it down.
            if (e[u"path"_s].toString().contains(part)) out.append(e);
        }
        return out;
    }
    // A status or delay of 0 is left out of the body. So fault(path, 0, 500) asks only for a delay
    // of 500 ms, and fault(path, 503) only for the status.
    void fault(const QString& path, int status, qint64 delayMs = 0) {
        QJsonObject body{{u"path"_s, path}};
        if (status) body.insert(u"status"_s, status);
        if (delayMs) body.insert(u"delayMs"_s, delayMs);
        control(u"/_dev/faults"_s, body);
    }
    // Returns false on a timeout and does not fail the test itself, so the caller has to check the
    // result.
    bool waitPhase(const std::shared_ptr<MirtMeetingController>& c, MirtMeetPhase phase) {
        return waitUntil([&] { return c->state().phase == phase; });
    }
    bool waitNotice(const std::shared_ptr<MirtMeetingController>& c, const QString& text) {
        // Checks that a notice exists before reading it, as there may be none yet. The text has to
        // match in full.
        return waitUntil([&] { return c->state().notice && c->state().notice->text == text; });
    }

    std::shared_ptr<MeetTestCallPlatform> callPlatform = std::make_shared<MeetTestCallPlatform>();
    std::shared_ptr<MeetTestPlatform> meetPlatform = std::make_shared<MeetTestPlatform>();
    std::shared_ptr<MeetTestAttachments> attachments = std::make_shared<MeetTestAttachments>();
    // Holds both the seed file and the stored chat files, so a test that lists this folder will
    // also find seed.json.
    QTemporaryDir files;
    bool callBusy = false;
    bool mediaFails = false;
    // May be empty. It stays set and is applied again to each later media, including the one made
    // after a rejoin.
    std::function<void(ScriptedMeetMedia&)> prepare;
    // Oldest first. Sharing ownership keeps a media alive for checks after the controller has
    // dropped it.
    std::vector<std::shared_ptr<ScriptedMeetMedia>> made;
    std::shared_ptr<MirtChatRepository> repo;
    std::shared_ptr<MirtMeetingApi> hostApi;  // ana's, apart from the signed-in session
    QString signInUser = QStringLiteral("ana");
};
