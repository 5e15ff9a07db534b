#pragma once

#include "features/chat/models/mirt_sticker.h"

#include <QCoro/QCoroTask>

#include <memory>

class MirtImageFactory;
class QWidget;

// A pack's cover at side, still; the management rows' picture.
QWidget* mirtStickerManageCover(std::shared_ptr<MirtImageFactory> images, const MirtStickerPackView& pack, int side,
                                QWidget* parent = nullptr);

// The content of a pack's preview sheet: the grid of its stickers, playing, or, when the listing
// carries none, its cover and count ("，加入我的貼圖後即可使用" unless it is mine).
QWidget* mirtStickerPackPreviewContent(std::shared_ptr<MirtImageFactory> images, const MirtStickerPackView& pack,
                                       bool inMine);

// Opens the preview as a bottom sheet at most 70 % of the window's height; ends when it closes.
QCoro::Task<void> showStickerPackPreview(QWidget* context, std::shared_ptr<MirtImageFactory> images,
                                         MirtStickerPackView pack, bool inMine);
