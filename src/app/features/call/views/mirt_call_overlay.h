#pragma once

#include "core/widgets/wrapper_widget.h"

// The call layer around every page (minimised call pill, lost-call banner, call screen,
// notices). Until the calls subsystem fills it, it only passes its page through.
class MirtCallOverlay : public MirtWrapperWidget {
    Q_OBJECT
public:
    explicit MirtCallOverlay(QWidget* parent = nullptr) : MirtWrapperWidget(parent) {
        setObjectName(QStringLiteral("callOverlay"));
    }
};
