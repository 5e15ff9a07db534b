// The recording audio controller on a fake player, downloading from a local server with held
// replies: one download per recording, the newest start, overtaken and closed downloads, the
// failure notices, and player events while loaded.
#include "core/network/api_client.h"
#include "features/meeting/data/mirt_meeting_api.h"
#include "features/meeting/list/mirt_meetings_controller.h"
#include "features/meeting/recordings/mirt_rec_audio_controller.h"
#include "features/meeting/recordings/mirt_recordings_controller.h"
#include "foundation/async/spawn.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/provider_container.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;

namespace {

// The tests call a recording audio controller and compare three records of what it did: the
// requests at a local server, the files in a temporary folder, and the calls logged by its player.
// The player plays nothing; it writes to a log shared with the test, and the test reports playing,
// position, duration or completion through that log's streams. playAt leads from download to file
// to player, and holding the server's reply stops it at the first step, so a test can tap again,
// switch or close meanwhile. The subscription taken in SetUp keeps the controller alive until a
// test or TearDown drops it.
const QString kAudioCode = u"abcdefghij"_s;
const QString kAudioBase = u"/api/mirt/meetings/abcdefghij/recordings"_s;

// arg() binds to the literal alone, before the +, so audioPath(2) ends in /recordings/2/audio.
QString audioPath(qint64 id) { return kAudioBase + u"/%1/audio"_s.arg(id); }

// The content is not real audio, which is enough because the player here does not read the file.
// The name rec.ogg does not show up on disk: the tests expect names made from the meeting code and
// the recording id.
TestReply oggReply() {
    TestReply reply;
    reply.body = QByteArray("OggS") + QByteArray(64, 'x');
    reply.headers = {{"content-type", "audio/ogg"}, {"content-disposition", "attachment; filename=\"rec.ogg\""}};
    return reply;
}

// What the controller asked of its players, and handles for the test to speak for the player.
struct FakeRecLog {
    // In the order they came, as the tests compare whole lists. A test clears it to look at one
    // step alone.
    QStringList calls;
    // Raised by the factory, not by the player, so it counts how often the controller asked for a
    // new one.
    int made = 0;
    // Makes play() throw after it was logged.
    bool failPlay = false;
    // The streams live here and not in the player, so a test can add an event even when no player
    // was made. The tests read the state right after add(), with no wait between.
    StreamController<milliseconds> position;
    StreamController<milliseconds> duration;
    StreamController<bool> playing;
    StreamController<bool> completed;
};

// Its methods finish without waiting, so the order of the log is the order of the controller's
// calls. The log is shared and outlives the player, which is how "dispose" can still be read after
// the player is gone.
class FakeRecPlayer final : public MirtRecPlayer {
public:
    explicit FakeRecPlayer(std::shared_ptr<FakeRecLog> log) : _log(std::move(log)) {}
    QCoro::Task<void> setFile(QString path) override {
        // Just the file name, since the temporary folder differs from run to run.
        _log->calls << u"setFile "_s + QFileInfo(path).fileName();
        co_return;
    }
    QCoro::Task<void> play() override {
        _log->calls << u"play"_s;
        if (_log->failPlay) throw MirtError(u"no device"_s);
        co_return;
    }
    QCoro::Task<void> pause() override {
        _log->calls << u"pause"_s;
        co_return;
    }
    QCoro::Task<void> stop() override {
        _log->calls << u"stop"_s;
        co_return;
    }
    QCoro::Task<void> seek(milliseconds position) override {
        _log->calls << u"seek %1"_s.arg(position.count());
        co_return;
    }
    void dispose() override { _log->calls << u"dispose"_s; }
    Stream<milliseconds> position() const override { return _log->position.stream(); }
    Stream<milliseconds> duration() const override { return _log->duration.stream(); }
    Stream<bool> playing() const override { return _log->playing.stream(); }
    Stream<bool> completed() const override { return _log->completed.stream(); }

private:
    std::shared_ptr<FakeRecLog> _log;
};

// Runs a call to its end without waiting for it; done turns true then.
template <class Fn>
std::shared_ptr<bool> startCall(Fn fn) {
    // Shared between the coroutine and the caller. If the call throws, it stays false and the
    // caller's wait runs out.
    auto done = std::make_shared<bool>(false);
    // fn is handed over as a parameter so that the coroutine's frame keeps it, and with it what it
    // captured, until the call has ended.
    mirtSpawn([](Fn fn, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        auto task = fn();
        co_await std::move(task);
        *done = true;
    }(std::move(fn), done));
    return done;
}

class RecAudioControllerTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without its folder.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        client = std::make_shared<ApiClient>(ApiClientSettings{server.url()}, clock);
        // The overrides below capture copies of the folder and the log rather than the fixture.
        const QString folder = dir.path();
        auto log = this->log;
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            mirtMeetingApiProvider.overrideWithValue(std::make_shared<MirtMeetingApi>(client)),
            mirtMeetingMeIdProvider.overrideWithValue(std::optional<qint64>(7)),
            mirtRecPlayerFactoryProvider.overrideWithValue(std::function<std::unique_ptr<MirtRecPlayer>()>([log] {
                // The one place where made goes up.
                ++log->made;
                return std::unique_ptr<MirtRecPlayer>(new FakeRecPlayer(log));
            })),
            mirtRecAudioDirProvider.overrideWithValue(std::function<QCoro::Task<QString>()>(
                [folder]() -> QCoro::Task<QString> { co_return folder; })),
        });
        // Held by pointer so that a test can drop it early, as leaving the page does.
        sub = std::make_unique<Subscription>(
            container->listen(mirtRecAudioControllerProvider(kAudioCode), [](const auto&, const auto&) {}));
        c = container->notifier(mirtRecAudioControllerProvider(kAudioCode));
    }
    // Dropping the last listener sets off the controller's disposal, which may come with a later
    // event. drainEvents lets it run while the server and the folder still exist.
    void TearDown() override {
        c.reset();
        sub.reset();
        drainEvents();
    }

    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files); }
    int audioRequests(qint64 id) const { return server.requestsTo(audioPath(id)).size(); }
    // Plays recording id (answered at once) until it is loaded.
    void loaded(qint64 id) {
        // The reply has to be queued before playAt asks for it.
        server.enqueue("GET", audioPath(id), oggReply());
        await(c->playAt(id, 0));
        // A failed ASSERT leaves this helper alone; the calling test goes on.
        ASSERT_TRUE(c->state().ready);
    }

    FakeClock clock;
    TestHttpServer server;
    QTemporaryDir dir;
    std::shared_ptr<ApiClient> client;
    // Made with the fixture, so it is there when SetUp copies it.
    std::shared_ptr<FakeRecLog> log = std::make_shared<FakeRecLog>();
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<Subscription> sub;
    std::shared_ptr<MirtRecAudioController> c;
};

TEST(RecAudioStart, WholeMillisecondsHalvesAwayFromZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Negative, infinite and NaN starts become 0. 0.0025 s is 2.5 ms and gives 3, where rounding
    // halves to even would give 2; 12.3456 s is 12345.6 ms and gives 12346.
    const std::vector<std::pair<double, qint64>> cases{
        {0, 0}, {-1.5, 0}, {-inf, 0}, {inf, 0}, {nan, 0}, {1.5, 1500}, {0.0025, 3}, {12.3456, 12346}, {3600, 3'600'000}};
    for (const auto& [seconds, ms] : cases) {
        EXPECT_EQ(MirtRecAudioController::startOf(seconds).count(), ms) << seconds;
    }
}

TEST_F(RecAudioControllerTest, ThreeTapsDuringADownloadSendOneRequestAndStartAtTheLast) {
    server.enqueue("GET", audioPath(1), heldReply(oggReply()));
    // A member cannot be captured by name; c = c copies the shared pointer, so the call keeps the
    // controller alive itself.
    auto first = startCall([c = c] { return c->playAt(1, 0); });
    // From here on the download is surely under way, so the next taps meet it and do not start
    // one.
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(audioPath(1)) == 1; }));
    EXPECT_EQ(c->state().recordingId, 1);
    EXPECT_TRUE(c->state().downloading);
    EXPECT_FALSE(c->state().ready);
    // Returns while the reply is still held: it notes the new start and leaves the waiting to the
    // first call.
    await(c->playAt(1, 5));  // the download under way takes these
    await(c->playAt(1, 12.3456));
    server.release(audioPath(1));
    ASSERT_TRUE(waitUntil([&] { return *first; }));
    EXPECT_EQ(audioRequests(1), 1);
    // A single seek, to 12.3456 s rounded to 12346 ms. The earlier starts, 0 and 5 s, do not reach
    // the player.
    EXPECT_EQ(log->calls, (QStringList{u"setFile mirt-rec-abcdefghij-1.ogg"_s, u"seek 12346"_s, u"play"_s}));
    EXPECT_EQ(files(), QStringList{u"mirt-rec-abcdefghij-1.ogg"_s});
    EXPECT_TRUE(c->state().ready);
    EXPECT_FALSE(c->state().downloading);
    EXPECT_FALSE(c->state().playing);  // until the player says so
    // The player's word sets these three; they are visible in the state at once.
    log->playing.add(true);
    log->duration.add(milliseconds(9000));
    log->position.add(milliseconds(12400));
    EXPECT_TRUE(c->state().playing);
    EXPECT_EQ(c->state().duration, milliseconds(9000));
    EXPECT_EQ(c->state().position, milliseconds(12400));
    EXPECT_EQ(log->made, 1);
}

TEST_F(RecAudioControllerTest, SwitchingRecordingsDeletesTheOldFileWhenItsDownloadEndsAndNeverPlaysIt) {
    server.enqueue("GET", audioPath(1), heldReply(oggReply()));
    auto first = startCall([c = c] { return c->playAt(1, 0); });
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(audioPath(1)) == 1; }));
    // Recording 2 is answered at once, so it is loaded while the reply for 1 is still held.
    server.enqueue("GET", audioPath(2), oggReply());
    await(c->playAt(2, 3));
    EXPECT_EQ(c->state().recordingId, 2);
    EXPECT_TRUE(c->state().ready);
    server.release(audioPath(1));
    // The overtaken call also runs to its end, and its file is deleted by then.
    ASSERT_TRUE(waitUntil([&] { return *first; }));
    EXPECT_EQ(files(), QStringList{u"mirt-rec-abcdefghij-2.ogg"_s});
    // No "stop" at the front, because nothing was loaded when recording 2 took over.
    EXPECT_EQ(log->calls, (QStringList{u"setFile mirt-rec-abcdefghij-2.ogg"_s, u"seek 3000"_s, u"play"_s}));
    EXPECT_EQ(c->state().recordingId, 2);

    // From a loaded recording to another: the player stops, the old file goes at once.
    log->calls.clear();
    server.enqueue("GET", audioPath(3), oggReply());
    await(c->playAt(3, 0));
    EXPECT_EQ(log->calls, (QStringList{u"stop"_s, u"setFile mirt-rec-abcdefghij-3.ogg"_s, u"seek 0"_s, u"play"_s}));
    EXPECT_EQ(files(), QStringList{u"mirt-rec-abcdefghij-3.ogg"_s});
    EXPECT_EQ(log->made, 1);  // one player for the controller's life
}

TEST_F(RecAudioControllerTest, LoadedRecordingSeeksPausesAndResumesWithoutDownloading) {
    loaded(1);
    log->calls.clear();
    await(c->playAt(1, 30));
    // No setFile: the file is still in the player, so a new start is a seek and a play.
    EXPECT_EQ(log->calls, (QStringList{u"seek 30000"_s, u"play"_s}));
    EXPECT_EQ(audioRequests(1), 1);

    // toggle() goes by what the player last reported: after true it pauses, after false it plays.
    // Without these events it would choose from an old value.
    log->playing.add(true);
    await(c->toggle());
    log->playing.add(false);
    await(c->toggle());
    await(c->seek(milliseconds(4200)));
    EXPECT_EQ(c->state().position, milliseconds(4200));  // shown before the player moves
    EXPECT_EQ(log->calls, (QStringList{u"seek 30000"_s, u"play"_s, u"pause"_s, u"play"_s, u"seek 4200"_s}));
}

TEST_F(RecAudioControllerTest, FailuresShowTheirTextsAndExpiredAudioIsMarkedGone) {
    // The recordings page of the meeting is open with recording 1 offering audio.
    server.on("GET", u"/api/mirt/meetings/abcdefghij"_s, [](const TestRequest&) {
        return TestReply::data(QJsonObject{{u"code"_s, kAudioCode}, {u"title"_s, u"週會"_s}, {u"hostId"_s, 7}});
    });
    server.on("GET", kAudioBase, [](const TestRequest&) {
        return TestReply::data(QJsonArray{QJsonObject{{u"id"_s, 1}, {u"status"_s, u"done"_s}, {u"hasAudio"_s, true}},
                                          QJsonObject{{u"id"_s, 2}, {u"status"_s, u"done"_s}, {u"hasAudio"_s, true}}});
    });
    // Keeps the recordings controller open during the test, so that there is a list in which the
    // audio can be marked gone.
    Subscription page = container->listen(mirtRecordingsControllerProvider(kAudioCode), [](const auto&, const auto&) {});
    auto recordings = container->notifier(mirtRecordingsControllerProvider(kAudioCode));
    ASSERT_TRUE(waitUntil([&] { return recordings->state().loaded; }));

    server.enqueue("GET", audioPath(2), TestReply::error(500, u"磁碟故障"_s));
    await(c->playAt(2, 0));
    ASSERT_TRUE(c->state().notice.has_value());
    // A download keeps no error body: the status stands for it.
    EXPECT_EQ(c->state().notice->text, u"無法播放錄音：HTTP 500"_s);
    EXPECT_TRUE(c->state().notice->error);
    // After a failure no recording is selected, so a later tap starts afresh.
    EXPECT_EQ(c->state().recordingId, std::nullopt);
    EXPECT_FALSE(c->state().downloading);
    // A server error says nothing about the audio itself, so recording 2 still offers it. Index 1
    // is id 2.
    EXPECT_TRUE(recordings->state().list.at(1).hasAudio);

    server.enqueue("GET", audioPath(1), TestReply::error(410, u"expired"_s, u"mirt-meeting-rec-audio-expired"_s));
    await(c->playAt(1, 0));
    EXPECT_EQ(c->state().notice->text, u"錄音檔已超過保留期限，無法播放"_s);
    // seq counts the notices: the HTTP 500 was the first, this is the second.
    EXPECT_EQ(c->state().notice->seq, 2);
    // The expired answer reaches the other controller's list, and just the entry of recording 1
    // changes.
    EXPECT_FALSE(recordings->state().list.at(0).hasAudio);
    EXPECT_TRUE(recordings->state().list.at(1).hasAudio);

    // A play the player refuses: the same notice, nothing left loaded.
    log->failPlay = true;
    server.enqueue("GET", audioPath(2), oggReply());
    await(c->playAt(2, 0));
    EXPECT_TRUE(c->state().notice->text.startsWith(u"無法播放錄音："_s));
    EXPECT_FALSE(c->state().ready);
    EXPECT_EQ(c->state().recordingId, std::nullopt);
    // No half-written download is left behind by the failures above.
    EXPECT_TRUE(files().filter(u".part"_s).isEmpty());
}

TEST_F(RecAudioControllerTest, ClosingDuringADownloadDeletesTheFileOnceItArrives) {
    server.enqueue("GET", audioPath(1), heldReply(oggReply()));
    auto first = startCall([c = c] { return c->playAt(1, 0); });
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(audioPath(1)) == 1; }));
    // Returns without waiting for the held download, and the state is back to its defaults at
    // once.
    await(c->close());
    EXPECT_EQ(c->state(), MirtRecAudioState{});
    server.release(audioPath(1));
    ASSERT_TRUE(waitUntil([&] { return *first; }));
    EXPECT_TRUE(files().isEmpty());
    // The player is made when there is a file to play, so a download closed halfway does not
    // create one.
    EXPECT_EQ(log->made, 0);
    EXPECT_EQ(c->state(), MirtRecAudioState{});

    // Closing a loaded one stops the player and deletes its file; the player stays for the next.
    loaded(1);
    log->calls.clear();
    await(c->close());
    // stop without dispose: the player is kept, and made stays at 1 when recording 2 is loaded
    // below.
    EXPECT_EQ(log->calls, QStringList{u"stop"_s});
    EXPECT_TRUE(files().isEmpty());
    log->position.add(milliseconds(700));  // not loaded: ignored
    EXPECT_EQ(c->state(), MirtRecAudioState{});
    loaded(2);
    EXPECT_EQ(log->made, 1);
}

TEST_F(RecAudioControllerTest, TheEndOfTheAudioLeavesItLoadedNotPlayingAtZero) {
    loaded(1);
    log->playing.add(true);
    log->duration.add(milliseconds(2000));
    log->position.add(milliseconds(1990));
    // No playing(false) is sent with it: the end of the audio alone has to reset playing and
    // position, while the duration stays.
    log->completed.add(true);
    EXPECT_TRUE(c->state().ready);
    EXPECT_EQ(c->state().recordingId, 1);
    EXPECT_FALSE(c->state().playing);
    EXPECT_EQ(c->state().position, milliseconds(0));
    EXPECT_EQ(c->state().duration, milliseconds(2000));
    log->calls.clear();
    await(c->toggle());  // plays again from the loaded file
    // No seek and no setFile before it; play alone starts the finished file again.
    EXPECT_EQ(log->calls, QStringList{u"play"_s});
    EXPECT_EQ(audioRequests(1), 1);
}

TEST_F(RecAudioControllerTest, LeavingThePageDisposesThePlayerAndDeletesTheFile) {
    loaded(1);
    EXPECT_EQ(files().size(), 1);
    sub.reset();  // nothing watches it any more
    // Waited for, because the controller is not bound to be disposed the moment its last listener
    // goes.
    ASSERT_TRUE(waitUntil([&] { return log->calls.contains(u"dispose"_s); }));
    EXPECT_TRUE(files().isEmpty());
    // c still holds the object, so it can be called, but it no longer belongs to the container.
    EXPECT_FALSE(c->mounted());
    await(c->playAt(1, 0));  // inert now
    // Still the one request from loaded(1): the call on the closed controller sent nothing.
    EXPECT_EQ(audioRequests(1), 1);
}

}  // namespace
