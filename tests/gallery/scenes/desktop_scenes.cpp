/*
 * Lays out a mock conversation in the stage's root and then opens the tray hint dialog over it.
 * The backdrop is built first so that the dialog has content behind it, and both use the same
 * root. The dialog's task is spawned instead of awaited, so the scene's builder returns while the
 * dialog is still open.
 */
#include "desktop/qt_desktop_platform.h"
#include "desktop/tray_hint_dialog.h"
#include "foundation/async/spawn.h"
#include "gallery.h"

#include <QtGui/QIcon>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

using namespace Qt::StringLiterals;

namespace {

// A conversation behind the dialog, and the tray icon as a light and a dark panel show it.
void desktopSceneBackdrop(GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    auto* panels = new QHBoxLayout;
    // The same 22 pixel icon is drawn on a near-white and a near-black strip, so one that fades
    // into either background stands out at once.
    for (const QColor panel : {QColor(0xF4, 0xF4, 0xF4), QColor(0x20, 0x20, 0x24)}) {
        auto* strip = new QLabel;
        strip->setFixedSize(120, 32);
        strip->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        strip->setStyleSheet(u"background: %1; border-radius: 6px; padding-right: 8px;"_s.arg(panel.name()));
        strip->setPixmap(mirtTrayIcon().pixmap(22, 22));
        panels->addWidget(strip);
    }
    panels->addStretch();
    layout->addLayout(panels);
    for (const auto& line : {u"王小明：下午三點的會議改到 402 會議室"_s, u"陳怡君：收到，我會帶投影轉接頭。"_s}) {
        auto* bubble = new QLabel(line);
        bubble->setFont(theme.font(AppTextStyle::bodyLarge));
        bubble->setStyleSheet(u"background: %1; color: %2; border-radius: 16px; padding: 10px 14px;"_s.arg(
            theme.colors.surfaceContainerHigh.name(), theme.colors.onSurface.name()));
        layout->addWidget(bubble, 0, Qt::AlignLeft);
    }
    layout->addStretch();
}

}  // namespace

GALLERY_SCENE(u"desktop_tray_hint_dialog"_s, QSize(720, 480), [](GalleryStage& stage) {
    desktopSceneBackdrop(stage);
    mirtSpawn(TrayHintDialog::showFor(stage.root, MirtDesktopPlatform::linux));
});
