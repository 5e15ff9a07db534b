// The chat views: avatars, stickers and inline emoji, the emoji picker and the attach menu.
#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_input.h"
#include "core/widgets/overlays/mirt_popup_menu.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/avatar/mirt_presence.h"
#include "features/chat/views/emoji/mirt_emoji_picker.h"
#include "features/chat/views/emoji/mirt_emoji_text_edit.h"
#include "features/chat/views/emoji/mirt_sticker_views.h"
#include "features/chats/composer/mirt_attach_menu.h"
#include "foundation/async/spawn.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"
#include "support/fake_image_factory.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {


// Returned without a parent: the caller has to add it to a layout, which then hands ownership to
// the layout's widget. The colour goes in through the style sheet, since a plain palette entry
// gives way to a sheet.
QLabel* galleryCaption(const QString& text, const AppThemeData& theme) {
    auto* label = new QLabel(text);
    label->setFont(theme.font(AppTextStyle::labelMedium));
    label->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurfaceVariant.name()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Builds one list entry, an avatar of radius 20 with the name over the status line. The status
// text is passed in separately and is not derived from presence, so a caller has to keep the two
// in agreement. The row has no parent until it is put in a layout.
QWidget* galleryPersonRow(const QString& name, MirtPresence presence, const QString& status,
                          const AppThemeData& theme) {
    auto* row = new QWidget;
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    auto* avatar = new MirtAvatar(name, std::nullopt, 20);
    avatar->setPresence(presence);
    l->addWidget(avatar);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* title = new QLabel(name);
    title->setFont(theme.font(AppTextStyle::titleSmall));
    title->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurface.name()));
    auto* line = new QLabel(status);
    line->setFont(theme.font(AppTextStyle::bodySmall));
    line->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurfaceVariant.name()));
    texts->addWidget(title);
    texts->addWidget(line);
    l->addLayout(texts);
    // The stretch takes the spare width, so avatar and texts stay together on the left however
    // wide the row gets.
    l->addStretch();
    return row;
}

}  // namespace

// Each spec fills one grid column, with the avatar in row 0 and its caption in row 1. The person
// rows below reuse the same avatar widget in its list form.
GALLERY_SCENE(u"chat_views_avatars"_s, QSize(720, 420), [](GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    auto* outer = new QVBoxLayout(stage.root);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(20);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(28);
    grid->setVerticalSpacing(8);
    // An empty presence means none is set at all, which differs from offline. An empty icon means
    // setIcon is not called and the avatar keeps what it draws from the name.
    struct Spec {
        QString name;
        int radius;
        std::optional<MirtPresence> presence;
        QString icon;
        QString caption;
    };
    // The names are the edge cases here. The flag is a pair of code points taking four UTF-16
    // units, so cutting the name after one QChar or one code point would break it. The name of
    // three spaces is not empty, yet has no visible character to draw. Radii 12 and 40 bracket the
    // usual 28.
    const QList<Spec> specs = {
        {u"王小明"_s, 28, MirtPresence::online, {}, u"上線中"_s},
        {u"🇹🇼 台灣隊"_s, 28, MirtPresence::busy, {}, u"國旗整個保留"_s},
        {u"   "_s, 28, MirtPresence::offline, {}, u"空白名稱"_s},
        {u"Emily"_s, 28, MirtPresence::workOffline, {}, u"上班・離線"_s},
        {u"專案群組"_s, 28, std::nullopt, u"groups"_s, u"群組"_s},
        {u"陳"_s, 12, MirtPresence::away, {}, u"半徑 12"_s},
        {u"林志豪"_s, 40, MirtPresence::leave, {}, u"半徑 40"_s},
    };
    for (int i = 0; i < specs.size(); ++i) {
        auto* avatar = new MirtAvatar(specs[i].name, std::nullopt, specs[i].radius);
        // The object name follows the position in the list, from avatar_0 to avatar_6, so a spec
        // inserted in the middle renames those after it.
        avatar->setObjectName(u"avatar_"_s + QString::number(i));
        avatar->setPresence(specs[i].presence);
        if (!specs[i].icon.isEmpty()) avatar->setIcon(specs[i].icon);
        // The radius 40 avatar sets the height of the row. Bottom alignment puts the smaller ones
        // on the same lower edge, next to their captions, instead of floating in the middle.
        grid->addWidget(avatar, 0, i, Qt::AlignHCenter | Qt::AlignBottom);
        grid->addWidget(galleryCaption(specs[i].caption, theme), 1, i);
    }
    outer->addLayout(grid);
    auto* people = new QVBoxLayout;
    people->setSpacing(10);
    people->addWidget(galleryPersonRow(u"張雅婷"_s, MirtPresence::online, u"上線中"_s, theme));
    people->addWidget(galleryPersonRow(u"李大華"_s, MirtPresence::field, u"外勤・拜訪客戶"_s, theme));
    people->addWidget(galleryPersonRow(u"吳佩珊"_s, MirtPresence::leaveOffline, u"休假・離線"_s, theme));
    outer->addLayout(people);
    outer->addStretch();
});

GALLERY_SCENE(u"chat_views_stickers"_s, QSize(720, 460), [](GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    auto images = std::make_shared<FakeImageFactory>();
    // The stage takes a share in the factory so that it outlives this lambda, because image loads
    // can still be running after the scene is built.
    stage.keep.push_back(images);
    auto* outer = new QVBoxLayout(stage.root);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(16);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    // Puts any view in a fixed 96 by 96 box with its caption below, so views of size 92, 76 and 48
    // take equal cells and the captions line up. It captures locals by reference and may only be
    // called while the scene is being built.
    const auto add = [&](QWidget* view, const QString& caption) {
        auto* column = new QVBoxLayout;
        auto* box = new QWidget;
        box->setFixedSize(96, 96);
        auto* centred = new QVBoxLayout(box);
        centred->setContentsMargins(0, 0, 0, 0);
        centred->addWidget(view, 0, Qt::AlignCenter);
        column->addWidget(box, 0, Qt::AlignHCenter);
        column->addWidget(galleryCaption(caption, theme));
        row->addLayout(column);
    };
    add(new MirtStickerView(images, fakeStickerRef(u"1"_s, 370, 320, u"https://cdn.test/s/cat1.png"_s), 92, true),
        u"貼圖 92"_s);
    add(new MirtStickerView(images, fakeStickerRef(u"2"_s, 100, 50, u"https://cdn.test/s/cat2.png"_s), 92, true),
        u"小於方框"_s);
    // The loading sticker and the failed one below both pass 0 by 0 and size 76. Apart from the id
    // they differ only in the address, so the state each shows comes from how the image factory
    // answers that path.
    add(new MirtStickerView(images, fakeStickerRef(u"3"_s, 0, 0, u"https://cdn.test/slow/cat3.png"_s), 76, true),
        u"載入中"_s);
    add(new MirtStickerView(images, fakeStickerRef(u"4"_s, 0, 0, u"https://cdn.test/broken/x.png"_s), 76, true),
        u"載入失敗"_s);
    add(new MirtStickerCover(images, u"https://cdn.test/s/cover.png"_s, 48, false), u"封面"_s);
    add(new MirtStickerCover(images, std::nullopt, 48, false), u"無封面"_s);
    row->addStretch();
    outer->addLayout(row);

    auto* emojiRow = new QHBoxLayout;
    emojiRow->setSpacing(12);
    for (int i = 0; i < 4; ++i) {
        emojiRow->addWidget(new MirtInlineEmojiImage(
            images, fakeStickerRef(u"e"_s + QString::number(i), 128, 128, u"https://cdn.test/e/"_s + QString::number(i) + u".png"_s),
            36, false));
    }
    // A 10 to 1 image whose load fails, so the placeholder's width can be compared with the square
    // emoji before it.
    emojiRow->addWidget(new MirtInlineEmojiImage(images, fakeStickerRef(u"eb"_s, 1000, 100, u"https://cdn.test/broken/e.png"_s), 36, false));
    emojiRow->addWidget(galleryCaption(u"表情貼 36（最後一個載入失敗）"_s, theme));
    emojiRow->addStretch();
    outer->addLayout(emojiRow);

    // The controller is given the registry by reference, and the edit below is given the
    // controller the same way. Neither reference owns anything, so both objects go into stage.keep
    // to live on after this lambda returns.
    auto registry = std::make_shared<MirtComposerEmojiRegistry>();
    auto controller = std::make_shared<MirtEmojiTextEditingController>(MirtEmojiTextEditingController::MarkRanges{}, *registry);
    stage.keep.push_back(controller);
    stage.keep.push_back(registry);
    auto* edit = new MirtEmojiTextEdit(*controller, images);
    edit->setObjectName(u"composerField"_s);
    mirtStyleInput(edit);
    edit->setFont(theme.font(AppTextStyle::bodyLarge));
    edit->setFixedHeight(96);
    // The text is eight characters and a space, so caret position 9 is its very end and the emoji
    // that follows is inserted there. Changing the text means changing this number too.
    controller->setValue(MirtTextValue::collapsed(u"今天的會議辛苦了 "_s, 9));
    controller->insertEmoji(fakeStickerRef(u"e1"_s, 128, 128, u"https://cdn.test/e/1.png"_s));
    // The value is read again after the first emoji went in. Building on an earlier copy would
    // drop that emoji when setValue replaces the whole content.
    controller->setValue(mirtInsertText(controller->value(), u" 明天見！"_s));
    controller->insertEmoji(fakeStickerRef(u"e2"_s, 128, 128, u"https://cdn.test/e/2.png"_s));
    outer->addWidget(galleryCaption(u"輸入框裡的表情貼"_s, theme), 0, Qt::AlignLeft);
    outer->addWidget(edit);
    outer->addStretch();
});

GALLERY_SCENE(u"chat_views_emoji_picker"_s, QSize(760, 420), [](GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    auto* row = new QHBoxLayout(stage.root);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    // Each picker gets a store of its own, so nothing recorded by the picks made on the second can
    // show up in the first.
    auto empty = std::make_shared<InMemoryPreferencesStore>();
    auto used = std::make_shared<InMemoryPreferencesStore>();
    stage.keep.push_back(empty);
    stage.keep.push_back(used);
    auto* fresh = new MirtEmojiPicker(mirtEmojiPickerConfig(theme.colors, 380, true), empty);
    // Two pickers of 350, the gap of 16 and two margins of 16 come to 748, which fits the scene's
    // width of 760.
    fresh->setFixedWidth(350);
    row->addWidget(fresh);
    auto* browsing = new MirtEmojiPicker(mirtEmojiPickerConfig(theme.colors, 380, false), used);
    browsing->setFixedWidth(350);
    // The picks go through the picker itself rather than being written to the store by hand. The
    // category is opened after them, so the view ends on the smileys.
    for (const auto& e : {u"👍"_s, u"😂"_s, u"🎉"_s}) browsing->pick(e);
    browsing->showCategory(u"smileys"_s);
    row->addWidget(browsing);
});

GALLERY_SCENE(u"chat_views_attach_menu"_s, QSize(560, 360), [](GalleryStage& stage) {
    // The root is shown first because mapToGlobal needs the window's real position to turn the
    // point 40, 60 into screen coordinates.
    stage.root->show();
    // The menu's task is handed to mirtSpawn because this lambda is not a coroutine and cannot
    // await it.
    mirtSpawn(MirtPopupMenu::show(stage.root, stage.root->mapToGlobal(QPoint(40, 60)),
                                  mirtAttachMenuItems(true, true), u"attachMenu"_s));
});
