/*
 * Builds the cover picture and the preview of a sticker pack, and shows the preview in a bottom
 * sheet. showStickerPackPreview has mirtStickerPackPreviewContent build the widget tree, hands it
 * to the sheet and waits for the sheet to end. The content takes one of two forms, depending on
 * whether the pack carries its stickers or just their count.
 */
#include "features/stickers/manage/sticker_pack_preview.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "features/chat/views/emoji/mirt_sticker_views.h"
#include "features/stickers/panels/mirt_sticker_grid.h"

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int kPreviewCellMax = 100;
constexpr int kPreviewCellGap = 8;
constexpr int kPreviewSticker = 92;
constexpr int kPreviewCover = 120;

// Needs a parent, as the font is taken from the parent's theme. The colour goes in through the
// palette's WindowText role, which QLabel draws its text with.
QLabel* previewLabel(const QString& key, const QString& text, AppTextStyle style, const QColor& colour,
                     QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(key);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(AppTheme::of(parent).font(style));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    return label;
}

}  // namespace

QWidget* mirtStickerManageCover(std::shared_ptr<MirtImageFactory> images, const MirtStickerPackView& pack, int side,
                                QWidget* parent) {
    auto* cover = new MirtStickerCover(std::move(images), pack.fullCoverUrl(), side, false, parent);
    cover->setFixedSize(side, side);
    return cover;
}

// The returned widget has no parent, so the caller has to take it over, as showStickerPackPreview
// does by passing it to the sheet. Everything made inside hangs below it and goes with it.
QWidget* mirtStickerPackPreviewContent(std::shared_ptr<MirtImageFactory> images, const MirtStickerPackView& pack,
                                       bool inMine) {
    auto* content = new QWidget;
    content->setObjectName(u"stickerPreview"_s);
    const auto& theme = AppTheme::of(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 4, 20, 20);
    column->setSpacing(12);
    column->addWidget(previewLabel(u"stickerPreviewName"_s, pack.name, AppTextStyle::titleMedium,
                                   theme.colors.onSurface, content));
    // An empty sticker list does not mean an empty pack: the number shown below comes from
    // stickerCount, which the pack carries apart from the list.
    if (pack.stickers.isEmpty()) {
        auto* cover = new MirtStickerCover(images, pack.fullCoverUrl(), kPreviewCover, true, content);
        cover->setFixedSize(kPreviewCover, kPreviewCover);
        column->addWidget(cover, 0, Qt::AlignHCenter);
        QString count = u"共 "_s + QString::number(pack.stickerCount) + u" 張"_s;
        if (!inMine) count += u"，加入我的貼圖後即可使用"_s;
        column->addWidget(previewLabel(u"stickerPreviewCount"_s, count, AppTextStyle::bodyMedium,
                                       theme.colors.onSurfaceVariant, content));
        return content;
    }
    auto* grid = new MirtStickerGrid(kPreviewCellMax, kPreviewCellGap, content);
    grid->setObjectName(u"stickerPreviewGrid"_s);
    for (const auto& sticker : pack.stickers) {
        // Each view sits in a cell of its own because the grid sets the size of its direct
        // children. The cell takes the grid's size, and the view stays centred in it, no larger
        // than kPreviewSticker. At a grid width of 320 the cells are 74 wide, so there the view
        // has to be smaller than 92.
        auto* cell = new QWidget(grid);
        auto* box = new QVBoxLayout(cell);
        box->setContentsMargins(0, 0, 0, 0);
        auto* view = new MirtStickerView(images, sticker, kPreviewSticker, true, cell);
        view->setObjectName(u"stickerPreviewItem_"_s + sticker.id);
        // Up to 92 points, shrinking with a narrow window's cells instead of being clipped.
        view->setMinimumSize(0, 0);
        view->setMaximumSize(kPreviewSticker, kPreviewSticker);
        view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        box->addWidget(view, 0, Qt::AlignCenter);
        grid->addCell(cell);
    }
    column->addWidget(grid);
    return content;
}

// The pack and the image factory are taken by value, so the coroutine holds its own copies and the
// caller's may go while the sheet is open.
QCoro::Task<void> showStickerPackPreview(QWidget* context, std::shared_ptr<MirtImageFactory> images,
                                         MirtStickerPackView pack, bool inMine) {
    if (!context) co_return;
    QWidget* window = context->window();
    MirtBottomSheetSpec spec;
    spec.key = u"stickerPreviewSheet"_s;
    // A window 800 high gives at most 560. The lower bound of 1 keeps the limit positive for a
    // window without height.
    spec.maxHeight = std::max(1, int(window->height() * 0.7));
    auto showing = MirtBottomSheet::show(context, mirtStickerPackPreviewContent(std::move(images), pack, inMine), spec);
    co_await std::move(showing);
}
