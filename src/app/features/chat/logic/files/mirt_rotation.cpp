/*
 * Brings rotations to 0, 90, 180 or 270, and derives from that the quarter turns, the swapped
 * sides and the next step. It also decides who may rotate a message's images.
 */
#include "features/chat/logic/files/mirt_rotation.h"

int mirtNormalRotation(std::optional<qint64> degrees) {
    if (!degrees || *degrees % 90 != 0) return 0;
    // The remainder of a negative number is negative in C++, hence the added 360: -90 gives 270,
    // and 450 gives 90.
    return static_cast<int>((*degrees % 360 + 360) % 360);
}

int MirtFileRefRotation::displayRotation(const MirtFileRef& file) {
    if (file.kind != MirtFileKind::image) return 0;
    return mirtNormalRotation(file.rotation);
}

int mirtQuarterTurns(std::optional<qint64> degrees) { return mirtNormalRotation(degrees) / 90; }

bool mirtRotationSwapsSides(std::optional<qint64> degrees) {
    const int normal = mirtNormalRotation(degrees);
    return normal == 90 || normal == 270;
}

int mirtRotateStep(std::optional<qint64> current, qint64 step) {
    const int sign = step > 0 ? 1 : (step < 0 ? -1 : 0);
    // The outer call wraps both ends: 270 forward gives 0, and 0 back gives 270.
    return mirtNormalRotation(mirtNormalRotation(current) + 90 * sign);
}

bool mirtCanRotateMessage(const MirtMessageView& message, bool notYetSent,
                          std::optional<qint64> userId, bool conversationAllowsChanges) {
    return conversationAllowsChanges && !notYetSent && !message.isRecalled() && userId &&
           message.senderId == *userId;
}
