#pragma once

#include "core/widgets/placeholder_page.h"

// A new announcement. Stands in until its subsystem builds the page.
class AnnounceComposeScreen : public MirtPlaceholderPage {
public:
    explicit AnnounceComposeScreen(QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("AnnounceComposeScreen"), parent) {}
};
