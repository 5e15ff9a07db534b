#pragma once

#include "features/screenshot/screenshot_platform.h"

// The system clipboard: the PNG as "image/png" data beside the decoded image, so that editors
// that take either paste it.
class SystemScreenshotClipboard final : public ScreenshotClipboard {
public:
    QCoro::Task<void> writePng(QByteArray png) override;
};
