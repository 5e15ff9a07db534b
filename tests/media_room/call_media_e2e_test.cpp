// Two calls' media over the media module, end to end: RoomCallMedia for ana and ben in one call,
// each with a tone of its own, through the devserver's room control and Janus.
#include "media_room_rig.h"

#include "core/media/room/media_video_view.h"
#include "features/call/media/mirt_audio_engine_gate.h"
#include "features/call/media/room_call_media.h"
#include "support/await.h"

#include <QtWidgets/QWidget>

#include <cmath>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// One participant's end of the call: its media and what its speakers were given. The maps are
// shared pointers because the output callback holds them too, so copies of a CallSide keep seeing
// new readings.
struct CallSide {
    std::shared_ptr<RoomCallMedia> media;
    // The latest reading of each track; a new one replaces the last, so a track that falls silent
    // also reads silent here.
    std::shared_ptr<QHash<QString, HeardTone>> heard = std::make_shared<QHash<QString, HeardTone>>();
    // Every reading, by track sid, in order.
    std::shared_ptr<QHash<QString, QList<HeardTone>>> history =
        std::make_shared<QHash<QString, QList<HeardTone>>>();

    // The sid of identity's loudest track.
    QString loudestFrom(const QString& identity) const {
        // The slash belongs to the match: without it, identity u1 would also pick up the tracks of
        // u12. The result stays empty while no track of identity has been heard above -200 dBFS.
        QString sid;
        double best = -200.0;
        for (auto it = heard->begin(); it != heard->end(); ++it) {
            if (it.key().startsWith(identity + u'/') && it->dbfs > best) {
                best = it->dbfs;
                sid = it.key();
            }
        }
        return sid;
    }

    // The latest reading of the loudest track, or a default HeardTone when none of identity's
    // tracks is louder than that.
    HeardTone heardFrom(const QString& identity) const {
        HeardTone best;
        for (auto it = heard->begin(); it != heard->end(); ++it) {
            if (it.key().startsWith(identity + u'/') && it->dbfs > best.dbfs) best = *it;
        }
        return best;
    }
    // Empty until identity appears in the snapshot, so callers wait for it before they
    // dereference.
    std::optional<MirtCallParticipant> remote(const QString& identity) const {
        for (const auto& p : media->snapshot()) {
            if (!p.isLocal && p.identity == identity) return p;
        }
        return std::nullopt;
    }
};

class CallMediaE2ETest : public ::testing::Test {
protected:
    // Builds an end that is not connected yet; toneHz is what its microphone will send.
    CallSide side(double toneHz) {
        CallSide out;
        MirtMediaTestSources sources;
        sources.toneHz = toneHz;
        // Captures the two shared maps and not out, which is a local of this function. The reading
        // count goes up by one per sid, and history receives the same entry that heard now holds.
        sources.onOutput = [heard = out.heard, history = out.history](const QString&, const QString& sid,
                                                                      double dbfs, double hz) {
            (*heard)[sid] = HeardTone{dbfs, hz, (*heard)[sid].readings + 1};
            (*history)[sid].append((*heard)[sid]);
        };
        // Keeps its own copy of the sources, so the address it passes on does not point into this
        // finished call.
        auto factory = [sources](const MediaRoomOptions& options) {
            return std::unique_ptr<MediaRoom>(mirtMediaModule()->createRoom(options, &sources));
        };
        // Both ends use the one gate instance, as they live in the same process.
        out.media = std::make_shared<RoomCallMedia>(MirtAudioEngineGate::instance(), factory);
        return out;
    }

    // ana and ben in one call, both connected with the microphone on.
    void SetUp() override {
        // A fatal failure in SetUp skips the test body but still runs TearDown, which is why that
        // checks media for null.
        ASSERT_TRUE(mirtMediaModule());
        // ana has to start the call first, as ben joins by its id. Each gets a url and token of
        // their own for connect.
        const auto anaCall = e2e.rig->start(u"ana"_s, 20);
        const auto benCall = e2e.rig->join(u"ben"_s, anaCall.call.id);
        // The media room's name follows from the call id, so call 7 is in call-7; the control
        // request for a participant needs it.
        room = u"call-%1"_s.arg(anaCall.call.id);
        anaId = MediaRoomE2E::identityOf(e2e.rig->ids.value(u"ana"_s));
        benId = MediaRoomE2E::identityOf(e2e.rig->ids.value(u"ben"_s));
        ana = side(440);
        ben = side(660);
        await(ana.media->connect(anaCall.url, anaCall.token, true), 20000);
        await(ben.media->connect(benCall.url, benCall.token, true), 20000);
    }
    void TearDown() override {
        // Both leave while the rig still runs: members are destroyed after TearDown, and e2e,
        // declared first, goes last.
        if (ana.media) await(ana.media->disconnect());
        if (ben.media) await(ben.media->disconnect());
    }

    MediaRoomE2E e2e;
    QString room;
    QString anaId;
    QString benId;
    CallSide ana;
    CallSide ben;
};

// Louder than -30 dBFS and less than 15 Hz off: for 660 that is between 645 and 675. The two tones
// lie 220 Hz apart, so an end that hears its own tone back does not pass.
bool callHears(const CallSide& side, const QString& from, double hz) {
    const auto h = side.heardFrom(from);
    return h.dbfs > -30.0 && std::abs(h.hz - hz) < 15.0;
}

TEST_F(CallMediaE2ETest, EachMeasuresTheOthersToneAndListsRemotesThenLocal) {
    EXPECT_TRUE(waitUntil([&] { return callHears(ana, benId, 660) && callHears(ben, anaId, 440); }))
        << "ana heard " << ana.heardFrom(benId).hz << " Hz at " << ana.heardFrom(benId).dbfs << " dBFS; ben heard "
        << ben.heardFrom(anaId).hz << " Hz at " << ben.heardFrom(anaId).dbfs << " dBFS";
    // The order counts: remotes come first and the local participant last, which other tests use
    // when they take last() as the own tile.
    const auto tiles = ana.media->snapshot();
    ASSERT_EQ(tiles.size(), 2);
    EXPECT_EQ(tiles[0].identity, benId);
    EXPECT_FALSE(tiles[0].isLocal);
    EXPECT_TRUE(tiles[0].micOn);
    EXPECT_EQ(tiles[1].identity, anaId);
    EXPECT_TRUE(tiles[1].isLocal);
    EXPECT_EQ(ana.media->remoteCount(), 1);
    // A steady tone is speech as far as the levels go, at the peer and at home.
    EXPECT_TRUE(waitUntil([&] { return ana.remote(benId)->speaking && ben.media->snapshot().last().speaking; }));
}

// One side's listening window: n readings (200 ms each) of from's loudest track after now.
struct CallListen {
    // A reference, so the window follows readings that arrive later and must not outlive the side.
    const CallSide& side;
    QString from;
    double hz;
    // Members are initialised in declaration order, so side and from are ready here, and first can
    // use sid. The track is chosen once: build the window after the tone has been heard, or sid
    // stays empty.
    QString sid = side.loudestFrom(from);
    // The reading in progress may have begun before the window.
    qsizetype first = side.history->value(sid).size() + 1;

    // With 12 readings at the start, first is 13: index 12 is the one in progress and is left out.
    // done(75) then holds from 88 readings on, and steady looks at indexes 13 to 87.
    bool done(int n) const { return side.history->value(sid).size() >= first + n; }
    // Every reading of the window is the tone: a warble or a dropout shows as one off its pitch
    // or level.
    ::testing::AssertionResult steady(int n) const {
        if (sid.isEmpty()) return ::testing::AssertionFailure() << "no track heard";
        const auto readings = side.history->value(sid).mid(first, n);
        QStringList off;
        for (qsizetype i = 0; i < readings.size(); ++i) {
            const auto& r = readings[i];
            // The same limits as callHears, turned round.
            if (r.dbfs <= -30.0 || std::abs(r.hz - hz) >= 15.0)
                off.append(u"#%1: %2 Hz at %3 dBFS"_s.arg(i).arg(r.hz).arg(r.dbfs, 0, 'f', 1));
        }
        // The count matters as well: a window cut short by a timeout fails even if the readings it
        // has are all on the tone.
        if (readings.size() == n && off.isEmpty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << readings.size() << " readings, " << off.size()
                                             << " off the tone: " << off.join(u", "_s).toStdString();
    }
};

TEST_F(CallMediaE2ETest, BothTonesStaySteadyThroughALongWindow) {
    // Both tones must be there before the windows are built, because each window fixes its track
    // and starting point then.
    ASSERT_TRUE(waitUntil([&] { return callHears(ana, benId, 660) && callHears(ben, anaId, 440); }));
    // Fifteen seconds: two echo cancellers fighting over the tones took several to make them warble.
    constexpr int kReadings = 75;
    const CallListen anaHears{ana, benId, 660};
    const CallListen benHears{ben, anaId, 440};
    // 75 readings of 200 ms take 15 seconds; the limit is four times that. A timeout does not end
    // the test, so steady still reports what was heard.
    EXPECT_TRUE(waitUntil([&] { return anaHears.done(kReadings) && benHears.done(kReadings); }, 60000));
    EXPECT_TRUE(anaHears.steady(kReadings));
    EXPECT_TRUE(benHears.steady(kReadings));
}

TEST_F(CallMediaE2ETest, AnEmptyRemoteNameReadsMemberAndTheAvatarComesFromMetadata) {
    // Changes ben's name and metadata on the server, so ana learns of it as a participant update
    // during the call.
    const auto reply = e2e.rig->control("POST", u"/_dev/media/rooms/%1/participants/%2"_s.arg(room, benId),
                                        {{u"name"_s, u""_s}, {u"metadata"_s, u"{\"avatar\":\"https://img.test/b.png\"}"_s}});
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    // The avatar is the sign that the update has reached ana; the name was sent in the same
    // request.
    ASSERT_TRUE(waitUntil([&] { return ana.remote(benId) && ana.remote(benId)->avatar; }));
    const auto remote = *ana.remote(benId);
    EXPECT_EQ(remote.name, u"成員"_s);
    EXPECT_EQ(remote.avatar, u"https://img.test/b.png"_s);
}

TEST_F(CallMediaE2ETest, TheCamerasTestPatternIsASubscribedTrackWhoseViewDrawsFrames) {
    await(ben.media->setCameraEnabled(true));
    // The track is taken from the snapshot only once the camera shows as on.
    ASSERT_TRUE(waitUntil([&] { return ana.remote(benId) && ana.remote(benId)->camOn; }));
    QWidget window;
    window.resize(320, 180);
    MediaVideoView* view = mirtMediaModule()->createVideoView(&window);
    view->resize(320, 180);
    view->setTrack(ana.remote(benId)->videoTrack);
    window.show();
    // Qt does not paint a hidden widget, so the window is shown first. Three frames are asked for,
    // so a single still picture is not enough.
    EXPECT_TRUE(waitUntil([&] { return view->framesDrawn() >= 3; })) << view->framesDrawn();
    // The local tile shows the own camera, mirrored.
    const auto local = ben.media->snapshot().last();
    EXPECT_TRUE(local.camOn);
    EXPECT_TRUE(local.mirror);
}

TEST_F(CallMediaE2ETest, AMutedMicrophoneShowsAtThePeerAndFallsSilent) {
    // Hearing the tone first makes the later silence a result of muting and not of a call that
    // carried no sound.
    ASSERT_TRUE(waitUntil([&] { return callHears(ana, benId, 660); }));
    await(ben.media->setMicEnabled(false));
    EXPECT_FALSE(ben.media->micOn());
    ASSERT_TRUE(waitUntil([&] { return ana.remote(benId) && !ana.remote(benId)->micOn; }));
    // The flag and the sound are checked apart: the level has to fall well below the -30 dBFS that
    // counts as hearing.
    EXPECT_TRUE(waitUntil([&] { return ana.heardFrom(benId).dbfs < -60.0; })) << ana.heardFrom(benId).dbfs;
    EXPECT_TRUE(waitUntil([&] { return !ana.remote(benId)->speaking; }));
    await(ben.media->setMicEnabled(true));
    // Unmuting has to bring back both the flag and the tone in the same call, without a new
    // connect.
    EXPECT_TRUE(waitUntil([&] { return ana.remote(benId)->micOn && callHears(ana, benId, 660); }));
}

}  // namespace
