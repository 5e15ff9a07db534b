#pragma once

// Draws a room track's latest frame. Frames are decoded and converted on GStreamer's threads;
// the view is only told that a newer one waits, and paints whatever is newest then, so a busy
// window skips frames instead of queueing them. A track that went dead draws black.

#include "core/media/room/media_video_view.h"
#include "media/room/gst_taps.h"

#include <QtGui/QImage>

#include <memory>

class GstVideoView final : public MediaVideoView {
public:
    explicit GstVideoView(QWidget* parent = nullptr);
    ~GstVideoView() override;

    void setTrack(const MediaTrackRef& track) override;
    void setFit(MediaVideoFit fit) override;
    void setMirrored(bool mirrored) override;
    qint64 framesDrawn() const override { return _drawn; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void unhook();

    MediaTrackRef _track;
    std::weak_ptr<GstFrameSlot> _slot;
    int _listener = 0;
    MediaVideoFit _fit = MediaVideoFit::cover;
    bool _mirrored = false;
    qint64 _drawn = 0;
    qint64 _lastFrame = -1;
    GstFrameLook _look;  // what the slot was last told
};
