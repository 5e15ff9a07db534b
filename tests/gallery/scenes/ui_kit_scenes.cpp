// The UI kit's pieces as the views show them.
#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "core/widgets/overlays/mirt_popup_menu.h"
#include "core/widgets/overlays/placeholder_dialog.h"
#include "core/widgets/overlays/snack_bar.h"
#include "core/widgets/sections/mirt_expandable_section.h"
#include "foundation/async/spawn.h"
#include "gallery.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A few lines of a conversation behind the overlays, so that they are seen over something.
void backdrop(GalleryStage& stage) {
    const auto& c = AppTheme::of(stage.brightness).colors;
    // The layout goes on the stage's root, and a widget takes only one. A scene that calls this
    // must not install its own there; it puts its content into an overlay.
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    const QStringList lines = {u"王小明：明天的會議改到下午兩點 👍"_s, u"陳怡君：好的，我會準備簡報。"_s,
                               u"林志豪：記得帶上週的報表 📊"_s};
    for (const auto& line : lines) {
        auto* bubble = new QLabel(line);
        bubble->setFont(AppTheme::of(stage.brightness).font(AppTextStyle::bodyLarge));
        bubble->setStyleSheet(u"background: %1; color: %2; border-radius: 16px; padding: 10px 14px;"_s.arg(
            c.surfaceContainerHigh.name(), c.onSurface.name()));
        // The alignment lets a bubble keep the width of its own text. Without it the layout would
        // stretch every bubble across the window.
        layout->addWidget(bubble, 0, Qt::AlignLeft);
    }
    layout->addStretch();
}

// Builds one line of a bottom sheet as a button. Clicking it ends the sheet around it with the
// given value, which becomes the sheet's result, so the rows of one sheet need different values.
QWidget* sheetRow(const QString& key, const QString& icon, const QString& text, int value, bool destructive) {
    auto* button = new QPushButton(text);
    button->setObjectName(key);
    button->setIcon(MirtIcons::icon(icon, destructive ? AppTheme::of(nullptr).colors.error
                                                      : AppTheme::of(nullptr).colors.onSurfaceVariant));
    button->setIconSize(QSize(24, 24));
    mirtStyleButton(button, destructive ? MirtButtonStyle::textDestructive : MirtButtonStyle::text);
    const auto& c = AppTheme::of(nullptr).colors;
    // The row's rules are added to the sheet that mirtStyleButton has just set, so this must come
    // after that call. Standing later, they win over earlier rules of the same weight, which turns
    // a centred button into a square-cornered, left-aligned row.
    button->setStyleSheet(button->styleSheet() +
                          u"QAbstractButton { text-align: left; border-radius: 0; min-height: 56px; padding: 0 24px;"
                          " color: %1; }"_s.arg((destructive ? c.error : c.onSurface).name()));
    // The sheet is looked up on the click and not now, because the row is built before its content
    // is handed to a sheet. With the button as context, the connection ends with the button.
    QObject::connect(button, &QPushButton::clicked, button,
                     [button, value] { MirtBottomSheet::of(button)->finish(value); });
    return button;
}

GALLERY_SCENE(u"ui_kit_snack_bars"_s, QSize(720, 700), [](GalleryStage& stage) {
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The bars cover short and long texts, with and without an action, lasting or not. The actions
    // do nothing when clicked.
    const std::vector<MirtSnackBarSpec> specs = {
        MirtSnackBarSpec(u"已複製訊息"_s),
        MirtSnackBarSpec(u"已刪除分類「工作」"_s).withAction(u"復原"_s, [] {}),
        MirtSnackBarSpec(u"移到分類失敗：連線逾時，請檢查網路狀態"_s, true),
        MirtSnackBarSpec(u"會議仍在進行，離開前請先結束會議"_s).withAction(u"結束會議"_s, [] {}).asLasting(),
        MirtSnackBarSpec(u"已移除 3 場已結束的會議"_s).withAction(u"復原"_s, [] {}).asLasting(),
    };
    for (const auto& spec : specs) {
        auto* panel = new QWidget;
        // Five panels of 140 fill the scene's height of 700 exactly. A sixth bar needs a taller
        // scene.
        panel->setFixedHeight(140);
        layout->addWidget(panel);
        // Every panel is marked as a host of its own before a host is asked for, so the five bars
        // can be seen together, one to a panel.
        MirtSnackBarHost::markHost(panel);
        // The layout has not run yet, so the panel would still have a default width when the bar
        // is shown. The numbers repeat the scene's width and the fixed height above.
        panel->resize(720, 140);
        MirtSnackBarHost::of(panel)->show(spec);
    }
});

GALLERY_SCENE(u"ui_kit_expandable_sections"_s, QSize(420, 360), [](GalleryStage& stage) {
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(0);
    // Makes a section's content without a parent; the section it is passed to takes it in.
    const auto body = [](const QString& text) {
        auto* label = new QLabel(text);
        label->setWordWrap(true);
        label->setContentsMargins(16, 4, 16, 12);
        return label;
    };
    // Only this section passes true at the end, to be drawn open. The two below leave it at its
    // default, and their body text reads "collapsed".
    layout->addWidget(new MirtExpandableSection(
        u"會議設定"_s, u"meetingSettingsSection"_s,
        body(u"開始時自動錄影、與會者進入時靜音，並允許訪客透過連結加入。"_s), true));
    layout->addWidget(new MirtExpandableSection(u"進階選項"_s, u"advancedSection"_s, body(u"（收合）"_s)));
    layout->addWidget(new MirtExpandableSection(u"已封存的議程"_s, u"archivedSection"_s, body(u"（收合）"_s)));
    // Takes up the height left over, so that the sections stay together at the top.
    layout->addStretch(1);
});

GALLERY_SCENE(u"ui_kit_confirm_dialog"_s, QSize(720, 480), [](GalleryStage& stage) {
    backdrop(stage);
    // The dialog's task ends only with an answer, and nobody answers here. Spawning it lets the
    // scene function return while the dialog stays open for the picture.
    mirtSpawn(MirtConfirmDialog::confirm(
        stage.root, {u"封鎖王小明？"_s, u"封鎖後，對方無法再傳訊息給你，也無法邀請你加入群組。"_s, u"封鎖"_s, true,
                     u"blockConfirm"_s, {}, {}}));
});

GALLERY_SCENE(u"ui_kit_text_field_dialog"_s, QSize(720, 480), [](GalleryStage& stage) {
    backdrop(stage);
    MirtTextFieldSpec spec;
    spec.title = u"新增分類"_s;
    spec.placeholder = u"分類名稱"_s;
    // Six code points out of the 20 allowed: four characters, a space and the rocket, which is one
    // code point although it takes two UTF-16 units.
    spec.initialText = u"專案討論 🚀"_s;
    spec.actionLabel = u"新增"_s;
    spec.maxCodePoints = 20;
    auto* dialog = new MirtTextFieldDialog(stage.root, spec);
    // The error is put in directly before the dialog is asked. Nothing is submitted, so the
    // picture does not depend on a failing request.
    dialog->setError(u"新增分類失敗：已有同名的分類"_s);
    mirtSpawn(dialog->ask());
});

GALLERY_SCENE(u"ui_kit_placeholder_dialog"_s, QSize(720, 480), [](GalleryStage& stage) {
    backdrop(stage);
    auto* dialog = new MirtPlaceholderDialog(stage.root, u"todoAssignDialog"_s, u"指定負責人"_s, u"訊息 1024"_s);
    mirtSpawn(dialog->ask());
});

GALLERY_SCENE(u"ui_kit_bottom_sheet"_s, QSize(720, 640), [](GalleryStage& stage) {
    backdrop(stage);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(0);
    auto* title = new QLabel(u"王小明"_s);
    title->setFont(AppTheme::of(stage.brightness).font(AppTextStyle::titleMedium));
    // The side margin of 24 equals the rows' padding, so the name lines up with the left edge of
    // the rows.
    title->setContentsMargins(24, 0, 24, 8);
    layout->addWidget(title);
    // The numbers 1 to 4 are the results the rows finish the sheet with. Only the last row is
    // drawn as destructive.
    layout->addWidget(sheetRow(u"sheetProfile"_s, u"person"_s, u"查看個人資料"_s, 1, false));
    layout->addWidget(sheetRow(u"sheetChat"_s, u"chat_bubble_outline"_s, u"傳送私訊"_s, 2, false));
    layout->addWidget(sheetRow(u"sheetMention"_s, u"alternate_email"_s, u"提及"_s, 3, false));
    layout->addWidget(sheetRow(u"sheetBlock"_s, u"block"_s, u"封鎖"_s, 4, true));
    mirtSpawn(MirtBottomSheet::show(stage.root, content));
});

GALLERY_SCENE(u"ui_kit_popup_menu"_s, QSize(720, 520), [](GalleryStage& stage) {
    backdrop(stage);
    // The window is shown first, so that mapToGlobal below works from its actual place on the
    // screen and the menu opens over the conversation.
    stage.root->show();
    std::vector<MirtMenuEntry> entries = {
        MirtMenuEntry::custom(u"menuReactions"_s,
                              [](MirtPopupMenu& menu) {
                                  // The row is built by a callback that receives the menu, because
                                  // its buttons need the menu to pick from. It is 224 wide: five
                                  // buttons of 40, four gaps of 2 and margins of 8 on both sides.
                                  auto* row = new QWidget;
                                  auto* l = new QHBoxLayout(row);
                                  l->setContentsMargins(8, 0, 8, 4);
                                  l->setSpacing(2);
                                  for (const auto& e : {u"👍"_s, u"❤️"_s, u"😂"_s, u"😮"_s, u"🙏"_s}) {
                                      auto* b = new QPushButton(e);
                                      b->setFlat(true);
                                      // A square of 40 with a corner radius of 20 gives a round
                                      // hover spot.
                                      b->setFixedSize(40, 40);
                                      QFont f = b->font();
                                      f.setPixelSize(22);
                                      b->setFont(f);
                                      b->setStyleSheet(u"QPushButton { border: none; border-radius: 20px; }"
                                                       "QPushButton:hover { background: rgba(128,128,128,40); }"_s);
                                      // The emoji is captured by copy, as the list it comes from
                                      // is gone when the loop ends. The menu is captured by
                                      // reference, which holds because it is also the connection's
                                      // context: once it is destroyed, the click no longer calls
                                      // this.
                                      QObject::connect(b, &QPushButton::clicked, &menu, [&menu, e] { menu.pick(e); });
                                      l->addWidget(b);
                                  }
                                  return row;
                              }),
        MirtMenuEntry::divider(),
        MirtMenuEntry::item(u"menuReply"_s, u"回覆"_s, u"reply"_s, u"reply"_s),
        MirtMenuEntry::item(u"menuCopy"_s, u"複製"_s, u"copy"_s, u"content_copy"_s),
        MirtMenuEntry::item(u"menuTodo"_s, u"設為待辦"_s, u"todo"_s, u"checklist"_s),
        MirtMenuEntry::item(u"menuEdit"_s, u"編輯"_s, u"edit"_s, u"edit"_s, false),
        MirtMenuEntry::divider(),
        MirtMenuEntry::item(u"menuRecall"_s, u"收回"_s, u"recall"_s, u"undo"_s, true, true),
    };
    // The entries are moved into the menu and must not be used after this call.
    mirtSpawn(MirtPopupMenu::show(stage.root, stage.root->mapToGlobal(QPoint(220, 90)), std::move(entries),
                                  u"messageMenu"_s));
});

GALLERY_SCENE(u"ui_kit_icons"_s, QSize(960, 880), [](GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    auto* grid = new QGridLayout(stage.root);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setSpacing(4);
    // The names come from the icon set itself, so an icon added there appears here without a
    // change to the scene. A larger set may need a taller scene.
    const QStringList names = MirtIcons::names();
    constexpr int columns = 8;
    for (int i = 0; i < names.size(); ++i) {
        auto* cell = new QWidget;
        auto* v = new QVBoxLayout(cell);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        auto* icon = new QLabel;
        icon->setPixmap(MirtIcons::pixmap(names[i], 24, theme.colors.onSurfaceVariant));
        icon->setAlignment(Qt::AlignCenter);
        auto* label = new QLabel(names[i]);
        QFont f = theme.font(AppTextStyle::labelSmall);
        // Eight columns share 960 less 32 of margins and 28 of gaps, about 112 pixels each. The
        // small size helps long icon names fit into that.
        f.setPixelSize(9);
        label->setFont(f);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(u"color: %1;"_s.arg(theme.colors.outline.name()));
        v->addWidget(icon);
        v->addWidget(label);
        // Fills the grid row by row: with 8 columns, index 10 lands in row 1, column 2, counted
        // from zero.
        grid->addWidget(cell, i / columns, i % columns);
    }
});

}  // namespace
