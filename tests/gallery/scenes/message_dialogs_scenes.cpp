// The message menu as it opens on an own message, the failed-message sheet and the edit dialog.
#include "core/config/theme/app_theme.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "core/widgets/overlays/mirt_popup_menu.h"
#include "features/chat/views/emoji/mirt_emoji_text.h"
#include "features/chats/conversation/menus/message_menu_entries.h"
#include "features/chats/conversation/menus/mirt_edit_message_dialog.h"
#include "features/chats/conversation/menus/mirt_failed_message_sheet.h"
#include "features/chats/conversation/menus/mirt_message_menu.h"
#include "features/chats/conversation/menus/mirt_sender_sheet.h"
#include "foundation/async/spawn.h"
#include "gallery.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace message_dialogs_scenes {

namespace {

// Only the colours depend on whose message it is; the caller chooses the side through the layout's
// alignment.
QWidget* sceneBubble(const QString& text, bool mine, const AppThemeData& theme) {
    auto* bubble = new QLabel(text);
    bubble->setFont(theme.font(AppTextStyle::bodyMedium));
    const QColor fill = mine ? theme.colors.primaryContainer : theme.colors.surfaceContainerHigh;
    const QColor ink = mine ? theme.colors.onPrimaryContainer : theme.colors.onSurface;
    bubble->setContentsMargins(14, 10, 14, 10);
    bubble->setStyleSheet(u"QLabel { background: %1; color: %2; border-radius: 16px; }"_s.arg(fill.name(), ink.name()));
    return bubble;
}

// The second bubble has the same text as the message whose menu is opened below, so the menu
// appears to belong to it.
void conversationBackdrop(GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    auto* outer = new QVBoxLayout(stage.root);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(12);
    outer->addWidget(sceneBubble(u"下午的設計評審改到 3 點，記得帶上週的稿子"_s, false, theme), 0, Qt::AlignLeft);
    outer->addWidget(sceneBubble(u"收到！我把最新的版本整理好再傳上來"_s, true, theme), 0, Qt::AlignRight);
    outer->addWidget(sceneBubble(u"@陳美玲 請幫忙確認會議室"_s, true, theme), 0, Qt::AlignRight);
    outer->addStretch();
}

}  // namespace

GALLERY_SCENE(u"chat_views_message_menu_open"_s, QSize(720, 700), [](GalleryStage& stage) {
    conversationBackdrop(stage);
    // Sender and reader are both 1, which makes this an own message in a group, seen by staff.
    MirtMessageMenuInputs in;
    in.message.message.id = u"m1"_s;
    in.message.message.senderId = 1;
    in.message.message.text = u"收到！我把最新的版本整理好再傳上來"_s;
    in.message.message.createdAt = u"2026-03-02T08:00:00.000Z"_s;
    // Users 1 and 2 have both reacted, so the reader's own reaction is among them.
    in.message.message.reactions = {{u"👍"_s, {1, 2}}};
    in.room.type = MirtRoomType::group;
    in.me = 1;
    // A fixed time one hour after the message was created, 08:00 to 09:00 UTC, so entries that
    // depend on its age do not change with the day the scene runs.
    in.now = QDateTime::fromString(u"2026-03-02T09:00:00.000Z"_s, Qt::ISODateWithMs);
    in.staff = true;
    in.safety = {};
    // The root is shown before a point in it is mapped to the screen, so the mapping uses the
    // window's real position.
    stage.root->show();
    auto entries = mirtMessageMenuEntries(mirtMessageMenuGroups(in), in.message, 1);
    // The point lies at half of the 720 pixel width, near the top. The menu is started without
    // waiting for a choice, since none is made.
    mirtSpawn(MirtPopupMenu::show(stage.root, stage.root->mapToGlobal(QPoint(360, 110)), std::move(entries),
                                  u"messageMenu"_s));
});

GALLERY_SCENE(u"chat_views_failed_message_sheet"_s, QSize(560, 640), [](GalleryStage& stage) {
    conversationBackdrop(stage);
    // The message has only its client id, no server id, and it comes with an error text for the
    // sheet.
    ChatMessage failed;
    failed.message.clientMsgId = u"c1"_s;
    failed.status = ChatSendStatus::failed;
    failed.error = u"網路連線中斷，訊息未送出"_s;
    stage.root->show();
    auto* content = new MirtFailedMessageSheet(mirtFailedSheetOptions(failed, false, 3), stage.root);
    MirtBottomSheetSpec spec;
    spec.key = u"failedMessageBottomSheet"_s;
    auto* sheet = new MirtBottomSheet(stage.root, content, spec);
    mirtSpawn(sheet->open());
});

GALLERY_SCENE(u"chat_views_failed_message_sheet_maybe"_s, QSize(560, 560), [](GalleryStage& stage) {
    conversationBackdrop(stage);
    ChatMessage failed;
    failed.message.clientMsgId = u"c1"_s;
    failed.status = ChatSendStatus::failed;
    // The unclear case: the send failed but the message may have arrived. No error text is set,
    // unlike in the scene above.
    failed.maybeDelivered = true;
    stage.root->show();
    auto* content = new MirtFailedMessageSheet(mirtFailedSheetOptions(failed, false, 1), stage.root);
    auto* sheet = new MirtBottomSheet(stage.root, content, {});
    mirtSpawn(sheet->open());
});

GALLERY_SCENE(u"chat_views_edit_message_dialog"_s, QSize(720, 560), [](GalleryStage& stage) {
    conversationBackdrop(stage);
    MirtEditMessageParams params;
    params.message.id = u"m1"_s;
    params.message.text = u"請幫忙確認會議室"_s;
    // Two of the three names begin with 陳, the letter typed after the @ below, so the list has
    // more than one match. The third member has no email.
    params.members = {{2, u"陳美玲"_s, u"meiling@team.test"_s, {}},
                      {3, u"陳志明"_s, u"chihming@team.test"_s, {}},
                      {4, u"林志豪"_s, {}, {}}};
    stage.root->show();
    auto* dialog = new MirtEditMessageDialog(stage.root, std::move(params));
    // The dialog is opened before the text is changed, so the edits below reach a dialog that is
    // already up, as typing would.
    mirtSpawn(dialog->ask());
    // Typed "@陳" at the start, so the list shows.
    dialog->controller().setValue(MirtTextValue::collapsed(u"@陳 請幫忙確認會議室"_s, 0));
    // The text is the same as in the step before; only the caret moves, from 0 to 2, which is
    // right behind "@陳". That makes the step look like the end of typing a mention.
    dialog->controller().setValue(MirtTextValue::collapsed(u"@陳 請幫忙確認會議室"_s, 2));
});

GALLERY_SCENE(u"chat_views_sender_sheet"_s, QSize(560, 520), [](GalleryStage& stage) {
    conversationBackdrop(stage);
    stage.root->show();
    // The content is made with the stage root as parent and then handed to the sheet that presents
    // it.
    auto* content = new MirtSenderActionSheet(std::nullopt, u"陳美玲"_s, true, true, stage.root);
    auto* sheet = new MirtBottomSheet(stage.root, content, {});
    mirtSpawn(sheet->open());
});

}  // namespace message_dialogs_scenes
