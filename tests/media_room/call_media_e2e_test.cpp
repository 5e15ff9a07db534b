// Two calls' media over the media module, end to end: RoomCallMedia for ana and ben in one call,
// each with a tone of its own, through the devserver's room control and Janus.
#include "media_room_rig.h"

#include "core/media/room/media_video_view.h"
#include "features/call/media/mirt_audio_engine_gate.h"
#include "features/call/media/room_call_media.h"
#include "support/await.h"

#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct CallSide {
    std::shared_ptr<RoomCallMedia> media;
    std::shared_ptr<QHash<QString, HeardTone>> heard = std::make_shared<QHash<QString, HeardTone>>();

    HeardTone heardFrom(const QString& identity) const {
        HeardTone best;
        for (auto it = heard->begin(); it != heard->end(); ++it) {
            if (it.key().startsWith(identity + u'/') && it->dbfs > best.dbfs) best = *it;
        }
        return best;
    }
    std::optional<MirtCallParticipant> remote(const QString& identity) const {
        for (const auto& p : media->snapshot()) {
            if (!p.isLocal && p.identity == identity) return p;
        }
        return std::nullopt;
    }
};

class CallMediaE2ETest : public ::testing::Test {
protected:
    CallSide side(double toneHz) {
        CallSide out;
        MirtMediaTestSources sources;
        sources.toneHz = toneHz;
        sources.onOutput = [heard = out.heard](const QString&, const QString& sid, double dbfs, double hz) {
            (*heard)[sid] = HeardTone{dbfs, hz, (*heard)[sid].readings + 1};
        };
        auto factory = [sources](const MediaRoomOptions& options) {
            return std::unique_ptr<MediaRoom>(mirtMediaModule()->createRoom(options, &sources));
        };
        out.media = std::make_shared<RoomCallMedia>(MirtAudioEngineGate::instance(), factory);
        return out;
    }

    // ana and ben in one call, both connected with the microphone on.
    void SetUp() override {
        ASSERT_TRUE(mirtMediaModule());
        const auto anaCall = e2e.rig->start(u"ana"_s, 20);
        const auto benCall = e2e.rig->join(u"ben"_s, anaCall.call.id);
        room = u"call-%1"_s.arg(anaCall.call.id);
        anaId = MediaRoomE2E::identityOf(e2e.rig->ids.value(u"ana"_s));
        benId = MediaRoomE2E::identityOf(e2e.rig->ids.value(u"ben"_s));
        ana = side(440);
        ben = side(660);
        await(ana.media->connect(anaCall.url, anaCall.token, true), 20000);
        await(ben.media->connect(benCall.url, benCall.token, true), 20000);
    }
    void TearDown() override {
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

bool callHears(const CallSide& side, const QString& from, double hz) {
    const auto h = side.heardFrom(from);
    return h.dbfs > -30.0 && std::abs(h.hz - hz) < 15.0;
}

TEST_F(CallMediaE2ETest, EachMeasuresTheOthersToneAndListsRemotesThenLocal) {
    EXPECT_TRUE(waitUntil([&] { return callHears(ana, benId, 660) && callHears(ben, anaId, 440); }))
        << "ana heard " << ana.heardFrom(benId).hz << " Hz at " << ana.heardFrom(benId).dbfs << " dBFS; ben heard "
        << ben.heardFrom(anaId).hz << " Hz at " << ben.heardFrom(anaId).dbfs << " dBFS";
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

TEST_F(CallMediaE2ETest, AnEmptyRemoteNameReadsMemberAndTheAvatarComesFromMetadata) {
    const auto reply = e2e.rig->control("POST", u"/_dev/media/rooms/%1/participants/%2"_s.arg(room, benId),
                                        {{u"name"_s, u""_s}, {u"metadata"_s, u"{\"avatar\":\"https://img.test/b.png\"}"_s}});
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    ASSERT_TRUE(waitUntil([&] { return ana.remote(benId) && ana.remote(benId)->avatar; }));
    const auto remote = *ana.remote(benId);
    EXPECT_EQ(remote.name, u"成員"_s);
    EXPECT_EQ(remote.avatar, u"https://img.test/b.png"_s);
}

TEST_F(CallMediaE2ETest, TheCamerasTestPatternIsASubscribedTrackWhoseViewDrawsFrames) {
    await(ben.media->setCameraEnabled(true));
    ASSERT_TRUE(waitUntil([&] { return ana.remote(benId) && ana.remote(benId)->camOn; }));
    QWidget window;
    window.resize(320, 180);
    MediaVideoView* view = mirtMediaModule()->createVideoView(&window);
    view->resize(320, 180);
    view->setTrack(ana.remote(benId)->videoTrack);
    window.show();
    EXPECT_TRUE(waitUntil([&] { return view->framesDrawn() >= 3; })) << view->framesDrawn();
    // The local tile shows the own camera, mirrored.
    const auto local = ben.media->snapshot().last();
    EXPECT_TRUE(local.camOn);
    EXPECT_TRUE(local.mirror);
}

TEST_F(CallMediaE2ETest, AMutedMicrophoneShowsAtThePeerAndFallsSilent) {
    ASSERT_TRUE(waitUntil([&] { return callHears(ana, benId, 660); }));
    await(ben.media->setMicEnabled(false));
    EXPECT_FALSE(ben.media->micOn());
    ASSERT_TRUE(waitUntil([&] { return ana.remote(benId) && !ana.remote(benId)->micOn; }));
    EXPECT_TRUE(waitUntil([&] { return ana.heardFrom(benId).dbfs < -60.0; })) << ana.heardFrom(benId).dbfs;
    EXPECT_TRUE(waitUntil([&] { return !ana.remote(benId)->speaking; }));
    await(ben.media->setMicEnabled(true));
    EXPECT_TRUE(waitUntil([&] { return ana.remote(benId)->micOn && callHears(ana, benId, 660); }));
}

}  // namespace
