// The room information screen: an owner's group, an archived group, a direct room with its peer,
// a companion-project room with its note, the members with their tags and a project's external
// members; the mute, notify, rename and nickname dialogs over the page.
#include "core/providers/app_providers.h"
#include "features/call/call_enabled.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/room_info/room_info_dialogs.h"
#include "features/room_info/room_info_rules.h"
#include "features/room_info/room_info_screen.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "foundation/stream/stream.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"

#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Fills five fields and leaves the rest of the view at its defaults. A guest flag or a status text
// is set afterwards on the element in the list, as roomInfoSceneDirect() does.
MirtMemberView roomInfoSceneMember(qint64 id, QString name, MirtMemberRole role, bool online, QString email = {}) {
    MirtMemberView m;
    m.id = id;
    m.name = std::move(name);
    m.email = std::move(email);
    m.role = role;
    m.online = online;
    return m;
}

// Owns the provider container that the screen gets by reference. The stage keeps this object, so
// the container is still there after the scene function has returned.
struct RoomInfoScene {
    MirtRoomDetailRes detail;
    std::unique_ptr<ProviderContainer> container;
};

// Turns one detail value into a running page. The room provider and the detail provider are
// overridden to answer from the same value whatever id they are asked for, so the header and the
// member list cannot disagree. With panel set, the screen is built with RoomInfoParams::panel.
RoomInfoScreen* roomInfoSceneScreen(GalleryStage& stage, MirtRoomDetailRes detail, bool panel = false) {
    auto scene = std::make_shared<RoomInfoScene>();
    scene->detail = std::move(detail);
    std::vector<ProviderOverride> o;
    o.push_back(preferencesStoreProvider.overrideWithValue(
        std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
    // There is no repository here. The room and its detail come from the two overrides further
    // down.
    o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
    o.push_back(mirtCallEnabledProvider.overrideWithValue(true));
    // The overrides capture this copy by value, so they hold no reference into the scene object.
    const MirtRoomDetailRes fixed = scene->detail;
    // The room is sent when a listener arrives, not when the stream is made. The callback has its
    // own copy of the room, because it runs after this factory lambda has returned.
    o.push_back(mirtRoomProvider.overrideWith([fixed](Ref, qint64) {
        StreamController<std::optional<MirtRoomView>> controller;
        controller.setOnListen([room = fixed.room](auto send) { send(std::optional<MirtRoomView>(room)); });
        return controller.stream();
    }));
    // This coroutine reads its capture directly. That works because a QCoro task starts at once
    // and the body has no suspension before the read. With a co_await in front, the value would
    // have to come in as a parameter, as in the dialog scenes below.
    o.push_back(mirtRoomDetailProvider.overrideWith(
        [fixed](Ref, qint64) -> QCoro::Task<MirtRoomDetailRes> { co_return MirtRoomDetailRes(fixed); }));
    scene->container = std::make_unique<ProviderContainer>(std::move(o));
    RoomInfoParams params;
    params.panel = panel;
    // Built before the scene is moved into the stage's list, since the container and the room id
    // are still read through the local pointer, which is empty after the move.
    auto* screen = new RoomInfoScreen(*scene->container, scene->detail.room.id, std::move(params));
    stage.keep.push_back(std::move(scene));
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen);
    return screen;
}

// The base that most group and project scenes start from. It is returned by value, so a scene can
// change its copy freely. The member count is a separate field and does not follow the list: it
// says 12 while three members are listed.
MirtRoomDetailRes roomInfoSceneGroup() {
    MirtRoomDetailRes d;
    d.room.id = 12;
    d.room.type = MirtRoomType::group;
    d.room.name = u"產品研發部"_s;
    d.room.memberCount = 12;
    d.room.myRole = MirtMemberRole::owner;
    d.room.pinnedAt = u"2026-04-01T08:00:00.000Z"_s;
    d.room.notifyMode = MirtNotifyMode::mention;
    // The temporary flag and the archive time belong together. Scenes that switch the flag off
    // also reset the time.
    d.room.temporary = true;
    d.room.archiveAt = u"2026-12-31T10:00:00.000Z"_s;
    d.members = {roomInfoSceneMember(1, u"林雅婷"_s, MirtMemberRole::owner, true),
                 roomInfoSceneMember(2, u"王小明"_s, MirtMemberRole::admin, true),
                 roomInfoSceneMember(3, u"陳怡君"_s, MirtMemberRole::member, false)};
    return d;
}

MirtRoomDetailRes roomInfoSceneDirect() {
    MirtRoomDetailRes d;
    d.room.id = 20;
    d.room.type = MirtRoomType::direct;
    d.room.name = u"小明"_s;
    d.room.nickname = u"小明"_s;
    d.room.peerName = u"王小明"_s;
    d.room.peerId = 2;
    d.room.memberCount = 2;
    // The date lies ahead whenever the gallery is run, so the picture does not change with the
    // day.
    d.room.mutedUntil = u"9999-12-31T23:59:59.000Z"_s;
    d.members = {roomInfoSceneMember(1, u"林雅婷"_s, MirtMemberRole::member, true),
                 roomInfoSceneMember(2, u"王小明"_s, MirtMemberRole::member, true, u"xiaoming@team.test"_s)};
    // Index 1 is the peer, the member whose id equals peerId. Reordering the list above would put
    // the guest flag and the status on the wrong person.
    d.members[1].isGuest = true;
    d.members[1].statusText = u"外出拜訪客戶"_s;
    return d;
}

}  // namespace

GALLERY_SCENE(u"room_info_owner_group"_s, QSize(720, 900), [](GalleryStage& stage) {
    roomInfoSceneScreen(stage, roomInfoSceneGroup());
});

GALLERY_SCENE(u"room_info_archived_group"_s, QSize(360, 760), [](GalleryStage& stage) {
    auto d = roomInfoSceneGroup();
    d.room.name = u"2025 尾牙籌備"_s;
    d.room.archiveAt = u"2026-01-20T10:00:00.000Z"_s;
    // Copies the time set on the line before, so the order matters: the other way round, the room
    // would carry the base group's December date as its archiving time.
    d.room.archivedAt = d.room.archiveAt;
    roomInfoSceneScreen(stage, d, true);
});

GALLERY_SCENE(u"room_info_direct"_s, QSize(360, 760), [](GalleryStage& stage) {
    roomInfoSceneScreen(stage, roomInfoSceneDirect(), true);
});

// Starts from the group and takes away what made it temporary. The viewer's role also drops from
// owner to member.
GALLERY_SCENE(u"room_info_quillow"_s, QSize(360, 640), [](GalleryStage& stage) {
    auto d = roomInfoSceneGroup();
    d.room.type = MirtRoomType::quillow;
    d.room.name = u"官網改版專案"_s;
    d.room.temporary = false;
    d.room.archiveAt.reset();
    d.room.myRole = MirtMemberRole::member;
    roomInfoSceneScreen(stage, d, true);
});

GALLERY_SCENE(u"room_info_mute_dialog"_s, QSize(480, 640), [](GalleryStage& stage) {
    roomInfoSceneScreen(stage, roomInfoSceneGroup());
    QList<RoomInfoChoice> choices;
    for (const auto option : kRoomMuteOptions) {
        // The key of each choice is a fixed prefix followed by the option's name, and the visible
        // label comes from the rules, so a new entry in kRoomMuteOptions appears here by itself.
        choices.append({u"mute_"_s + roomMuteOptionName(option), roomMuteOptionLabel(option)});
    }
    // The root and the list are passed as parameters, not captured. Parameters are copied into the
    // coroutine's frame, while the lambda object is gone at the end of this statement and the
    // coroutine is still waiting for an answer.
    mirtSpawn([](QWidget* root, QList<RoomInfoChoice> list) -> QCoro::Task<void> {
        auto asking = askRoomInfoChoice(root, u"muteDialog"_s, u"靜音多久？"_s, list);
        co_await std::move(asking);
    }(stage.root, choices));
});

GALLERY_SCENE(u"room_info_notify_dialog"_s, QSize(480, 640), [](GalleryStage& stage) {
    roomInfoSceneScreen(stage, roomInfoSceneGroup());
    QList<RoomInfoChoice> choices;
    for (const auto option : kRoomNotifyOptions) {
        choices.append({u"roomNotifyMode_"_s + roomNotifyOptionName(option),
                        roomNotifyOptionLabel(option, MirtNotifyMode::all)});
    }
    // Parameters instead of captures again, because this coroutine also outlives its lambda.
    mirtSpawn([](QWidget* root, QList<RoomInfoChoice> list) -> QCoro::Task<void> {
        auto asking = askRoomInfoChoice(root, u"roomNotifyModeDialog"_s, u"通知方式"_s, list);
        co_await std::move(asking);
    }(stage.root, choices));
});

GALLERY_SCENE(u"room_info_rename_dialog"_s, QSize(480, 640), [](GalleryStage& stage) {
    roomInfoSceneScreen(stage, roomInfoSceneGroup());
    mirtSpawn([](QWidget* root) -> QCoro::Task<void> {
        // The text repeats the room name of roomInfoSceneGroup(), so the dialog agrees with the
        // page behind it. Change both together.
        auto asking = askRoomRename(root, u"產品研發部"_s);
        co_await std::move(asking);
    }(stage.root));
});

GALLERY_SCENE(u"room_info_nickname_dialog"_s, QSize(480, 640), [](GalleryStage& stage) {
    roomInfoSceneScreen(stage, roomInfoSceneDirect());
    mirtSpawn([](QWidget* root) -> QCoro::Task<void> {
        // The two texts are the nickname and the peer's name from roomInfoSceneDirect(), in that
        // order.
        auto asking = askRoomNickname(root, u"小明"_s, u"王小明"_s);
        co_await std::move(asking);
    }(stage.root));
});

GALLERY_SCENE(u"room_info_members"_s, QSize(480, 1400), [](GalleryStage& stage) {
    auto d = roomInfoSceneGroup();
    d.room.myRole = MirtMemberRole::admin;
    d.room.temporary = false;
    d.room.archiveAt.reset();
    // Three members come from the base and two are appended below, so the count is set to 5 to
    // match the list.
    d.room.memberCount = 5;
    d.members.append(roomInfoSceneMember(4, u"吳大維（顧問）"_s, MirtMemberRole::member, true));
    // last() means the member just appended, so the guest flag and the status must be set before
    // the next append.
    d.members.last().isGuest = true;
    d.members.last().statusText = u"週五前回覆"_s;
    d.members.append(roomInfoSceneMember(5, u"張志豪"_s, MirtMemberRole::admin, false));
    roomInfoSceneScreen(stage, d);
});

GALLERY_SCENE(u"room_info_external_members"_s, QSize(360, 1200), [](GalleryStage& stage) {
    auto d = roomInfoSceneGroup();
    d.room.type = MirtRoomType::quillow;
    d.room.name = u"官網改版專案"_s;
    d.room.temporary = false;
    d.room.archiveAt.reset();
    // One external member has the flag set and the other has not, so both forms are drawn. The
    // viewer stays the owner, as in the base group.
    d.externalMembers = {MirtExternalMember{u"Grace Liu"_s, true}, MirtExternalMember{u"Ken Ho"_s, false}};
    roomInfoSceneScreen(stage, d, true);
});
