#pragma once

#include "core/widgets/placeholder_page.h"

// The user's friend code with QR, copy and reset. Stands in until its subsystem builds the page.
class MyFriendCodeScreen : public MirtPlaceholderPage {
public:
    explicit MyFriendCodeScreen(QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("MyFriendCodeScreen"), parent) {}
};
