// Announcements: the screen (the own list, the review tab with its count, empty, failed), a card
// of every status, the composer for a member and for an administrator with an error line, both
// pick pages, the reject dialog and the chat list's entry button with its badge.
#include "core/providers/app_providers.h"
#include "core/storage/secure_token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/announce/announce_card.h"
#include "features/announce/announce_compose_screen.h"
#include "features/announce/announce_entry_button.h"
#include "features/announce/announce_pick_pages.h"
#include "features/announce/announcements_screen.h"
#include "features/announce/state/announce_providers.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/friends/friend_providers.h"
#include "features/group/picker_candidates.h"
#include "foundation/async/spawn.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"
#include "platform/secure_storage/secure_store.h"
#include "support/fake_clock.h"
#include "support/fake_platform_adapters.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Mounts announcement widgets on gallery stages, fed by fixed data instead of a running service. A
// scene fills an AnnounceSceneSpec, announceScene turns it into provider overrides inside a new
// container, and the widget is then built on that container. The container must end up in
// stage.keep, through announceSceneHost or a direct push, because the widgets go on using it after
// the scene function returns. Scenes that show a filled-in form or a changed selection drive the
// widget once it is hosted.
MirtUserView announceScenePerson(qint64 id, const QString& name, const QString& email) {
    MirtUserView u;
    u.id = id;
    u.name = name;
    u.email = email;
    return u;
}

// Times are counted back from now, so a card keeps the same age whenever the gallery runs. For
// example, 180 minutes becomes 10800 seconds before the current UTC time, written as ISO text with
// milliseconds. The LL suffix makes the multiplication 64-bit.
QString announceSceneAgo(int minutes) {
    return QDateTime::currentDateTimeUtc().addSecs(-60LL * minutes).toString(Qt::ISODateWithMs);
}

// Odd ids get the first organisation and even ids the second, so id 7 and id 6 show different
// names. Rooms, recipient and submitter are the same for each item; the status alone decides
// whether a reviewer and a reason are added.
MirtAnnounceView announceSceneItem(qint64 id, MirtAnnounceStatus status, const QString& text, int minutesAgo) {
    MirtAnnounceView v;
    v.id = id;
    v.orgName = id % 2 ? u"敦瑪科技社會企業"_s : u"台灣沐芮動物協會"_s;
    v.text = text;
    v.status = status;
    v.rooms = {{10, u"產品開發組"_s}, {11, u"設計討論"_s}, {12, u"公司閒聊"_s}, {13, u"2025 尾牙籌備"_s}};
    v.users = {{21, u"林志豪"_s}};
    v.submitter = MirtAnnounceTarget{1, u"陳美玲"_s};
    v.createdAt = announceSceneAgo(minutesAgo);
    // A pending or cancelled item has no reviewer. The others get one, and that includes the
    // unknown status, since the test only rules out these two.
    if (status != MirtAnnounceStatus::pending && status != MirtAnnounceStatus::cancelled) {
        v.reviewer = MirtAnnounceTarget{4, u"黃淑芬"_s};
    }
    // A reason is set for rejected and failed items only; for other statuses the field keeps its
    // default.
    if (status == MirtAnnounceStatus::rejected) v.reason = u"日期寫錯了，請改成 12/20 再送一次"_s;
    if (status == MirtAnnounceStatus::failed) v.reason = u"投遞逾時"_s;
    return v;
}

// Ids fall from 7 to 2 while the ages grow from 12 minutes to 40 days, so the list runs from
// newest to oldest. The review scene picks items by position, so reordering this list changes what
// that scene shows.
QList<MirtAnnounceView> announceSceneAll() {
    return {
        announceSceneItem(7, MirtAnnounceStatus::pending,
                          u"各位同仁好，本週五下午三點將進行年度消防演練，屆時請依指示到一樓大廳集合，"
                          u"並攜帶個人物品。演練約三十分鐘，感謝配合。"_s,
                          12),
        announceSceneItem(6, MirtAnnounceStatus::sent, u"12 月份的員工旅遊報名已開放，請於下週一前填寫表單。"_s, 180),
        announceSceneItem(5, MirtAnnounceStatus::rejected, u"尾牙將於 12/21 舉行，地點在信義區的餐廳。"_s, 60 * 26),
        announceSceneItem(4, MirtAnnounceStatus::failed, u"協會本月的認養日改到週六上午，歡迎帶朋友一起來。"_s, 60 * 50),
        announceSceneItem(3, MirtAnnounceStatus::cancelled, u"辦公室網路將於今晚維護。"_s, 60 * 24 * 6),
        announceSceneItem(2, MirtAnnounceStatus::unknown, u"（舊版公告）"_s, 60 * 24 * 40),
    };
}

// Held by one shared pointer, so that the container, the clock and the platform whose adapters the
// container uses stay alive together.
struct AnnounceScene {
    std::unique_ptr<ProviderContainer> container;
    FakeClock clock;
    FakePlatform platform;
};

// The defaults describe an ordinary member with no announcements and nothing pending, so a scene
// sets only what differs.
struct AnnounceSceneSpec {
    bool admin = false;
    int pending = 0;
    AsyncValue<QList<MirtAnnounceView>> mine = AsyncValue<QList<MirtAnnounceView>>::data({});
    // The default is a finished load that holds no result, which is different from an error and
    // from a result with an empty list.
    AsyncValue<std::optional<MirtAnnounceListRes>> review = AsyncValue<std::optional<MirtAnnounceListRes>>::data(std::nullopt);
};

// The last message is 100 minus id minutes old: room 10 was active 90 minutes ago and room 15 85
// minutes ago, so higher ids are more recent. Ids need to stay below 100 to keep the time in the
// past.
MirtRoomView announceSceneRoom(qint64 id, const QString& name, qint64 members) {
    MirtRoomView r;
    r.id = id;
    r.type = MirtRoomType::group;
    r.name = name;
    r.memberCount = members;
    r.lastMessageAt = announceSceneAgo(int(100 - id));
    return r;
}

// The values of spec are copied into the overrides here, so changing a spec afterwards has no
// effect on a scene already built from it. Each state that a gallery picture needs side by side
// takes its own call.
std::shared_ptr<AnnounceScene> announceScene(AnnounceSceneSpec spec) {
    auto scene = std::make_shared<AnnounceScene>();
    std::vector<ProviderOverride> o;
    // Preferences and tokens both go to in-memory stores created for this scene, so scenes share
    // neither with each other.
    o.push_back(preferencesStoreProvider.overrideWithValue(
        std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
    o.push_back(tokenStorageProvider.overrideWithValue(std::shared_ptr<TokenStorage>(
        std::make_shared<SecureTokenStorage>(std::make_shared<InMemorySecureStore>()))));
    // There is no repository behind the container, so rooms, friends and candidates have to come
    // from the overrides below.
    o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
    o.push_back(mirtPlatformAdaptersProvider.overrideWithValue(scene->platform.adapters()));
    // The viewer is user 1, the same id that announceSceneItem gives as submitter, so the sample
    // items are the viewer's own unless a scene changes the submitter.
    o.push_back(mirtAnnounceUserIdProvider.overrideWithValue(1));
    o.push_back(mirtAnnounceIsAdminProvider.overrideWithValue(spec.admin));
    // This count is separate from the pendingCount inside the review result. A scene that shows
    // both has to set both, as announcements_review does with 3.
    o.push_back(mirtAnnouncePendingCountProvider.overrideWithValue(spec.pending));
    o.push_back(mirtMyAnnouncementsProvider.overrideWithValue(spec.mine));
    o.push_back(mirtAnnounceReviewProvider.overrideWithValue(spec.review));
    o.push_back(mirtIsStaffProvider.overrideWithValue(true));
    o.push_back(friendsProvider.overrideWithValue(AsyncValue<QList<MirtFriendView>>::data({})));
    // Rooms 10 to 13 repeat the ids and names that announceSceneItem uses as targets; 14 and 15
    // exist only here. Keep the two lists in step when renaming a room.
    QList<MirtRoomView> rooms{announceSceneRoom(10, u"產品開發組"_s, 8), announceSceneRoom(11, u"設計討論"_s, 5),
                              announceSceneRoom(12, u"公司閒聊"_s, 42), announceSceneRoom(13, u"2025 尾牙籌備"_s, 12),
                              announceSceneRoom(14, u"官網改版（外部合作）"_s, 6), announceSceneRoom(15, u"新人報到"_s, 3)};
    o.push_back(mirtRoomsProvider.overrideWithValue(AsyncValue<QList<MirtRoomView>>::data(rooms)));
    QList<PickerCandidate> people;
    const std::pair<qint64, const char16_t*> names[] = {{21, u"林志豪"}, {22, u"張雅婷"}, {23, u"李建宏"}, {24, u"黃淑芬"}};
    for (const auto& [id, name] : names) {
        PickerCandidate c;
        c.user = announceScenePerson(id, QString::fromUtf16(name), u"user%1@velkin.dev"_s.arg(id));
        // Odd ids are online, so 21 and 23 are and 22 and 24 are not, which puts both states in
        // the picker.
        c.user.online = id % 2;
        people.append(c);
    }
    // The list is captured by value because the provider runs it after this function has returned.
    // The optional string is ignored, so the same four people come back whatever is passed.
    o.push_back(mirtPickerCandidatesProvider.overrideWith(
        [people](Ref, std::optional<QString>) -> QCoro::Task<QList<PickerCandidate>> { co_return people; }));
    scene->container = std::make_unique<ProviderContainer>(std::move(o));
    return scene;
}

// Moving scene into stage.keep uses up only this function's copy of the pointer; the caller's copy
// stays valid. Adding the view to the layout makes stage.root its parent and owner. The stage must
// not have a layout yet, since a widget accepts only one.
QWidget* announceSceneHost(GalleryStage& stage, std::shared_ptr<AnnounceScene> scene, QWidget* view) {
    stage.keep.push_back(std::move(scene));
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    return view;
}

// Looks the button up by object name at any depth below root. A key that matches no button is
// passed over silently, so after renaming a key check that the scene still shows the clicked
// state.
void announceSceneClick(QWidget* root, const QString& key) {
    if (auto* button = root->findChild<QAbstractButton*>(key)) button->click();
}

}  // namespace

GALLERY_SCENE(u"announcements_mine"_s, QSize(480, 900), [](GalleryStage& stage) {
    AnnounceSceneSpec spec;
    spec.mine = AsyncValue<QList<MirtAnnounceView>>::data(announceSceneAll());
    auto scene = announceScene(spec);
    announceSceneHost(stage, scene, new AnnouncementsScreen(*scene->container, MirtAnnounceScope::mine));
});

GALLERY_SCENE(u"announcements_review"_s, QSize(480, 760), [](GalleryStage& stage) {
    AnnounceSceneSpec spec;
    spec.admin = true;
    spec.pending = 3;
    auto all = announceSceneAll();
    MirtAnnounceListRes review;
    // By position these are the pending item 7, the failed item 4 and the sent item 6, so the tab
    // shows three different statuses.
    review.announcements = {all[0], all[3], all[1]};
    // The first item gets submitter 21 in place of the viewer's own id 1, so it reads as someone
    // else's request.
    review.announcements[0].submitter = MirtAnnounceTarget{21, u"林志豪"_s};
    review.pendingCount = 3;
    spec.review = AsyncValue<std::optional<MirtAnnounceListRes>>::data(review);
    auto scene = announceScene(spec);
    announceSceneHost(stage, scene, new AnnouncementsScreen(*scene->container, MirtAnnounceScope::review));
});

GALLERY_SCENE(u"announcements_empty"_s, QSize(480, 520), [](GalleryStage& stage) {
    // The list is left at the default, a finished load with no items, which is what produces the
    // empty state.
    AnnounceSceneSpec spec;
    spec.admin = true;
    auto scene = announceScene(spec);
    announceSceneHost(stage, scene, new AnnouncementsScreen(*scene->container, MirtAnnounceScope::mine));
});

GALLERY_SCENE(u"announcements_error"_s, QSize(480, 520), [](GalleryStage& stage) {
    AnnounceSceneSpec spec;
    // The error state carries an exception pointer, so the MirtError is wrapped without being
    // thrown.
    spec.mine = AsyncValue<QList<MirtAnnounceView>>::error(std::make_exception_ptr(MirtError(u"x"_s)));
    auto scene = announceScene(spec);
    announceSceneHost(stage, scene, new AnnouncementsScreen(*scene->container, MirtAnnounceScope::mine));
});

GALLERY_SCENE(u"announce_compose_member"_s, QSize(520, 760), [](GalleryStage& stage) {
    auto scene = announceScene({});
    auto* screen = new AnnounceComposeScreen(*scene->container, scene->clock);
    announceSceneHost(stage, scene, screen);
    announceSceneClick(screen, u"announceOrg_dunmar"_s);
    screen->findChild<QPlainTextEdit*>(u"announceTextField"_s)
        ->setPlainText(u"各位同仁好，本週五下午三點將進行年度消防演練，屆時請依指示到一樓大廳集合。"_s);
    // The chosen rooms are handed straight to the screen, so the group pick page never has to
    // open.
    screen->setRooms({announceSceneRoom(10, u"產品開發組"_s, 8), announceSceneRoom(12, u"公司閒聊"_s, 42)});
});

GALLERY_SCENE(u"announce_compose_admin_error"_s, QSize(520, 760), [](GalleryStage& stage) {
    AnnounceSceneSpec spec;
    spec.admin = true;
    auto scene = announceScene(spec);
    auto* screen = new AnnounceComposeScreen(*scene->container, scene->clock);
    announceSceneHost(stage, scene, screen);
    announceSceneClick(screen, u"announceOrg_assoc"_s);
    screen->findChild<QPlainTextEdit*>(u"announceTextField"_s)->setPlainText(u"協會本月的認養日改到週六上午。"_s);
    announceSceneClick(screen, u"announcePublishNowSwitch"_s);
    screen->setUsers({announceScenePerson(30, {}, u"volunteer@assoc.test"_s)});
    // Clears the recipient set one line above. No rooms were set either, so submit starts on a
    // form with text and an organisation but no one to send to.
    screen->setUsers({});
    // The scene function is not a coroutine and cannot await, so the submit task is spawned to run
    // by itself.
    mirtSpawn(AnnounceComposeScreen::submit(screen));
});

GALLERY_SCENE(u"announce_group_pick"_s, QSize(420, 640), [](GalleryStage& stage) {
    auto scene = announceScene({});
    auto* page = new AnnounceGroupPickPage(*scene->container, {announceSceneRoom(12, u"公司閒聊"_s, 42)});
    announceSceneHost(stage, scene, page);
    // Room 12 was selected from the start and room 10 is toggled on afterwards, so the page ends
    // with two rooms chosen.
    page->toggle(announceSceneRoom(10, u"產品開發組"_s, 8));
});

GALLERY_SCENE(u"announce_user_pick"_s, QSize(420, 640), [](GalleryStage& stage) {
    auto scene = announceScene({});
    // The preselected person has the id, name and address of candidate 22 in announceScene, so the
    // selection refers to someone in the list.
    auto* page = new AnnounceUserPickPage(*scene->container, scene->clock,
                                          {announceScenePerson(22, u"張雅婷"_s, u"user22@velkin.dev"_s)});
    announceSceneHost(stage, scene, page);
});

GALLERY_SCENE(u"announce_reject_dialog"_s, QSize(520, 420), [](GalleryStage& stage) {
    auto scene = announceScene({});
    stage.keep.push_back(scene);
    // The root is a parameter and not a capture: the lambda object is gone once this statement
    // ends, while a coroutine's parameters are copied into its frame and last as long as the
    // dialog is waiting. The answer is discarded.
    mirtSpawn([](QWidget* root) -> QCoro::Task<void> {
        auto asking = askMirtAnnounceRejectReason(root);
        co_await std::move(asking);
    }(stage.root));
});

// The pending count is fixed per container, so three buttons with different counts need three
// containers: 120, 3 and the default 0. Each is kept by the stage.
GALLERY_SCENE(u"announce_entry_badge"_s, QSize(220, 64), [](GalleryStage& stage) {
    AnnounceSceneSpec spec;
    spec.pending = 120;
    auto scene = announceScene(spec);
    stage.keep.push_back(scene);
    auto* row = new QHBoxLayout(stage.root);
    row->addWidget(new AnnounceEntryButton(*scene->container));
    AnnounceSceneSpec few;
    few.pending = 3;
    auto second = announceScene(few);
    stage.keep.push_back(second);
    row->addWidget(new AnnounceEntryButton(*second->container));
    auto third = announceScene({});
    stage.keep.push_back(third);
    row->addWidget(new AnnounceEntryButton(*third->container));
    // The stretch takes the spare width, so the buttons stay together at the left.
    row->addStretch(1);
});
