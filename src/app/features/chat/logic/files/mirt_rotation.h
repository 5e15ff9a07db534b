#pragma once

#include "features/chat/models/mirt_message.h"

#include <optional>

// Quarter-turn arithmetic of image rotations and who may rotate. A rotation in normal form is 0,
// 90, 180 or 270; a multiple of 90 is taken modulo 360, anything else (and none) is 0.

int mirtNormalRotation(std::optional<qint64> degrees);

namespace MirtFileRefRotation {
// The rotation a view applies: the file's own for images, 0 for every other kind.
int displayRotation(const MirtFileRef& file);
}  // namespace MirtFileRefRotation

// 0 to 3.
int mirtQuarterTurns(std::optional<qint64> degrees);
// The shown width and height are exchanged (90 or 270).
bool mirtRotationSwapsSides(std::optional<qint64> degrees);
// One quarter turn clockwise for a positive step, back for a negative one, none for 0.
int mirtRotateStep(std::optional<qint64> current, qint64 step);

// The sender may rotate the images of a sent, live message where the conversation allows changes
// (not a locked direct conversation, not an archived room).
bool mirtCanRotateMessage(const MirtMessageView& message, bool notYetSent,
                          std::optional<qint64> userId, bool conversationAllowsChanges);
