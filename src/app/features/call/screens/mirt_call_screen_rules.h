#pragma once

// What the call screen and the minimised pill show, as pure functions of the controller's state:
// the status line, the grid of the stage and the audio output control.

#include "features/call/controller/mirt_call_state.h"

#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QVector>

// The status line; the first rule that holds wins: connecting, reconnecting, the peer has left,
// no call (empty), not answered yet (waiting texts), else the duration of elapsedSec.
QString mirtCallStatusText(const MirtCallState& state, qint64 elapsedSec);
// Whether the status line reads as a warning (amber): reconnecting, or the peer has left.
bool mirtCallStatusWarns(const MirtCallState& state);

// The stage's grid for n tiles: 1 column up to 1 tile, 2 up to 4, 3 up to 9, else 4; tiles fill
// the width inside an 8 px margin with 6 px gaps, and are at least 80 px high (a low stage
// then scrolls past its bottom edge rather than squashing them).
struct MirtCallGrid {
    int columns = 1;
    int rows = 1;
    QSize tile;
    // Where tile i lies, left to right and wrapping.
    QRect rectOf(int i) const;
};
MirtCallGrid mirtCallGridFor(int n, QSize stage);

// The output control's label: the selected output's, else "喇叭" while the speaker is on and
// "聽筒" otherwise.
QString mirtCallOutputLabel(const MirtCallState& state);
// The icon of an output kind, and of the control (the selected output's, else the loudspeaker
// while the speaker is on and the handset otherwise).
QString mirtCallOutputIconOf(MirtAudioOutputKind kind);
QString mirtCallOutputIcon(const MirtCallState& state);

// The screen's title: the room's name when known and not empty, else the call's kind; "通話"
// without a call.
QString mirtCallTitle(const MirtCallState& state, const QString& roomName);
