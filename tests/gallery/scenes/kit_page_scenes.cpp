// Full-window pages over the routed page and its sheets.
#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "core/widgets/pages/mirt_full_page.h"
#include "foundation/async/spawn.h"
#include "gallery.h"
#include "scenes/gallery_photo.h"

#include <QtGui/QPixmap>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The button carries only an icon, so the tip doubles as its accessible name. A 24 pixel icon in a
// 40 pixel square leaves 8 pixels on each side. The key becomes the object name, by which the
// button can be found.
QToolButton* kitPageIconButton(const QString& key, const QString& icon, const QString& tip, const QColor& color) {
    auto* button = new QToolButton;
    button->setObjectName(key);
    button->setIcon(MirtIcons::icon(icon, color));
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(40, 40);
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

// The meeting chat's picture, opened from the chat sheet: a bar with back and the file's
// actions, the picture fitted in the middle and its caption below.
QWidget* kitPageViewer(AppBrightness brightness) {
    const auto& theme = AppTheme::of(brightness);
    const auto& c = theme.colors;
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget;
    // A plain widget does not paint its own Window colour unless this is on; without it the
    // palette set below would not show.
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, c.surfaceContainer);
    bar->setPalette(barPalette);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 8, 12, 8);
    barLayout->setSpacing(4);
    barLayout->addWidget(kitPageIconButton(u"meetImageBack"_s, u"arrow_back"_s, u"返回"_s, c.onSurface));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto* title = new QLabel(u"會議白板截圖.png"_s);
    title->setFont(theme.font(AppTextStyle::titleMedium));
    auto* subtitle = new QLabel(u"王小明 · 下午 2:14"_s);
    subtitle->setFont(theme.font(AppTextStyle::bodySmall));
    // The palette is copied, changed and set back, so the other colour roles keep their values.
    QPalette muted = subtitle->palette();
    muted.setColor(QPalette::WindowText, c.onSurfaceVariant);
    subtitle->setPalette(muted);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    barLayout->addSpacing(4);
    // The titles take all the spare width, which pushes the save and more buttons to the right
    // edge.
    barLayout->addLayout(titles, 1);
    barLayout->addWidget(kitPageIconButton(u"meetImageSave"_s, u"download"_s, u"儲存"_s, c.onSurfaceVariant));
    barLayout->addWidget(kitPageIconButton(u"meetImageMore"_s, u"more_vert"_s, u"更多"_s, c.onSurfaceVariant));
    layout->addWidget(bar);

    auto* picture = new QLabel;
    picture->setObjectName(u"meetImage"_s);
    picture->setAlignment(Qt::AlignCenter);
    // The PNG bytes are decoded again, just as a downloaded picture would be. The label does not
    // scale its pixmap, so the picture stays 560 by 360; with 24 pixels of margin on each side it
    // needs 608 by 408, which fits the 760 by 600 scene.
    QPixmap photo;
    photo.loadFromData(galleryPhoto(QSize(560, 360), QColor(0x4f, 0x9d, 0x9a), QColor(0x1d, 0x3b, 0x53)));
    picture->setPixmap(photo);
    picture->setContentsMargins(24, 24, 24, 24);
    // The stretch gives the picture all the height that the bar and the caption leave over.
    layout->addWidget(picture, 1);

    auto* caption = new QLabel(u"第三季規劃：預算與時程，請在週五前回覆意見。"_s);
    caption->setFont(theme.font(AppTextStyle::bodyMedium));
    caption->setAlignment(Qt::AlignCenter);
    // No top margin, because the picture above already ends in 24 pixels of its own.
    caption->setContentsMargins(24, 0, 24, 24);
    layout->addWidget(caption);
    return page;
}

// The routed page below: a meeting's chat with its sheet open.
void kitPageMeetingChat(GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* heading = new QLabel(u"週會：第三季規劃"_s);
    heading->setFont(theme.font(AppTextStyle::titleLarge));
    layout->addWidget(heading);
    layout->addStretch();
    auto* sheet = new QWidget;
    auto* sheetLayout = new QVBoxLayout(sheet);
    sheetLayout->addWidget(new QLabel(u"會議聊天"_s));
    sheetLayout->addWidget(new QLabel(u"王小明：[圖片]"_s));
    // The sheet is started without waiting for it to close, so the caller can go on to open the
    // viewer. Its key is the object name the scene searches for, so the two strings have to match.
    mirtSpawn(MirtBottomSheet::show(stage.root, sheet, {u"meetChatSheet"_s, 0, 640}));
}

GALLERY_SCENE(u"ui_kit_full_page"_s, QSize(760, 600), [](GalleryStage& stage) {
    // Has to come first: the lookup below can only find a sheet that has already been opened.
    kitPageMeetingChat(stage);
    // Opened from the sheet, the viewer lies above it and covers the window.
    auto* inSheet = stage.root->window()->findChild<QWidget*>(u"meetChatSheet"_s);
    // If the sheet is not found, the viewer opens from the stage root, so the scene still shows
    // the page.
    mirtSpawn(MirtFullPage::show(inSheet ? inSheet : stage.root, kitPageViewer(stage.brightness), {u"meetImageViewer"_s}));
});

}  // namespace
