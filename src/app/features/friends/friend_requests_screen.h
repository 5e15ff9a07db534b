#pragma once

#include "core/widgets/placeholder_page.h"

// Incoming and outgoing friend requests. Stands in until its subsystem builds the page.
class FriendRequestsScreen : public MirtPlaceholderPage {
public:
    explicit FriendRequestsScreen(QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("FriendRequestsScreen"), parent) {}
};
