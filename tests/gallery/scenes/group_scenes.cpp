// Choosing people for a group: the member picker (chips, outside marks, the friends notice, a
// guest without friends), the add-members page, the create-group screen with its errors and
// with a temporary group's archive time, and the temporary-room fields dense and normal.
#include "core/providers/app_providers.h"
#include "core/storage/secure_token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/friends/friend_providers.h"
#include "features/group/add_members_page.h"
#include "features/group/create_group_screen.h"
#include "features/group/member_picker.h"
#include "features/group/picker_candidates.h"
#include "features/group/temporary_room_fields.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"
#include "platform/secure_storage/secure_store.h"
#include "support/fake_clock.h"
#include "support/fake_platform_adapters.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Staff defaults to true, so only people from outside have to pass false. The strings are taken by
// value and moved into the view.
PickerCandidate groupScenePerson(qint64 id, QString name, QString email, MirtUserState state, bool online,
                                 bool staff = true) {
    MirtUserView user{.id = id, .name = std::move(name), .email = std::move(email), .avatar = std::nullopt,
                      .state = state, .statusText = {}, .online = online};
    return {user, staff};
}

// Scenes pick people from this list by id, so the ids have to stay stable. It mixes the awkward
// cases: 5 has an empty name but an email, while 21 and 22 have no email and are not staff.
QList<PickerCandidate> groupSceneCandidates() {
    return {
        groupScenePerson(2, u"王小明"_s, u"xiaoming@team.test"_s, MirtUserState::online, true),
        groupScenePerson(3, u"陳怡君"_s, u"yijun@team.test"_s, MirtUserState::busy, true),
        groupScenePerson(4, u"張家豪"_s, u"jiahao@team.test"_s, MirtUserState::field, true),
        groupScenePerson(5, u""_s, u"peishan@team.test"_s, MirtUserState::online, false),
        groupScenePerson(21, u"Cleo Martin"_s, {}, MirtUserState::online, true, false),
        groupScenePerson(22, u"周杰（合作廠商）"_s, {}, MirtUserState::online, false, false),
        groupScenePerson(6, u"Olivia Chen"_s, u"olivia@team.test"_s, MirtUserState::away, true),
        groupScenePerson(7, u"黃志偉"_s, u"zhiwei@team.test"_s, MirtUserState::leave, false),
    };
}

// Bundles what the views are built from, so that one shared pointer stored on the stage keeps the
// container, the clock and the fake platform alive together.
struct GroupScene {
    std::unique_ptr<ProviderContainer> container;
    FakeClock clock;
    FakePlatform platform;
};

// Builds a container in which the data the views ask for is fixed by overrides. The scene object
// is created first because one override takes its adapters from the scene's own platform; the
// container comes last because it takes over the finished list.
std::shared_ptr<GroupScene> groupScene(bool staff, AsyncValue<QList<MirtFriendView>> friends,
                                       QList<PickerCandidate> candidates) {
    auto scene = std::make_shared<GroupScene>();
    std::vector<ProviderOverride> o;
    o.push_back(preferencesStoreProvider.overrideWithValue(
        std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
    o.push_back(tokenStorageProvider.overrideWithValue(std::shared_ptr<TokenStorage>(
        std::make_shared<SecureTokenStorage>(std::make_shared<InMemorySecureStore>()))));
    // No chat repository is supplied; the people come from the candidates override further down.
    o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
    o.push_back(mirtIsStaffProvider.overrideWithValue(staff));
    o.push_back(friendsProvider.overrideWithValue(std::move(friends)));
    o.push_back(mirtPlatformAdaptersProvider.overrideWithValue(scene->platform.adapters()));
    // The list is captured by copy because the provider runs later, when this function's parameter
    // is gone. Both arguments are ignored, so every request gets the same people.
    o.push_back(mirtPickerCandidatesProvider.overrideWith(
        [candidates](Ref, std::optional<QString>) -> QCoro::Task<QList<PickerCandidate>> { co_return candidates; }));
    scene->container = std::make_unique<ProviderContainer>(std::move(o));
    return scene;
}

// Stores the scene on the stage so it outlives the scene function, then lets the view fill the
// root without margins. Adding the view to the layout also makes it a child of the root, which
// then owns it.
QWidget* groupSceneHost(GalleryStage& stage, std::shared_ptr<GroupScene> scene, QWidget* view) {
    stage.keep.push_back(std::move(scene));
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    return view;
}

// Rebuilds the candidate list on each call and returns a copy of the match, since the list is a
// temporary. An unknown id gives a default-constructed user instead of an error, so a mistyped id
// shows up as a blank person.
MirtUserView groupSceneUser(qint64 id) {
    for (const auto& c : groupSceneCandidates()) {
        if (c.user.id == id) return c.user;
    }
    return {};
}

// Searches all descendants by object name. A key that matches no button is skipped silently, and
// click() has no effect on a disabled button.
void groupSceneClick(QWidget* root, const QString& key) {
    if (auto* button = root->findChild<QAbstractButton*>(key)) button->click();
}

}  // namespace

GALLERY_SCENE(u"member_picker_staff"_s, QSize(420, 720), [](GalleryStage& stage) {
    // The friends provider is put in its error state while the candidates, which have their own
    // override, still arrive.
    auto scene = groupScene(true, AsyncValue<QList<MirtFriendView>>::error(std::make_exception_ptr(MirtError(u"x"_s))),
                            groupSceneCandidates());
    MemberPickerParams params;
    // One ordinary colleague, one outsider and one person without a name, so the chips cover all
    // three cases. The limit of 499 is far from reached.
    params.selected = {groupSceneUser(3), groupSceneUser(21), groupSceneUser(5)};
    params.maxCount = 499;
    groupSceneHost(stage, scene, new MemberPicker(*scene->container, scene->clock, params));
});

GALLERY_SCENE(u"member_picker_guest_no_friends"_s, QSize(420, 520), [](GalleryStage& stage) {
    // Friends are loaded but empty here, which is a different state from the error in the staff
    // scene. The candidates are empty too, so there is nobody to list.
    auto scene = groupScene(false, AsyncValue<QList<MirtFriendView>>::data({}), {});
    MemberPickerParams params;
    params.maxCount = 499;
    groupSceneHost(stage, scene, new MemberPicker(*scene->container, scene->clock, params));
});

GALLERY_SCENE(u"add_members_page"_s, QSize(420, 720), [](GalleryStage& stage) {
    auto scene = groupScene(true, AsyncValue<QList<MirtFriendView>>::data({}), groupSceneCandidates());
    auto* page = new AddMembersPage(*scene->container, scene->clock, {2, 4}, 12);
    groupSceneHost(stage, scene, page);
    // People are picked through the page's own picker once the page is hosted, not passed in
    // beforehand: 3 is staff and 22 is not.
    page->picker()->toggle(groupSceneUser(3));
    page->picker()->toggle(groupSceneUser(22));
});

GALLERY_SCENE(u"create_group_errors"_s, QSize(420, 760), [](GalleryStage& stage) {
    auto scene = groupScene(true, AsyncValue<QList<MirtFriendView>>::data({}), groupSceneCandidates());
    auto* screen = new CreateGroupScreen(*scene->container, scene->clock);
    groupSceneHost(stage, scene, screen);
    // Nothing has been typed and nobody picked, so creating runs against an untouched form and
    // brings out its errors.
    screen->create();
});

GALLERY_SCENE(u"create_group_temporary"_s, QSize(420, 760), [](GalleryStage& stage) {
    auto scene = groupScene(true, AsyncValue<QList<MirtFriendView>>::data({}), groupSceneCandidates());
    // The fake picker gets its answer, 1 March 2026 at 18:30, before any switch is clicked, so a
    // request for the archive time finds it ready.
    scene->platform.dateTimePicker->date = QDate(2026, 3, 1);
    scene->platform.dateTimePicker->time = QTime(18, 30);
    auto* screen = new CreateGroupScreen(*scene->container, scene->clock);
    groupSceneHost(stage, scene, screen);
    // The field is used right after the lookup, so the screen must already have built it under
    // this object name.
    screen->findChild<QLineEdit*>(u"groupNameField"_s)->setText(u"尾牙籌備小組"_s);
    groupSceneClick(screen, u"temporarySwitch"_s);
    groupSceneClick(screen, u"autoArchiveSwitch"_s);
    screen->picker()->toggle(groupSceneUser(2));
    screen->picker()->toggle(groupSceneUser(21));
});

GALLERY_SCENE(u"temporary_room_fields"_s, QSize(420, 600), [](GalleryStage& stage) {
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    // Local time keeps the wall clock at 18:30 whatever time zone the machine runs in.
    const QDateTime at(QDate(2026, 3, 1), QTime(18, 30), Qt::LocalTime);
    auto* dense = new TemporaryRoomFields({}, true);
    dense->setValues(true, at);
    layout->addWidget(dense);
    auto* normal = new TemporaryRoomFields({}, false);
    normal->setValues(true, at);
    layout->addWidget(normal);
    // The third variant is switched on but has no archive time, and is then disabled as a whole.
    auto* off = new TemporaryRoomFields({}, false);
    off->setValues(true, std::nullopt);
    off->setFieldsEnabled(false);
    layout->addWidget(off);
    // Takes up the spare height so the three variants stay together at the top.
    layout->addStretch();
});
