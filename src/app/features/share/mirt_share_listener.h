#pragma once

#include "core/widgets/wrapper_widget.h"

// Opens the share page when shared items arrive from the host. Until the share feature fills
// it, it only passes its page through.
class MirtShareListener : public MirtWrapperWidget {
    Q_OBJECT
public:
    explicit MirtShareListener(QWidget* parent = nullptr) : MirtWrapperWidget(parent) {
        setObjectName(QStringLiteral("shareListener"));
    }
};
