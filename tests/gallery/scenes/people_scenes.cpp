// The people views: the contacts screen as staff (directory, no match, error) and as a guest,
// and the friends section's states and rows.
#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/providers/app_providers.h"
#include "core/storage/secure_token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "core/widgets/mirt_spinner.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/contacts/contacts_screen.h"
#include "features/contacts/staff_directory.h"
#include "features/friends/friend_providers.h"
#include "features/friends/friends_section.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"
#include "platform/secure_storage/secure_store.h"
#include "support/fake_clock.h"

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Designated initialisers have to follow the order in which the fields are declared, so a
// reordering in MirtUserView must be repeated here. `state` and `online` are separate: the first
// is the status a person chose, the second says whether they are connected.
MirtUserView peopleSceneUser(qint64 id, QString name, QString email, MirtUserState state, bool online,
                             QString statusText = {}) {
    return MirtUserView{.id = id, .name = std::move(name), .email = std::move(email), .avatar = std::nullopt,
                        .state = state, .statusText = std::move(statusText), .online = online};
}

// The entries cover different combinations. Ids 5 and 9 have the state `online` without being
// online, id 5 has an empty name and only its email to go by, and ids 3, 4 and 7 carry a status
// text.
QList<MirtUserView> peopleSceneDirectory() {
    return {
        peopleSceneUser(2, u"王小明"_s, u"xiaoming@team.test"_s, MirtUserState::online, true),
        peopleSceneUser(3, u"陳怡君"_s, u"yijun@team.test"_s, MirtUserState::busy, true, u"客戶會議到 15:00"_s),
        peopleSceneUser(4, u"張家豪"_s, u"jiahao@team.test"_s, MirtUserState::field, true, u"台中出差"_s),
        peopleSceneUser(5, u""_s, u"peishan@team.test"_s, MirtUserState::online, false),
        peopleSceneUser(6, u"Olivia Chen"_s, u"olivia@team.test"_s, MirtUserState::away, true),
        peopleSceneUser(7, u"黃志偉"_s, u"zhiwei@team.test"_s, MirtUserState::leave, false, u"年假至週五"_s),
        peopleSceneUser(8, u"林雅婷"_s, u"yating@team.test"_s, MirtUserState::work, true),
        peopleSceneUser(9, u"David Wu"_s, u"david@team.test"_s, MirtUserState::online, false),
    };
}

// Ids 3 and 4 are staff who also appear in the directory, so their name, state and status text are
// kept the same in both lists. Ids 21 and 22 are not staff and exist only here.
QList<MirtFriendView> peopleSceneFriends() {
    const auto f = [](qint64 id, QString name, MirtUserState state, bool online, bool staff, QString text = {}) {
        return MirtFriendView{.id = id, .name = std::move(name), .avatar = std::nullopt, .state = state,
                              .statusText = std::move(text), .online = online, .isStaff = staff};
    };
    return {f(3, u"陳怡君"_s, MirtUserState::busy, true, true, u"客戶會議到 15:00"_s),
            f(21, u"Cleo Martin"_s, MirtUserState::online, true, false),
            f(22, u"周杰（合作廠商）"_s, MirtUserState::online, false, false),
            f(4, u"張家豪"_s, MirtUserState::field, true, true, u"台中出差"_s)};
}

// The container and the clock live in one object because a screen uses both. Keeping a single
// shared pointer in the stage keeps the two alive together.
struct PeopleScene {
    std::unique_ptr<ProviderContainer> container;
    FakeClock clock;
};

// Selects how the directory lookup ends. The friends list has its own outcome, passed separately
// as an AsyncValue.
enum class PeopleDirectory { list, failed };

// Friends and the request count are fixed values rather than loads, so a scene can hold loading,
// data or error for as long as it is on display. Only the directory goes through an asynchronous
// function.
std::shared_ptr<PeopleScene> peopleScene(bool staff, AsyncValue<QList<MirtFriendView>> friends, int incoming,
                                         PeopleDirectory directory = PeopleDirectory::list) {
    auto scene = std::make_shared<PeopleScene>();
    std::vector<ProviderOverride> o;
    o.push_back(preferencesStoreProvider.overrideWithValue(
        std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
    // The real token storage class runs over an in-memory store, so a scene neither reads nor
    // writes the platform's secure storage.
    o.push_back(tokenStorageProvider.overrideWithValue(std::shared_ptr<TokenStorage>(
        std::make_shared<SecureTokenStorage>(std::make_shared<InMemorySecureStore>()))));
    o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
    o.push_back(mirtIsStaffProvider.overrideWithValue(staff));
    o.push_back(friendsProvider.overrideWithValue(std::move(friends)));
    o.push_back(incomingFriendRequestCountProvider.overrideWithValue(incoming));
    o.push_back(mirtContactsProvider.overrideWith(
        [directory](Ref, std::optional<QString> query) -> QCoro::Task<QList<MirtUserView>> {
            // The co_return further down makes this lambda a coroutine, so the exception is not
            // thrown at the caller. It is stored in the task and comes out where the task is
            // awaited, as a failed request would.
            if (directory == PeopleDirectory::failed) throw MirtError(u"連線失敗，請稍後再試"_s);
            QList<MirtUserView> out;
            for (const auto& u : peopleSceneDirectory()) {
                // No query returns all eight people. Otherwise the name has to contain the query
                // exactly, including case, and the email is not searched. The person with the
                // empty name therefore drops out of any search that has text in it.
                if (!query || u.name.contains(*query)) out << u;
            }
            co_return out;
        }));
    scene->container = std::make_unique<ProviderContainer>(std::move(o));
    return scene;
}

// The screen is returned so that a scene can go on to operate it. Passing std::nullopt as the tab
// leaves the choice of the first tab to the screen.
ContactsScreen* contactsScene(GalleryStage& stage, std::shared_ptr<PeopleScene> scene, std::optional<QString> tab) {
    // Kept before the screen is built, because the screen is handed the container and the clock
    // out of this object.
    stage.keep.push_back(scene);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* screen = new ContactsScreen(*scene->container, std::move(tab), scene->clock);
    layout->addWidget(screen);
    return screen;
}

FriendsSection* sectionScene(GalleryStage& stage, std::shared_ptr<PeopleScene> scene,
                             std::optional<qint64> opening = std::nullopt) {
    stage.keep.push_back(scene);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    // The callback ignores the id it receives, so activating a row in the scene leads nowhere.
    // `opening` is the id of the friend whose row is shown as being opened.
    auto* section = new FriendsSection(*scene->container, [](qint64) {}, opening);
    layout->addWidget(section);
    return section;
}

}  // namespace

GALLERY_SCENE(u"contacts_staff_directory"_s, QSize(400, 720), [](GalleryStage& stage) {
    contactsScene(stage, peopleScene(true, AsyncValue<QList<MirtFriendView>>::data(peopleSceneFriends()), 2),
                  std::nullopt);
});

GALLERY_SCENE(u"contacts_staff_no_match"_s, QSize(400, 520), [](GalleryStage& stage) {
    auto scene = peopleScene(true, AsyncValue<QList<MirtFriendView>>::data({}), 0);
    auto* screen = contactsScene(stage, scene, std::nullopt);
    // None of the eight names contains this text, with or without the blanks around it, so the
    // lookup comes back empty.
    screen->staff()->field()->setText(u"  王大同 "_s);
    // The fake clock moves only when told to, so the search delay would not run out by itself. The
    // advance has to come after setText, which is what starts the delay, and covers exactly its
    // length.
    scene->clock.advance(StaffDirectory::kDebounceMs);
});

// Only the directory fails here. The friends list is valid and empty, so the error on display
// belongs to the staff lookup alone.
GALLERY_SCENE(u"contacts_staff_error"_s, QSize(400, 520), [](GalleryStage& stage) {
    contactsScene(stage,
                  peopleScene(true, AsyncValue<QList<MirtFriendView>>::data({}), 0, PeopleDirectory::failed),
                  std::nullopt);
});

// Starts on the friends tab by its name, with three incoming requests counted.
GALLERY_SCENE(u"contacts_staff_friends_tab"_s, QSize(400, 600), [](GalleryStage& stage) {
    contactsScene(stage, peopleScene(true, AsyncValue<QList<MirtFriendView>>::data(peopleSceneFriends()), 3),
                  u"friends"_s);
});

// The same friends as in the staff scenes, but with the staff flag off. The directory lookup would
// still answer, so any difference in the layout comes from that flag.
GALLERY_SCENE(u"contacts_guest"_s, QSize(400, 600), [](GalleryStage& stage) {
    contactsScene(stage, peopleScene(false, AsyncValue<QList<MirtFriendView>>::data(peopleSceneFriends()), 0),
                  std::nullopt);
});

// The id 21 has to be one of the friends in the list, here Cleo Martin, for a row to show as
// opening. The 128 gives the request count three digits.
GALLERY_SCENE(u"friends_section_rows_opening"_s, QSize(400, 520), [](GalleryStage& stage) {
    sectionScene(stage, peopleScene(false, AsyncValue<QList<MirtFriendView>>::data(peopleSceneFriends()), 128), 21);
});

// No friends but one request waiting, so the empty state and the request count appear together.
GALLERY_SCENE(u"friends_section_empty"_s, QSize(400, 420), [](GalleryStage& stage) {
    sectionScene(stage, peopleScene(false, AsyncValue<QList<MirtFriendView>>::data({}), 1));
});

// The error is wrapped in an exception pointer because that is the form AsyncValue carries. Its
// text is a mere filler.
GALLERY_SCENE(u"friends_section_error"_s, QSize(400, 420), [](GalleryStage& stage) {
    sectionScene(stage, peopleScene(false,
                                    AsyncValue<QList<MirtFriendView>>::error(std::make_exception_ptr(
                                        MirtError(u"x"_s))),
                                    0));
});

// The loading value is fixed and nothing replaces it, so the section stays in this state.
GALLERY_SCENE(u"friends_section_loading"_s, QSize(400, 300), [](GalleryStage& stage) {
    sectionScene(stage, peopleScene(false, AsyncValue<QList<MirtFriendView>>::loading(), 0));
});
