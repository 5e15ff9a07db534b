// The media room seam before an engine is installed: rooms complete every operation (a call
// waiting on one must not hang) and fail to join instead of pretending to.
#include "core/media/room/media_room_engine.h"
#include "core/media/room/media_video_view.h"
#include "support/await.h"

#include <QtCore/QDeadlineTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Runs the event loop until the condition holds or five seconds pass. The condition is asked once
// more at the end, so one that turns true in the last round still counts, and a time-out comes
// back as false instead of hanging the test.
template <class Pred>
bool roomEngineWaitUntil(Pred pred) {
    QDeadlineTimer deadline(5000);
    while (!pred() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

TEST(MediaRoomEngineTest, TheInertRoomRefusesToJoinAndCompletesEverythingLater) {
    auto room = mediaRoomEngine().createRoom(MediaRoomOptions{});
    ASSERT_TRUE(room);
    std::optional<MediaRoomError> joined;
    std::optional<MediaRoomError> mic;
    std::optional<QList<MediaDevice>> outputs;
    bool left = false;
    // The order of the four calls does not matter here: the disconnect that follows is issued
    // while the connect is still unanswered, and both callbacks must still come.
    room->connect(u"http://127.0.0.1:1/room"_s, u"tok"_s, std::nullopt,
                  [&](const MediaRoomError& e) { joined = e; });
    room->setMicrophoneEnabled(true, [&](const MediaRoomError& e) { mic = e; });
    room->audioOutputs([&](const QList<MediaDevice>& list) { outputs = list; });
    room->disconnect([&] { left = true; });
    // Never from inside the call that started it.
    EXPECT_FALSE(joined || mic || outputs || left);
    ASSERT_TRUE(roomEngineWaitUntil([&] { return joined && mic && outputs && left; }));
    EXPECT_EQ(joined->kind, MediaRoomErrorKind::connectRefused);
    EXPECT_FALSE(mic->ok());
    EXPECT_TRUE(outputs->isEmpty());
    EXPECT_FALSE(room->localParticipant());

    // Without a parent no other object owns the view, so the test deletes it itself.
    auto* view = mediaRoomEngine().createVideoView(nullptr);
    ASSERT_TRUE(view);
    // An empty track reference must be accepted by the inert view, which then simply draws no
    // frames.
    view->setTrack(MediaTrackRef());
    EXPECT_EQ(view->framesDrawn(), 0);
    delete view;
}

TEST(MediaRoomEngineTest, AnInstalledEngineKeepsTheInertPartsItLacks) {
    // The engine is one setting for the whole process, so the current one is kept and put back at
    // the end. The installed function also refers to the local counter, which is gone once the
    // test returns.
    const MediaRoomEngine before = mediaRoomEngine();
    int made = 0;
    // The second member, the maker of video views, is left empty. Installing must fill that gap
    // with the inert one, or createVideoView below would call an empty function.
    setMediaRoomEngine({[&made](const MediaRoomOptions& o) {
                            ++made;
                            return createInertMediaRoom(o);
                        },
                        {}});
    EXPECT_TRUE(mediaRoomEngine().createRoom(MediaRoomOptions{}));
    EXPECT_EQ(made, 1);
    auto* view = mediaRoomEngine().createVideoView(nullptr);
    EXPECT_TRUE(view);
    delete view;
    setMediaRoomEngine(before);
}

TEST(MediaTrackRefTest, GoesDeadWithItsTrackAndComparesByTrack) {
    struct RoomEngineTrack final : MediaTrack {
        MediaTrackKind kind() const override { return MediaTrackKind::video; }
    };
    auto track = std::make_shared<RoomEngineTrack>();
    const MediaTrackRef ref(track);
    EXPECT_EQ(ref, MediaTrackRef(track));
    // Another track of the same type is unequal: identity counts, not the kind.
    EXPECT_NE(ref, MediaTrackRef(std::make_shared<RoomEngineTrack>()));
    EXPECT_NE(ref, MediaTrackRef());
    EXPECT_TRUE(ref.lock());
    // This drops the last strong reference, since the reference under test does not keep its track
    // alive.
    track.reset();
    EXPECT_FALSE(ref.lock());
    // A reference whose track has gone is still not null, which tells it apart from one that was
    // given no track.
    EXPECT_FALSE(ref.isNull());
    EXPECT_EQ(MediaTrackRef(), MediaTrackRef());
}

}  // namespace
