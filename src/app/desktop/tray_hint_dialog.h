#pragma once

#include "core/providers/app_providers.h"
#include "core/widgets/overlays/mirt_dialog.h"

#include <QCoro/QCoroTask>

// The one-time hint that closing the window keeps the app in the tray ("trayHintDialog"), in the
// words of the platform; its only button "知道了" closes it.
class TrayHintDialog final : public MirtDialog {
    Q_OBJECT
public:
    TrayHintDialog(QWidget* parent, MirtDesktopPlatform platform);
    // Completes once the dialog is closed by any means.
    static QCoro::Task<void> showFor(QWidget* parent, MirtDesktopPlatform platform);
};
