#pragma once

#include "features/screenshot/screenshot_records.h"

#include <QtCore/QVariant>

#include <vector>

// How the app reads the host's replies on "velkinapp/screenshot". Each reply is outside input:
// anything the host sends either reads as the wire table says or fails with a state error.

// Width × height × 4 BGRA bytes, copied, alpha forced to 255. Throws ScreenshotStateError
// "原生端沒有回傳截圖" or "截圖大小不符：W×H，N bytes".
CapturedScreen capturedScreenFromNative(const QVariant& reply);

// The five-bool map; a missing key takes its default. No map fails with "原生端沒有回傳視窗狀態";
// an empty map fails too when `emptyFails`.
WindowSnapshot windowSnapshotFromNative(const QVariant& reply, bool emptyFails);

// Groups of four integers; no list counts as empty and an incomplete last group is dropped.
std::vector<PixelRect> monitorsFromNative(const QVariant& reply);

// No reply or 0 is success; any other integer a refusal with that code.
HotkeyRegisterResult hotkeyResultFromNative(const QVariant& reply);
