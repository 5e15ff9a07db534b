// The room picture (the editable avatar at rest and uploading, the choice sheet, the member
// pictures) and the room's pins (one by a blocked sender) and to-dos in each state.
#include "core/providers/app_providers.h"
#include "features/auth/models/auth_state.h"
#include "features/call/call_enabled.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/room_info/room_info_avatar.h"
#include "features/room_info/room_info_screen.h"
#include "features/room_info/room_message_sections.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "foundation/stream/stream.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The controller is local, but the returned stream is used long after this function ends. The
// callback therefore owns a copy of the value and sends it on listening, and no later update or
// close follows.
template <class T>
Stream<T> roomNotesSceneStream(T value) {
    StreamController<T> controller;
    controller.setOnListen([value](auto send) { send(value); });
    return controller.stream();
}

// A missing avatar stays std::nullopt, which leaves the member without a picture of their own. All
// members are online.
MirtMemberView roomNotesSceneMember(qint64 id, QString name, MirtMemberRole role, std::optional<QString> avatar = {}) {
    MirtMemberView m;
    m.id = id;
    m.name = std::move(name);
    m.role = role;
    m.avatar = std::move(avatar);
    m.online = true;
    return m;
}

// Several values have to agree: memberCount is the length of the member list, and myRole is the
// role of member 1, because the container signs in as id 1. That member is also the only one
// without a picture.
MirtRoomDetailRes roomNotesSceneGroup() {
    MirtRoomDetailRes d;
    d.room.id = 12;
    d.room.type = MirtRoomType::group;
    d.room.name = u"產品研發部"_s;
    d.room.memberCount = 4;
    d.room.myRole = MirtMemberRole::owner;
    d.room.avatar = u"/files/room.png"_s;
    d.members = {roomNotesSceneMember(1, u"林雅婷"_s, MirtMemberRole::owner),
                 roomNotesSceneMember(2, u"王小明"_s, MirtMemberRole::admin, u"/files/xiaoming.png"_s),
                 roomNotesSceneMember(3, u"陳怡君"_s, MirtMemberRole::member, u"/files/yijun.png"_s),
                 roomNotesSceneMember(4, u"張家豪"_s, MirtMemberRole::member, u"/files/jiahao.png"_s)};
    return d;
}

// The pins and to-dos default to empty for the scenes that show the whole room screen. The room id
// passed to a provider is ignored, so any id is answered with the same room and lists.
std::unique_ptr<ProviderContainer> roomNotesSceneContainer(const MirtRoomDetailRes& detail,
                                                           QList<MirtMessageView> pins = {},
                                                           QList<MirtMessageView> todos = {}) {
    MirtMeRes me;
    me.user.id = 1;
    // Id 9 is the sender of one of the pins in the last scene, and has to stay the same in both
    // places for that pin to count as blocked.
    me.blockedUserIds = {9};
    auto blocks = std::make_shared<MirtBlocks>(nullptr, std::make_shared<MirtBlockPending>(), 1,
                                               std::make_shared<qint64>(0), 1, AuthState::authenticated(me));
    std::vector<ProviderOverride> o;
    o.push_back(preferencesStoreProvider.overrideWithValue(
        std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
    o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
    o.push_back(mirtCallEnabledProvider.overrideWithValue(false));
    // The blocks object is built beforehand and shared by the callback, so each run of it returns
    // the same one.
    o.push_back(mirtBlocksProvider.overrideWith([blocks](Ref) { return blocks; }));
    // Only the room part of the detail is copied into the callback. It is wrapped in an optional
    // because that is the value the provider's stream carries.
    o.push_back(mirtRoomProvider.overrideWith(
        [room = detail.room](Ref, qint64) { return roomNotesSceneStream(std::optional<MirtRoomView>(room)); }));
    // A QCoro task starts running as soon as it is called and this one does not suspend, so the
    // captured detail is read while the callback is alive. The result is a copy, which leaves the
    // captured one intact for the next call.
    o.push_back(mirtRoomDetailProvider.overrideWith(
        [detail](Ref, qint64) -> QCoro::Task<MirtRoomDetailRes> { co_return MirtRoomDetailRes(detail); }));
    o.push_back(mirtRoomPinsProvider.overrideWith([pins](Ref, qint64) { return roomNotesSceneStream(pins); }));
    o.push_back(mirtRoomTodosProvider.overrideWith([todos](Ref, qint64) { return roomNotesSceneStream(todos); }));
    o.push_back(mirtTodoBusyProvider.overrideWith([](Ref) { return roomNotesSceneStream(QSet<QString>{}); }));
    return std::make_unique<ProviderContainer>(std::move(o));
}

RoomInfoScreen* roomNotesSceneScreen(GalleryStage& stage, const MirtRoomDetailRes& detail) {
    auto container = roomNotesSceneContainer(detail);
    // The screen is built from the container before the pointer is moved below. After the move
    // `container` is null and could no longer be dereferenced here.
    auto* screen = new RoomInfoScreen(*container, detail.room.id);
    // Only ownership passes to the stage. The container stays at the same address, so what the
    // screen was given remains valid.
    stage.keep.push_back(std::shared_ptr<ProviderContainer>(std::move(container)));
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen);
    return screen;
}

// The room id is fixed at 12, the id of the group above and the one the two sections are opened
// with.
MirtMessageView roomNotesSceneMessage(QString id, qint64 sender, QString name, QString text, QString at) {
    MirtMessageView m;
    m.id = std::move(id);
    m.roomId = 12;
    m.senderId = sender;
    m.senderName = std::move(name);
    m.text = std::move(text);
    m.createdAt = std::move(at);
    return m;
}

// Works on its own copy of the message and returns it. The to-do takes its time and its author
// from the message, so sender and createdAt have to be filled in first. `done` concerns the task
// as a whole, and the assignees bring their own marks.
MirtMessageView roomNotesSceneTodo(MirtMessageView m, QList<MirtTodoAssignee> assignees, MirtTodoDoneMode mode,
                                   bool done) {
    MirtTodoView t;
    t.setAt = m.createdAt;
    t.setBy = m.senderId;
    t.assignees = std::move(assignees);
    t.doneMode = mode;
    if (done) t.doneAt = u"2026-04-02T09:00:00.000Z"_s;
    m.todo = t;
    m.todoVer = 1;
    return m;
}

// Being done is expressed only by the presence of doneAt, as for the whole task.
MirtTodoAssignee roomNotesSceneAssignee(qint64 id, QString name, bool done) {
    MirtTodoAssignee a;
    a.id = id;
    a.name = std::move(name);
    if (done) a.doneAt = u"2026-04-02T08:00:00.000Z"_s;
    return a;
}

}  // namespace

GALLERY_SCENE(u"room_info_avatar_uploading"_s, QSize(480, 260), [](GalleryStage& stage) {
    auto* layout = new QHBoxLayout(stage.root);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->setSpacing(48);
    layout->addStretch(1);
    const auto room = roomNotesSceneGroup().room;
    // Builds one column at rest and one uploading from the same room, so the two can be compared
    // side by side.
    for (const bool uploading : {false, true}) {
        auto* column = new QVBoxLayout;
        column->setSpacing(12);
        auto* avatar = new RoomEditableAvatar(room, uploading);
        // Disabled while uploading, so the avatar cannot be clicked again during an upload.
        avatar->setEnabled(!uploading);
        column->addWidget(avatar, 0, Qt::AlignHCenter);
        auto* caption = new QLabel(uploading ? u"上傳中"_s : u"可更換"_s);
        caption->setAlignment(Qt::AlignCenter);
        column->addWidget(caption);
        layout->addLayout(column);
    }
    layout->addStretch(1);
});

GALLERY_SCENE(u"room_info_avatar_sheet"_s, QSize(480, 720), [](GalleryStage& stage) {
    roomNotesSceneScreen(stage, roomNotesSceneGroup());
    // The root is passed as a parameter and not captured. Parameters are copied into the
    // coroutine's frame, whereas captures live in the lambda object, which is gone after this
    // statement while the sheet is still waiting for an answer.
    mirtSpawn([](QWidget* root) -> QCoro::Task<void> {
        auto asking = askRoomAvatarAction(root, true, true);
        co_await std::move(asking);
    }(stage.root));
});

GALLERY_SCENE(u"room_info_avatar_members"_s, QSize(480, 720), [](GalleryStage& stage) {
    const auto group = roomNotesSceneGroup();
    roomNotesSceneScreen(stage, group);
    // The member list is taken by value for the same reason as the root: the coroutine needs it
    // after this scene function, and with it `group`, has ended.
    mirtSpawn([](QWidget* root, QList<MirtMemberView> members) -> QCoro::Task<void> {
        auto asking = askRoomAvatarMember(root, members);
        // Skipping the first entry leaves out the owner, who is the signed-in person and has no
        // picture. The three members that remain all have one.
        co_await std::move(asking);
    }(stage.root, group.members.mid(1)));
});

GALLERY_SCENE(u"room_info_pins_todos"_s, QSize(480, 900), [](GalleryStage& stage) {
    using D = MirtTodoDoneMode;
    // The picture and the file have no text, so their rows have to be described by the message
    // kind, and for the file also by its name.
    auto image = roomNotesSceneMessage(u"p1"_s, 2, u"王小明"_s, QString(), u"2026-04-01T02:15:00.000Z"_s);
    image.kind = MirtMessageKind::image;
    auto file = roomNotesSceneMessage(u"p3"_s, 3, u"陳怡君"_s, QString(), u"2026-03-28T09:40:00.000Z"_s);
    file.kind = MirtMessageKind::file;
    MirtFileRef spec;
    spec.name = u"Q2 產品規格書 v3.pdf"_s;
    file.files = {spec};
    // The middle pin comes from id 9, who is blocked in the container. Its text says that it
    // should not be seen, so it is easy to notice if the section lets it through.
    const QList<MirtMessageView> pins = {
        image,
        roomNotesSceneMessage(u"p2"_s, 9, u"路人甲"_s, u"不該看到"_s, u"2026-03-30T01:00:00.000Z"_s),
        file,
    };
    // Seen as id 1, the four tasks are: open and assigned to me, open and assigned only to others,
    // open although two of three including me are done because the mode is `all`, and done with no
    // assignees.
    const QList<MirtMessageView> todos = {
        roomNotesSceneTodo(roomNotesSceneMessage(u"t1"_s, 2, u"王小明"_s, u"週五前完成首頁視覺稿，並整理各裝置的斷點與間距規則"_s,
                                                 u"2026-04-01T03:00:00.000Z"_s),
                           {roomNotesSceneAssignee(1, u"林雅婷"_s, false)}, D::any, false),
        roomNotesSceneTodo(roomNotesSceneMessage(u"t2"_s, 1, u"林雅婷"_s, u"確認字型授權"_s, u"2026-04-01T04:00:00.000Z"_s),
                           {roomNotesSceneAssignee(3, u"陳怡君"_s, false), roomNotesSceneAssignee(4, u"張家豪"_s, false)},
                           D::any, false),
        roomNotesSceneTodo(roomNotesSceneMessage(u"t3"_s, 3, u"陳怡君"_s, u"填寫季度回饋表"_s, u"2026-04-01T05:00:00.000Z"_s),
                           {roomNotesSceneAssignee(1, u"林雅婷"_s, true), roomNotesSceneAssignee(2, u"王小明"_s, false),
                            roomNotesSceneAssignee(4, u"張家豪"_s, true)},
                           D::all, false),
        roomNotesSceneTodo(roomNotesSceneMessage(u"t4"_s, 4, u"張家豪"_s, u"預訂會議室"_s, u"2026-04-01T06:00:00.000Z"_s), {},
                           D::any, true),
    };
    // Both sections below read from this one container, which supplies the pins to the first and
    // the to-dos to the second.
    auto container = roomNotesSceneContainer(roomNotesSceneGroup(), pins, todos);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the scroll area fit the content to its own width, so that long texts wrap instead of
    // needing a horizontal scroll.
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 24);
    column->setSpacing(0);
    column->addWidget(new RoomPinsSection(*container, 12, 1, false, {}));
    column->addWidget(new RoomTodosSection(*container, 12, 1, false, {}));
    // Takes up the height that is left over, so the sections keep to the top.
    column->addStretch(1);
    // Set after the content has its layout and both sections. The scroll area owns the content
    // from here on.
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    // The pointer is moved last because the sections above still dereference it. Without this the
    // container would be destroyed at the end of the function, under the widgets that use it.
    stage.keep.push_back(std::shared_ptr<ProviderContainer>(std::move(container)));
});
