#pragma once

#include "core/widgets/overlays/mirt_dialog.h"

// Stands in for a dialog of a subsystem not built yet: the dialog's title, a line naming what it
// was opened for, and "取消". It always ends without a result.
class MirtPlaceholderDialog final : public MirtDialog {
    Q_OBJECT
public:
    MirtPlaceholderDialog(QWidget* parent, const QString& key, const QString& title, const QString& detail);
};
