#pragma once

class QAbstractButton;

// The kit's button looks, in the colours of the theme the button is drawn in.
enum class MirtButtonStyle {
    text,  // low emphasis: primary text, no fill
    textDestructive,  // error-coloured text
    filled,  // the one main action
    filledDestructive,  // a main action that deletes or blocks
    tonal,  // secondary container fill
};

void mirtStyleButton(QAbstractButton* button, MirtButtonStyle style);
