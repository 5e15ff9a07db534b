#pragma once

#include "core/widgets/placeholder_page.h"

// Group creation. Stands in until its subsystem builds the page.
class CreateGroupScreen : public MirtPlaceholderPage {
public:
    explicit CreateGroupScreen(QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("CreateGroupScreen"), parent) {}
};
