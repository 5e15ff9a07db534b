// The room information screen over fixed room and detail values, offscreen: which controls each
// right shows, the header's lines, and the page without a room.
#include "core/providers/app_providers.h"
#include "core/widgets/key_finder.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/call/call_enabled.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/room_info/room_info_screen.h"
#include "foundation/async/completer.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/provider_container.h"
#include "foundation/stream/stream.h"
#include "platform/preferences/preferences_store.h"
#include "support/await.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Drives a real RoomInfoScreen on a container whose room, detail, calls, repository and
// preferences are overridden, and reads the outcome back through widget keys. A test fills the
// shared `detail`, calls show() to replace container and screen, waits for a key to appear, and
// only then checks. The enum picks how the detail task ends: with the value, after waiting on
// `hold`, or with an error. The stored room and the detail are separate sources, so a page can
// show its room while the detail is still loading or has failed.
enum class DetailState { value, firstLoad, failed };

class RoomInfoViewTest : public ::testing::Test {
protected:
    // The screen was built on the container, so it goes first. Completing `hold` lets a detail
    // task that still waits run to its end, and draining the events gives such leftovers their
    // turn before the fixture is gone.
    void TearDown() override {
        delete screen;
        hold.complete();
        if (container) container->dispose();
        drainEvents();
    }
    // `stored` is what the room stream sends, with nullopt for no stored room, while `state`
    // concerns the detail alone. It may be called many times in one test, as it first takes down
    // the previous screen and container.
    void show(std::optional<MirtRoomView> stored, DetailState state, bool callsOn = true) {
        delete screen;
        // Cleared so that TearDown does not delete the old screen twice if something below throws
        // before the new one is assigned.
        screen = nullptr;
        hold.complete();
        if (container) container->dispose();
        // The old completer is already complete, and a firstLoad waiting on it would pass straight
        // through.
        hold = Completer<void>();
        std::vector<ProviderOverride> o;
        o.push_back(preferencesStoreProvider.overrideWithValue(
            std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
        o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        o.push_back(mirtCallEnabledProvider.overrideWithValue(callsOn));
        o.push_back(mirtRoomProvider.overrideWith([stored](Ref, qint64) {
            StreamController<std::optional<MirtRoomView>> controller;
            controller.setOnListen([stored](auto send) { send(stored); });
            return controller.stream();
        }));
        // The task waits on this call's completer, even after a later show() has put a new one in
        // `hold`. It relies on copies sharing one completion, so that hold.complete() in a test
        // wakes it.
        const Completer<void> waiting = hold;
        o.push_back(mirtRoomDetailProvider.overrideWith(
            [this, state, waiting](Ref, qint64) -> QCoro::Task<MirtRoomDetailRes> {
                // A coroutine's parameters are copied into its frame, while a lambda's captures
                // stay in the lambda object and can be gone once the task resumes. Hence
                // everything it needs is passed in. `detail` is read when the provider builds, so
                // tests set it before show().
                return [](MirtRoomDetailRes d, DetailState s, Completer<void> w) -> QCoro::Task<MirtRoomDetailRes> {
                    if (s == DetailState::firstLoad) co_await w.future();
                    if (s == DetailState::failed) throw MirtError(u"伺服器忙碌"_s);
                    co_return d;
                }(detail, state, waiting);
            }));
        container = std::make_unique<ProviderContainer>(std::move(o));
        screen = new RoomInfoScreen(*container, 5);
        screen->resize(420, 900);
        screen->show();
    }
    // The lookup takes no root and so is not tied to `screen`. Deleting the old screen in show()
    // keeps its widgets from answering for the new one.
    bool shown(const QString& key) { return bool(mirtFindKey(key)); }
    // A missing, a hidden and a blank label all give an empty string, so an empty result can stand
    // for "not shown".
    QString text(const QString& key) {
        auto* label = screen->findChild<QLabel*>(key);
        return label && label->isVisible() ? label->text() : QString();
    }
    // The page once its list shows the room.
    void settle() { ASSERT_TRUE(waitUntil([&] { return shown(u"roomInfoName"_s); })); drainEvents(); }

    // An archived room is also a temporary one whose deadline has come, so both times hold the
    // same past instant. The member count of 3 is a default that tests about counts replace.
    MirtRoomView room(MirtRoomType type, MirtMemberRole role, bool archived = false) {
        MirtRoomView r;
        r.id = 5;
        r.type = type;
        r.name = u"設計組"_s;
        r.myRole = role;
        r.memberCount = 3;
        if (archived) {
            r.temporary = true;
            r.archiveAt = u"2026-01-01T00:00:00.000Z"_s;
            r.archivedAt = r.archiveAt;
        }
        return r;
    }

    // Holds back a firstLoad detail until a test completes it; replaced by each show().
    Completer<void> hold;
    // The answer of the detail provider, also passed to show() as the stored room in most cases.
    MirtRoomDetailRes detail;
    std::unique_ptr<ProviderContainer> container;
    // Has no parent, so show() and TearDown delete it by hand, each time before the container is
    // disposed.
    RoomInfoScreen* screen = nullptr;
};

TEST_F(RoomInfoViewTest, RightsThroughTheVisibleControls) {
    using R = MirtMemberRole;
    using T = MirtRoomType;
    struct Case {
        const char* name;
        T type;
        R role;
        bool archived;
        DetailState state;
        // nullopt means the detail does not say. A plain member may then rename the room, and only
        // an explicit false takes that away.
        std::optional<bool> canEditInfo;
        // Whether each control is expected to be visible; groupSettings is checked through the
        // temporary room fields.
        bool rename, groupSettings, unarchive, leave;
    };
    // Rename depends on the detail's state as well as the role: an owner lacks it during the first
    // load and has it once that load has failed. Archiving removes rename, group settings and
    // leaving from all three roles, and leaves unarchiving to owner and admin.
    const Case cases[] = {
        {"owner", T::group, R::owner, false, DetailState::value, std::nullopt, true, true, false, true},
        {"admin", T::group, R::admin, false, DetailState::value, std::nullopt, true, true, false, true},
        {"member", T::group, R::member, false, DetailState::value, std::nullopt, true, false, false, true},
        {"member refused editing", T::group, R::member, false, DetailState::value, false, false, false, false, true},
        {"owner, first load", T::group, R::owner, false, DetailState::firstLoad, std::nullopt, false, true, false, true},
        {"owner, failed before any value", T::group, R::owner, false, DetailState::failed, std::nullopt, true, true,
         false, true},
        {"owner, archived", T::group, R::owner, true, DetailState::value, std::nullopt, false, false, true, false},
        {"admin, archived", T::group, R::admin, true, DetailState::value, std::nullopt, false, false, true, false},
        {"member, archived", T::group, R::member, true, DetailState::value, std::nullopt, false, false, false, false},
        {"direct", T::direct, R::member, false, DetailState::value, std::nullopt, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        detail = {};
        detail.room = room(c.type, c.role, c.archived);
        detail.canEditInfo = c.canEditInfo;
        show(detail.room, c.state);
        settle();
        // settle() returns once the stored room's name shows, which can be before the detail's
        // error has arrived. The rename button appears only after the failure, so it is the sign
        // to wait for.
        if (c.state == DetailState::failed) {
            ASSERT_TRUE(waitUntil([&] { return shown(u"renameRoomButton"_s); }));
        }
        EXPECT_EQ(shown(u"renameRoomButton"_s), c.rename);
        EXPECT_EQ(shown(u"temporaryRoomFields"_s), c.groupSettings);
        EXPECT_EQ(shown(u"unarchiveButton"_s), c.unarchive);
        EXPECT_EQ(shown(u"leaveGroupTile"_s), c.leave);
        // These four follow from the type and the archived flag alone and need no column in the
        // table. The temporary badge matches `archived` because room() sets both together.
        EXPECT_EQ(shown(u"nicknameButton"_s), c.type == T::direct);
        EXPECT_EQ(shown(u"roomNotifyModeTile"_s), c.type != T::direct);
        EXPECT_EQ(shown(u"roomInfoTemporaryBadge"_s), c.archived);
        EXPECT_EQ(!text(u"roomInfoArchiveText"_s).isEmpty(), c.archived);
    }
    // Once the first load brings a value without canEditInfo, the rename button appears.
    detail = {};
    detail.room = room(T::group, R::member);
    show(detail.room, DetailState::firstLoad);
    settle();
    EXPECT_FALSE(shown(u"renameRoomButton"_s));
    hold.complete();
    EXPECT_TRUE(waitUntil([&] { return shown(u"renameRoomButton"_s); }));
}

// Both conditions must hold: the case with calls off and the case with an official marker each
// break just one of them.
TEST_F(RoomInfoViewTest, TheMeetingsSectionNeedsCallsAndNoOfficialMarker) {
    struct Case {
        bool callsOn;
        bool official;
        bool want;
    };
    for (const auto& c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}}) {
        detail = {};
        detail.room = room(MirtRoomType::group, MirtMemberRole::member);
        // Set before show(), which takes detail.room as the stored room too, so both sources carry
        // the marker.
        if (c.official) detail.room.official = MirtRoomOfficial{u"總部"_s};
        show(detail.room, DetailState::value, c.callsOn);
        settle();
        EXPECT_EQ(shown(u"roomMeetingsTile"_s), c.want) << c.callsOn << c.official;
    }
}

TEST_F(RoomInfoViewTest, HeaderLines) {
    // A count of 0 falls back to the loaded members.
    detail = {};
    detail.room = room(MirtRoomType::group, MirtMemberRole::member);
    detail.room.memberCount = 0;
    // With the count at 0, the 7 in the header can only come from the length of this list.
    for (int i = 0; i < 7; ++i) {
        MirtMemberView m;
        m.id = i + 1;
        m.name = u"成員"_s + QString::number(i);
        detail.members << m;
    }
    show(std::nullopt, DetailState::value);  // no stored room: the detail's
    settle();
    EXPECT_EQ(text(u"roomInfoKind"_s), u"群組・7 位成員"_s);

    // The original name shows only beside a nickname.
    for (const auto& nickname : {u"小王"_s, QString()}) {
        // With the nickname 小王 the room goes by it and the extra line gives 王大明. Without one the
        // room name already is the peer's name, the line is absent, and text() returns an empty
        // string.
        detail = {};
        detail.room = room(MirtRoomType::direct, MirtMemberRole::member);
        detail.room.name = nickname.isEmpty() ? u"王大明"_s : nickname;
        detail.room.nickname = nickname;
        detail.room.peerName = u"王大明"_s;
        show(detail.room, DetailState::value);
        settle();
        EXPECT_EQ(text(u"roomInfoKind"_s), u"私聊"_s);
        EXPECT_EQ(text(u"peerOriginalName"_s), nickname.isEmpty() ? QString() : u"原名：王大明"_s);
    }
}

TEST_F(RoomInfoViewTest, WithoutARoom) {
    detail = {};
    detail.room = room(MirtRoomType::group, MirtMemberRole::member);
    // With nothing stored, the page has only the detail to go by, so a failure replaces the whole
    // page with an error and a retry. settle() cannot be used here, since it waits for the room's
    // name.
    show(std::nullopt, DetailState::failed);
    ASSERT_TRUE(waitUntil([&] { return shown(u"roomInfoRetry"_s); }));
    EXPECT_EQ(text(u"roomInfoError"_s),
              u"載入聊天室資訊失敗："_s + mirtErrorText(std::make_exception_ptr(MirtError(u"伺服器忙碌"_s))));
    show(std::nullopt, DetailState::firstLoad);
    ASSERT_TRUE(waitUntil([&] { return shown(u"roomInfoLoading"_s); }));
    EXPECT_FALSE(shown(u"roomInfoName"_s));
}

MirtMemberView viewMember(qint64 id, const QString& name, MirtMemberRole role, bool guest = false) {
    MirtMemberView m;
    m.id = id;
    m.name = name;
    m.role = role;
    m.isGuest = guest;
    return m;
}

// The labels inside a keyed row, in order.
QStringList rowTexts(const QString& key) {
    QStringList out;
    // A missing row gives an empty list, so a comparison fails with a readable message instead of
    // following a null pointer.
    auto* row = mirtFindKey(key).widget.data();
    if (!row) return out;
    for (auto* label : row->findChildren<QLabel*>()) {
        // Blank labels are skipped, so index 0 is the first label that has words.
        if (!label->text().isEmpty()) out << label->text();
    }
    return out;
}

TEST_F(RoomInfoViewTest, MembersWithTagsAndOnlyTheRemovableOnesOfferRemoving) {
    detail = {};
    detail.room = room(MirtRoomType::group, MirtMemberRole::admin);
    // Given in the order 3, 1, 2, so the expected 1, 2, 3 can only come from sorting by role.
    detail.members = {viewMember(3, u"Mia"_s, MirtMemberRole::member, true), viewMember(1, u"Olivia"_s, MirtMemberRole::owner),
                      viewMember(2, u"Adam"_s, MirtMemberRole::admin)};
    show(detail.room, DetailState::value);
    settle();
    // The name can come from the stored room before the detail is in; the member rows need the
    // detail and so a wait of their own.
    ASSERT_TRUE(waitUntil([&] { return shown(u"memberTile_3"_s); }));
    // Owner first, then admins, then the rest.
    QStringList order;
    for (auto* w : screen->findChildren<QWidget*>()) {
        if (w->objectName().startsWith(u"memberTile_"_s) && w->isVisible()) order << w->objectName();
    }
    EXPECT_EQ(order, (QStringList{u"memberTile_1"_s, u"memberTile_2"_s, u"memberTile_3"_s}));
    EXPECT_TRUE(rowTexts(u"memberTile_1"_s).contains(u"擁有者"_s));
    EXPECT_TRUE(rowTexts(u"memberTile_2"_s).contains(u"管理員"_s));
    EXPECT_TRUE(rowTexts(u"memberTile_3"_s).contains(u"訪客"_s));
    // An admin removes members, never the owner or another admin.
    EXPECT_FALSE(shown(u"kickMember_1"_s));
    EXPECT_FALSE(shown(u"kickMember_2"_s));
    EXPECT_TRUE(shown(u"kickMember_3"_s));
    EXPECT_TRUE(shown(u"addMembersTile"_s));
    EXPECT_TRUE(mirtFindKey(u"addMembersTile"_s).widget->isEnabled());
    EXPECT_FALSE(shown(u"roomExternalMembersSection"_s));

    // A plain member sees the list without either.
    detail.room = room(MirtRoomType::group, MirtMemberRole::member);
    // detail.members is still the list from above; only the room, and with it the viewer's own
    // role, has changed.
    show(detail.room, DetailState::value);
    settle();
    ASSERT_TRUE(waitUntil([&] { return shown(u"memberTile_3"_s); }));
    EXPECT_FALSE(shown(u"kickMember_3"_s));
    EXPECT_FALSE(shown(u"addMembersTile"_s));
}

TEST_F(RoomInfoViewTest, AProjectRoomListsItsExternalMembersWithoutActions) {
    detail = {};
    detail.room = room(MirtRoomType::quillow, MirtMemberRole::owner);
    detail.members = {viewMember(1, u"Olivia"_s, MirtMemberRole::owner), viewMember(3, u"Mia"_s, MirtMemberRole::member)};
    // The flag decides the owner tag: Grace's row has it and Ken's holds nothing but the name. A
    // row's key joins its position and the name, as in externalMember_1_Ken Ho.
    detail.externalMembers = {MirtExternalMember{u"Grace Liu"_s, true}, MirtExternalMember{u"Ken Ho"_s, false}};
    show(detail.room, DetailState::value);
    settle();
    ASSERT_TRUE(waitUntil([&] { return shown(u"externalMember_1_Ken Ho"_s); }));
    EXPECT_EQ(rowTexts(u"externalMember_0_Grace Liu"_s), (QStringList{u"Grace Liu"_s, u"擁有者"_s}));
    EXPECT_EQ(rowTexts(u"externalMember_1_Ken Ho"_s), QStringList{u"Ken Ho"_s});
    const auto section = rowTexts(u"roomExternalMembersSection"_s);
    EXPECT_EQ(section.value(0), u"外部成員（僅 Quillow）（2）"_s);
    // The project keeps its members: nothing to add or remove here, even for the owner.
    EXPECT_FALSE(shown(u"kickMember_3"_s));
    EXPECT_FALSE(shown(u"addMembersTile"_s));
}

TEST_F(RoomInfoViewTest, MembersFailedOrLoadingAndAFullGroup) {
    detail = {};
    detail.room = room(MirtRoomType::group, MirtMemberRole::owner);
    // The stored room is present, so the page itself stands and the error stays within the members
    // section.
    show(detail.room, DetailState::failed);
    ASSERT_TRUE(waitUntil([&] { return shown(u"membersError"_s); }));
    EXPECT_EQ(text(u"membersError"_s), u"載入成員失敗："_s + mirtErrorText(MirtError(u"伺服器忙碌"_s)));
    EXPECT_TRUE(shown(u"membersRetry"_s));
    // Adding waits for the detail.
    EXPECT_FALSE(mirtFindKey(u"addMembersTile"_s).widget->isEnabled());

    show(detail.room, DetailState::firstLoad);
    ASSERT_TRUE(waitUntil([&] { return shown(u"membersLoading"_s); }));
    EXPECT_FALSE(shown(u"membersError"_s));

    // A group at its limit says so instead of opening the picker.
    detail.room.memberCount = 500;
    // One member is listed while the room counts 500, so the limit is judged by the count and not
    // by the length of this list.
    detail.members = {viewMember(1, u"Olivia"_s, MirtMemberRole::owner)};
    show(detail.room, DetailState::value);
    settle();
    // The tile is already there, but disabled, before the detail arrives, and click() does nothing
    // on a disabled button.
    ASSERT_TRUE(waitUntil([&] {
        auto* add = mirtFindKey(u"addMembersTile"_s).widget.data();
        return add && add->isEnabled();
    }));
    auto* add = qobject_cast<QAbstractButton*>(mirtFindKey(u"addMembersTile"_s).widget.data());
    add->click();
    ASSERT_TRUE(waitUntil([&] {
        auto* host = MirtSnackBarHost::nearest(screen);
        return host && host->current() && host->current()->text() == u"群組成員已達上限 500 人"_s;
    }));
    // Checked after the message has appeared, so the click has been handled and the picker is not
    // merely late.
    EXPECT_FALSE(shown(u"memberPickerList"_s));
}

}  // namespace
