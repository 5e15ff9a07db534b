#pragma once

#include "core/widgets/placeholder_page.h"

// The user's to-dos. Stands in until its subsystem builds the page.
class MyTodosScreen : public MirtPlaceholderPage {
public:
    explicit MyTodosScreen(QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("MyTodosScreen"), parent) {}
};
