#pragma once

#include "core/widgets/wrapper_widget.h"

// The outermost layer around every page: shows the screenshot selection while a screenshot
// session runs. Until the screenshot subsystem fills it, it only passes its page through.
class ScreenshotOverlayHost : public MirtWrapperWidget {
    Q_OBJECT
public:
    explicit ScreenshotOverlayHost(QWidget* parent = nullptr) : MirtWrapperWidget(parent) {
        setObjectName(QStringLiteral("screenshotOverlayHost"));
    }
};
