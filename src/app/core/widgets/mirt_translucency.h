#pragma once

#include <optional>

// Whether a top-level window's transparent pixels show what lies beneath it. On X11 that needs
// a running compositing manager; without one the transparent corners of a rounded popup come
// out black, so kit windows draw square and opaque instead. Asked when a window is made, so a
// compositor started or stopped later counts from the next window on. Other platforms always
// composite.
bool mirtWindowsCanBeTranslucent();

// Pins the answer (tests); none asks the platform again.
void mirtSetWindowTranslucencyOverride(std::optional<bool> canBeTranslucent);
