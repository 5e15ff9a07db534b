// Two rooms of the media module in one call, through the devserver's room control and Janus:
// each hears the other's tone, sees its test pattern, and learns its mute state.
#include "media_room_rig.h"

#include "core/media/mirt_media_module.h"
#include "core/media/room/media_video_view.h"
#include "support/await.h"

#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

class MediaRoomE2ETest : public ::testing::Test {
protected:
    MediaRoomE2E e2e;
};

TEST_F(MediaRoomE2ETest, EachHearsTheOthersToneAboveMinus30Dbfs) {
    const auto anaCall = e2e.rig->start(u"ana"_s, 20);
    const auto benCall = e2e.rig->join(u"ben"_s, anaCall.call.id);
    TestRoom ana = e2e.makeRoom(440);
    TestRoom ben = e2e.makeRoom(660);
    MediaRoomError error;
    ASSERT_TRUE(e2e.connect(ana, anaCall, {.microphone = true}, &error)) << error.message.toStdString();
    ASSERT_TRUE(e2e.connect(ben, benCall, {.microphone = true}, &error)) << error.message.toStdString();
    const QString anaId = MediaRoomE2E::identityOf(e2e.rig->ids.value(u"ana"_s));
    const QString benId = MediaRoomE2E::identityOf(e2e.rig->ids.value(u"ben"_s));

    auto hears = [](const TestRoom& room, const QString& from, double hz) {
        const auto h = room.heardFrom(from);
        return h.dbfs > -30.0 && std::abs(h.hz - hz) < 15.0;
    };
    EXPECT_TRUE(waitUntil([&] { return hears(ana, benId, 660) && hears(ben, anaId, 440); }))
        << "ana heard " << ana.heardFrom(benId).hz << " Hz at " << ana.heardFrom(benId).dbfs << " dBFS; ben heard "
        << ben.heardFrom(anaId).hz << " Hz at " << ben.heardFrom(anaId).dbfs << " dBFS";

    // Each sees the other first among the remotes, with the microphone published and live.
    const auto remotes = ana.room->remoteParticipants();
    ASSERT_EQ(remotes.size(), 1);
    EXPECT_EQ(remotes[0].identity, benId);
    ASSERT_FALSE(remotes[0].audio.isEmpty());
    EXPECT_EQ(remotes[0].audio[0].source, MediaTrackSource::microphone);
    EXPECT_FALSE(remotes[0].audio[0].muted);
    EXPECT_TRUE(remotes[0].audio[0].subscribed);
    ASSERT_TRUE(ana.room->localParticipant());
    EXPECT_EQ(ana.room->localParticipant()->identity, anaId);
    EXPECT_TRUE(ana.room->localParticipant()->microphoneEnabled);

    bool left = false;
    ana.room->disconnect([&] { left = true; });
    EXPECT_TRUE(waitUntil([&] { return left; }));
    ben.room->disconnect({});
}

// An off camera's chain idles at a tiny size and sends nothing; turning it on renegotiates the
// full size, and its pictures reach the peer, again after an off and on.
TEST_F(MediaRoomE2ETest, ACameraTurnedOnOffAndOnAgainReachesThePeer) {
    const auto anaCall = e2e.rig->start(u"ana"_s, 20);
    const auto benCall = e2e.rig->join(u"ben"_s, anaCall.call.id);
    TestRoom ana = e2e.makeRoom(440);
    TestRoom ben = e2e.makeRoom(660);
    MediaRoomError error;
    ASSERT_TRUE(e2e.connect(ana, anaCall, {.microphone = true}, &error)) << error.message.toStdString();
    ASSERT_TRUE(e2e.connect(ben, benCall, {.microphone = true}, &error)) << error.message.toStdString();
    const QString anaId = MediaRoomE2E::identityOf(e2e.rig->ids.value(u"ana"_s));
    const QString benId = MediaRoomE2E::identityOf(e2e.rig->ids.value(u"ben"_s));
    ASSERT_TRUE(waitUntil([&] { return ana.heardFrom(benId).dbfs > -30.0 && ben.heardFrom(anaId).dbfs > -30.0; }));

    const auto setCamera = [&](bool on) {
        std::optional<MediaRoomError> done;
        ana.room->setCameraEnabled(on, MediaCameraCapture{}, [&](const MediaRoomError& e) { done = e; });
        EXPECT_TRUE(waitUntil([&] { return done.has_value(); }));
    };
    const auto anaCamera = [&]() -> MediaTrackRef {
        for (const auto& p : ben.room->remoteParticipants()) {
            for (const auto& v : p.video) {
                if (p.identity == anaId && v.source == MediaTrackSource::camera && !v.muted) return v.track;
            }
        }
        return {};
    };
    setCamera(true);
    ASSERT_TRUE(waitUntil([&] { return !anaCamera().isNull(); }, 20000));
    QWidget window;
    window.resize(320, 180);
    MediaVideoView* view = mirtMediaModule()->createVideoView(&window);
    view->resize(320, 180);
    view->setTrack(anaCamera());
    window.show();
    EXPECT_TRUE(waitUntil([&] { return view->framesDrawn() >= 3; }, 20000)) << view->framesDrawn();

    setCamera(false);
    setCamera(true);
    const qint64 before = view->framesDrawn();
    EXPECT_TRUE(waitUntil([&] { return view->framesDrawn() >= before + 3; }, 20000)) << view->framesDrawn();

    ana.room->disconnect({});
    ben.room->disconnect({});
}

// Device lists come from GStreamer's device monitor off the UI thread; a machine without devices
// gets empty lists, and an output that is not listed is refused.
TEST_F(MediaRoomE2ETest, DeviceListsAnswerAndAnUnknownOutputIsRefused) {
    TestRoom room = e2e.makeRoom(440);
    std::optional<QList<MediaDevice>> cameras;
    std::optional<QList<MediaDevice>> outputs;
    std::optional<MediaRoomError> chosen;
    room.room->videoInputs([&](const QList<MediaDevice>& d) { cameras = d; });
    room.room->audioOutputs([&](const QList<MediaDevice>& d) { outputs = d; });
    room.room->setAudioOutput(u"no-such-output"_s, [&](const MediaRoomError& e) { chosen = e; });
    ASSERT_TRUE(waitUntil([&] { return cameras && outputs && chosen; }));
    for (const auto& d : *outputs) EXPECT_FALSE(d.deviceId.isEmpty());
    EXPECT_EQ(chosen->kind, MediaRoomErrorKind::device);
}

}  // namespace
