#pragma once

#include "core/widgets/placeholder_page.h"

// Picks a room for the shared items. Stands in until its subsystem builds the page.
class ShareTargetScreen : public MirtPlaceholderPage {
public:
    explicit ShareTargetScreen(QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("ShareTargetScreen"), parent) {}
};
