#pragma once

#include <QtWidgets/QWidget>

// A window at least this wide shows the room list beside the conversation and a navigation rail
// instead of a bottom bar.
inline constexpr int mirtWideLayoutMinWidth = 840;

// Whether the window holding the widget is wide.
inline bool mirtIsWideWindow(const QWidget* widget) {
    return widget->window()->width() >= mirtWideLayoutMinWidth;
}
