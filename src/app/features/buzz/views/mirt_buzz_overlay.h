#pragma once

#include "core/widgets/wrapper_widget.h"

// The buzz alerts around every page. Until the buzz subsystem fills it, it only passes its page
// through.
class MirtBuzzOverlay : public MirtWrapperWidget {
    Q_OBJECT
public:
    explicit MirtBuzzOverlay(QWidget* parent = nullptr) : MirtWrapperWidget(parent) {
        setObjectName(QStringLiteral("buzzOverlay"));
    }
};
