// The chat list: room tiles in each of their states.
#include "core/config/theme/app_theme.h"
#include "core/widgets/lists/keyed_list_view.h"
#include "features/chat/views/rooms/chat_list_badges.h"
#include "features/chat/views/rooms/room_list_model.h"
#include "features/chat/views/rooms/room_tile_delegate.h"
#include "features/chats/list/chats_home.h"
#include "features/chats/list/room_category_sheets.h"
#include "foundation/async/spawn.h"
#include "gallery.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <QtCore/QTimeZone>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

MirtRoomView galleryListRoom(qint64 id, MirtRoomType type, QString name, QString at,
                             std::optional<qint64> sender, QString senderName, QString text) {
    MirtRoomView r;
    r.id = id;
    r.type = type;
    r.name = std::move(name);
    r.memberCount = type == MirtRoomType::direct ? 2 : 8 + id;
    // A copy is needed here because the same string is moved into the message further down; moving
    // it at this point would leave createdAt empty.
    r.lastMessageAt = at;
    MirtMessageView m;
    m.roomId = id;
    m.senderId = sender;
    m.senderName = std::move(senderName);
    m.text = std::move(text);
    m.createdAt = std::move(at);
    r.lastMessage = m;
    return r;
}

// Fills the stage with one list of nine rooms. The move sheet scene calls it too, to have a
// backdrop for its sheet, so changes here show in both pictures.
void galleryRoomTiles(GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new MirtKeyedListView;
    view->setObjectName(u"roomList"_s);
    view->setFrameShape(QFrame::NoFrame);
    view->setStyleSheet(u"QListView { background: %1; }"_s.arg(theme.colors.surface.name()));
    // Model and delegate get the view as parent, and the layout gives the view to stage.root, so
    // all of them go when the root does.
    auto* model = new MirtRoomListModel(view);
    view->setItemDelegate(new MirtRoomTileDelegate(view));
    view->setModel(model);
    layout->addWidget(view);

    // All times in this scene are fixed and read against this present, in UTC like the stamps
    // ending in Z. 17:42 is 18 minutes earlier, 9 March is the day before, and the oldest rooms
    // fall in the previous year.
    const QDateTime now(QDate(2026, 3, 10), QTime(18, 0), QTimeZone::utc());
    auto pinned = galleryListRoom(1, MirtRoomType::group, u"產品研發部"_s, u"2026-03-10T17:42:00Z"_s,
                                  5, u"林雅婷"_s, u"明天早上十點開週會，記得帶上進度"_s);
    pinned.pinnedAt = u"2026-03-01T00:00:00Z"_s;
    pinned.unread = 3;
    // Sender 1 is context.myUserId, so the last message is the viewer's own.
    auto direct = galleryListRoom(2, MirtRoomType::direct, u"王小明"_s, u"2026-03-10T16:05:00Z"_s, 1,
                                  u"我"_s, u"好的，我晚點傳給你"_s);
    // Id 3 is the one set as selectedRoomId. It has an unread message too, so selection and badge
    // are drawn together.
    auto selected = galleryListRoom(3, MirtRoomType::direct, u"陳怡君"_s, u"2026-03-10T15:30:00Z"_s,
                                    7, u"陳怡君"_s, u"照片我放在共用資料夾了 📷"_s);
    selected.unread = 1;
    auto mention = galleryListRoom(4, MirtRoomType::group, u"設計討論"_s, u"2026-03-09T21:00:00Z"_s,
                                   8, u"張志豪"_s, u"@你 這版首頁可以再看一下嗎？"_s);
    mention.notifyMode = MirtNotifyMode::mention;
    mention.unread = 12;
    // Two of the twelve unread messages are mentions, so this count must not exceed unread.
    mention.mentionUnread = 2;
    auto muted = galleryListRoom(5, MirtRoomType::group, u"公司閒聊"_s, u"2026-03-09T08:12:00Z"_s, 9,
                                 u"小美"_s, u"有人要訂下午茶嗎"_s);
    // The mute ends long after the fixed present, so it is in force. With 128 unread this room
    // also has a three-digit count.
    muted.mutedUntil = u"2099-01-01T00:00:00Z"_s;
    muted.unread = 128;
    auto temporary = galleryListRoom(6, MirtRoomType::group, u"春季活動籌備小組臨時討論區"_s,
                                     u"2026-03-05T10:00:00Z"_s, 3, u"黃冠宇"_s, u"場地已確認"_s);
    temporary.temporary = true;
    auto quillow = galleryListRoom(7, MirtRoomType::quillow, u"網站改版任務"_s,
                                   u"2026-02-20T10:00:00Z"_s, 3, u"黃冠宇"_s, u"任務已完成"_s);
    auto archived = galleryListRoom(8, MirtRoomType::group, u"2025 尾牙"_s, u"2025-12-28T10:00:00Z"_s,
                                    3, u"黃冠宇"_s, u"謝謝大家！"_s);
    // Archived in January 2026, after its last message of December 2025, and temporary at the same
    // time.
    archived.temporary = true;
    archived.archivedAt = u"2026-01-05T00:00:00Z"_s;
    // Sender 66 is the id listed in context.blockedUserIds; the two have to be changed together.
    auto blocked = galleryListRoom(9, MirtRoomType::direct, u"陌生人"_s, u"2025-11-02T10:00:00Z"_s, 66,
                                   u"陌生人"_s, u"hello"_s);

    MirtRoomTileContext context;
    context.now = now;
    context.myUserId = 1;
    context.blockedUserIds = {66};
    context.selectedRoomId = 3;
    // Keys 2 and 3 are the ids of two of the direct rooms. The third, room 9, has no entry and so
    // covers a room with unknown presence.
    context.presence = {{2, MirtPresence::online}, {3, MirtPresence::busy}};
    // The context goes in before the rooms, so the model already has the fixed time and the
    // viewer's id when the rows arrive.
    model->setContext(context);
    model->setRooms({pinned, direct, selected, mention, muted, temporary, quillow, archived, blocked});
}

// Ids start at 1 while the last number of each entry starts at 0, so 家人 has id 2 and position 1.
// Do not use one for the other.
const QList<MirtRoomCategoryView> kGalleryCategories = {
    {1, u"工作"_s, 0}, {2, u"家人"_s, 1}, {3, u"朋友聚會"_s, 2}, {4, u"社團與興趣"_s, 3}};

}  // namespace

GALLERY_SCENE(u"chat_list_room_tiles"_s, QSize(400, 720), galleryRoomTiles);

GALLERY_SCENE(u"chat_list_move_sheet"_s, QSize(400, 720), [](GalleryStage& stage) {
    galleryRoomTiles(stage);
    // The 2 is the id of 家人, not a row index. The task is spawned because a choice would come from
    // a user, and the scene has to return before that.
    mirtSpawn(mirtPickRoomCategory(stage.root, kGalleryCategories, 2));
});

GALLERY_SCENE(u"chat_list_category_name_dialog"_s, QSize(560, 420), [](GalleryStage& stage) {
    // The loops below search the root for the dialog's children, so the spawned task must have
    // built them by the time the call returns.
    mirtSpawn(showRoomCategoryNameDialog(stage.root, kGalleryCategories, std::nullopt));
    // 家人 is already the name of a category in the list given to the dialog, so it fits the error
    // shown. Looping over findChildren means that a renamed field is skipped without a crash, and
    // the picture would then show it blank.
    for (auto* field : stage.root->findChildren<QLineEdit*>(u"categoryNameField"_s)) field->setText(u"家人"_s);
    // The message is written here and does not come from the dialog's own check. It is set after
    // the field's text, so a handler for text changes has already run and cannot clear it.
    for (auto* error : stage.root->findChildren<QLabel*>(u"categoryNameError"_s)) {
        error->setText(u"已有同名的分類"_s);
        error->show();
    }
});

GALLERY_SCENE(u"chat_list_empty_conversation"_s, QSize(640, 420), [](GalleryStage& stage) {
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MirtEmptyConversation);
});

GALLERY_SCENE(u"chat_list_badges"_s, QSize(520, 120), [](GalleryStage& stage) {
    auto* layout = new QHBoxLayout(stage.root);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    // These two badges have the same flags and differ in the number, one digit against three,
    // which shows how the width follows the count.
    layout->addWidget(new MirtUnreadBadge(3, false, false));
    layout->addWidget(new MirtUnreadBadge(128, false, false));
    layout->addWidget(new MirtUnreadBadge(12, true, false));
    layout->addWidget(new MirtUnreadBadge(120, false, true));
    layout->addWidget(new MirtTemporaryRoomBadge(false, false));
    layout->addWidget(new MirtTemporaryRoomBadge(false, true));
    layout->addWidget(new MirtTemporaryRoomBadge(true, false));
    layout->addWidget(new QuillowBadge(false));
    layout->addWidget(new QuillowBadge(true));
    // The stretch takes the leftover width, so the badges stay together at the left and are not
    // spread over the row.
    layout->addStretch();
});
