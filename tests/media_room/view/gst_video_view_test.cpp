// The room's video view over a frame slot fed by hand: what it draws for each fit and mirroring,
// both from a frame it scales itself and from one the streaming side drew for it.
#include "media/room/gst_room_track.h"
#include "media/room/gst_taps.h"
#include "media/room/gst_video_view.h"

#include <QtCore/QObject>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Three vertical bands: red, green, blue.
QImage viewTestFrame() {
    QImage frame(320, 180, QImage::Format_RGB32);
    QPainter p(&frame);
    p.fillRect(0, 0, 107, 180, Qt::red);
    p.fillRect(107, 0, 106, 180, Qt::green);
    p.fillRect(213, 0, 107, 180, Qt::blue);
    return frame;
}

struct ViewPixel {
    QPoint at;
    QColor color;
};

struct ViewCase {
    const char* name;
    MediaVideoFit fit;
    bool mirrored;
    QSize size;
    std::vector<ViewPixel> pixels;
};

class GstVideoViewTest : public ::testing::TestWithParam<ViewCase> {
protected:
    QObject context;
    std::shared_ptr<GstFrameSlot> slot = std::make_shared<GstFrameSlot>(GstUiPost(&context));
    std::shared_ptr<MediaTrack> track = std::make_shared<GstRoomTrack>(MediaTrackKind::video, slot, nullptr);
};

::testing::AssertionResult viewShows(const QImage& shot, const std::vector<ViewPixel>& pixels) {
    for (const auto& px : pixels) {
        const QColor got = shot.pixelColor(px.at);
        // Bilinear edges blend; the probes sit well inside their bands.
        if (std::abs(got.red() - px.color.red()) > 8 || std::abs(got.green() - px.color.green()) > 8 ||
            std::abs(got.blue() - px.color.blue()) > 8)
            return ::testing::AssertionFailure() << "at (" << px.at.x() << ", " << px.at.y() << ") "
                                                 << got.name().toStdString() << " instead of "
                                                 << px.color.name().toStdString();
    }
    return ::testing::AssertionSuccess();
}

TEST_P(GstVideoViewTest, DrawsTheFrameAlikeWhetherItScalesItOrTheStreamingSideDid) {
    const auto& c = GetParam();
    GstVideoView view;
    view.resize(c.size);
    view.setFit(c.fit);
    view.setMirrored(c.mirrored);
    view.setTrack(MediaTrackRef(track));
    slot->put(viewTestFrame());
    // The first paint asks for the look and scales this frame itself.
    EXPECT_TRUE(viewShows(view.grab().toImage(), c.pixels)) << "scaled by the view";
    const GstFrameLook look{c.size, c.fit == MediaVideoFit::cover, c.mirrored};
    EXPECT_TRUE(slot->latestFor(look).isNull());
    // Later frames come drawn at that look.
    slot->put(viewTestFrame());
    EXPECT_FALSE(slot->latestFor(look).isNull());
    EXPECT_TRUE(viewShows(view.grab().toImage(), c.pixels)) << "drawn by the streaming side";
    EXPECT_EQ(view.framesDrawn(), 2);
}

const QColor kViewRed(Qt::red);
const QColor kViewGreen(Qt::green);
const QColor kViewBlue(Qt::blue);
const QColor kViewBlack(Qt::black);

// A 90 × 90 box: cover scales the frame to 160 × 90 and crops 35 px each side; contain scales it
// to 90 × 51 between black bands.
INSTANTIATE_TEST_SUITE_P(
    Looks, GstVideoViewTest,
    ::testing::Values(
        ViewCase{"cover", MediaVideoFit::cover, false, {90, 90},
                 {{{5, 45}, kViewRed}, {{25, 45}, kViewGreen}, {{45, 3}, kViewGreen}, {{85, 45}, kViewBlue}}},
        ViewCase{"coverMirrored", MediaVideoFit::cover, true, {90, 90},
                 {{{5, 45}, kViewBlue}, {{45, 45}, kViewGreen}, {{85, 45}, kViewRed}}},
        ViewCase{"contain", MediaVideoFit::contain, false, {90, 90},
                 {{{25, 45}, kViewRed}, {{45, 3}, kViewBlack}, {{45, 86}, kViewBlack}, {{85, 45}, kViewBlue}}},
        ViewCase{"containWide", MediaVideoFit::contain, false, {200, 60},
                 {{{40, 30}, kViewBlack}, {{160, 30}, kViewBlack}, {{60, 30}, kViewRed}, {{140, 30}, kViewBlue}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GstVideoViewTest, AResizedViewDrawsAtItsNewSizeAtOnce) {
    GstVideoView view;
    view.resize(90, 90);
    view.setTrack(MediaTrackRef(track));
    slot->put(viewTestFrame());
    view.grab();
    slot->put(viewTestFrame());
    // The slot's frame is drawn for 90 × 90; the view must not show it at 180 × 90.
    view.resize(180, 90);
    EXPECT_TRUE(viewShows(view.grab().toImage(),
                          {{{5, 45}, kViewRed}, {{90, 45}, kViewGreen}, {{175, 45}, kViewBlue}}));
}

TEST_F(GstVideoViewTest, ADeadTrackDrawsBlack) {
    GstVideoView view;
    view.resize(90, 90);
    view.setTrack(MediaTrackRef(track));
    slot->put(viewTestFrame());
    ASSERT_TRUE(viewShows(view.grab().toImage(), {{{45, 45}, kViewGreen}}));
    track.reset();
    EXPECT_TRUE(viewShows(view.grab().toImage(), {{{5, 45}, kViewBlack}, {{45, 45}, kViewBlack}}));
}

}  // namespace
