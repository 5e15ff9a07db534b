#pragma once

#include "core/widgets/placeholder_page.h"

// Sticker management. Stands in until its subsystem builds the page.
class StickerManageScreen : public MirtPlaceholderPage {
public:
    explicit StickerManageScreen(QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("StickerManageScreen"), parent) {}
};
