#pragma once

// The widget that draws a room's video track, made by the media engine (see media_room.h for
// the module edge). Frames reach it without blocking the UI thread; a dead track draws nothing.

#include "core/media/room/media_room.h"

#include <QtWidgets/QWidget>

enum class MediaVideoFit { cover, contain };

class MediaVideoView : public QWidget {
public:
    using QWidget::QWidget;

    virtual void setTrack(const MediaTrackRef& track) = 0;
    virtual void setFit(MediaVideoFit fit) = 0;
    virtual void setMirrored(bool mirrored) = 0;
    // Frames drawn since the track was set; lets a caller see that pictures arrive.
    virtual qint64 framesDrawn() const = 0;
};
