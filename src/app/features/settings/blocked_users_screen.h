#pragma once

#include "core/widgets/placeholder_page.h"

// Blocked users. Stands in until its subsystem builds the page.
class BlockedUsersScreen : public MirtPlaceholderPage {
public:
    explicit BlockedUsersScreen(QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("BlockedUsersScreen"), parent) {}
};
