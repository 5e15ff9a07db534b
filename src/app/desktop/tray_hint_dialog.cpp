/*
 * Builds a one-button message dialog whose title and body follow the platform, and a coroutine
 * that opens it and waits for it to close. The constructor lays out an icon beside a wrapped text,
 * coloured from the parent's theme, and the button ends the dialog through finish(), which lets
 * showFor() complete.
 */
#include "desktop/tray_hint_dialog.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

struct TrayHintTexts {
    QString title;
    QString text;
};

// Any value other than macos gets the system tray wording with Ctrl+Q, so a new platform falls
// into that branch until it has its own.
TrayHintTexts trayHintTexts(MirtDesktopPlatform platform) {
    if (platform == MirtDesktopPlatform::macos) {
        return {u"Velkin仍在選單列執行"_s,
                u"關閉視窗後，Velkin會在選單列繼續接收訊息。\n\n點 Dock 或選單列的Velkin圖示可再次開啟；要完全結束請按 ⌘Q，或從選單列圖示選「結束Velkin」。也可以到「設定 → macOS」關閉這個行為。"_s};
    }
    return {u"Velkin仍在系統匣執行"_s,
            u"關閉視窗後，Velkin會在系統匣繼續接收訊息。\n\n點系統匣的Velkin圖示可再次開啟；要完全結束請按 Ctrl+Q，或從系統匣圖示選「結束Velkin」。也可以到「設定 → Linux」關閉這個行為。"_s};
}

}  // namespace

TrayHintDialog::TrayHintDialog(QWidget* parent, MirtDesktopPlatform platform)
    : MirtDialog(parent, u"trayHintDialog"_s, trayHintTexts(platform).title) {
    const auto& theme = AppTheme::of(parent);
    // The base constructor took the title from its own call, since no local can exist before it
    // runs; this second call serves the body.
    const auto texts = trayHintTexts(platform);
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    auto* icon = new QLabel;
    icon->setObjectName(u"trayHintDialogIcon"_s);
    icon->setPixmap(MirtIcons::pixmap(u"info_outline"_s, 28, theme.colors.primary, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* message = new QLabel(texts.text);
    message->setObjectName(u"trayHintDialogMessage"_s);
    message->setWordWrap(true);
    message->setFont(theme.font(AppTextStyle::bodyMedium));
    message->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurfaceVariant.name()));
    // A wrapped label beside the icon does not tell the dialog its height: fix it for the width.
    constexpr int kMessageWidth = 392;
    message->setFixedWidth(kMessageWidth);
    // heightForWidth measures with the current font and word wrap, so both have to be set before
    // this line.
    message->setMinimumHeight(message->heightForWidth(kMessageWidth));
    row->addWidget(message, 1);
    body()->addLayout(row);
    auto* ok = addButton(u"trayHintDialogOk"_s, u"知道了"_s, true, false);
    connect(ok, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::yes); });
}

QCoro::Task<void> TrayHintDialog::showFor(QWidget* parent, MirtDesktopPlatform platform) {
    auto* dialog = new TrayHintDialog(parent, platform);
    auto asked = dialog->ask();
    co_await std::move(asked);
}
