// The friend pages (the add page per relation and with an error, the requests with both
// sections, the user's own code) and the message search page (prompt, results in all rooms and
// in one room, the load-more row, no match).
#include "core/providers/app_providers.h"
#include "core/storage/secure_token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/friends/data/mirt_friends_api.h"
#include "features/friends/friend_add_screen.h"
#include "features/friends/friend_providers.h"
#include "features/friends/friend_requests_screen.h"
#include "features/friends/my_friend_code_screen.h"
#include "features/search/search_screen.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"
#include "platform/secure_storage/secure_store.h"
#include "support/fake_clock.h"

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Answers every lookup with one person in the given relation.
class FriendPagesSceneApi final : public MirtFriendsApi {
public:
    // The base class gets no client, so only the lookup overridden here can be relied on to
    // answer.
    explicit FriendPagesSceneApi(MirtFriendRelation relation) : MirtFriendsApi(nullptr), _relation(relation) {}
    // The code passed in is ignored and the task finishes without waiting. No code makes it fail,
    // so a page that shows an error did not get it from this lookup.
    QCoro::Task<MirtFriendLookupRes> lookup(QString) override {
        co_return MirtFriendLookupRes{.id = 31, .name = u"陳怡君"_s, .avatar = std::nullopt, .relation = _relation,
                                      .requestId = 8};
    }

private:
    MirtFriendRelation _relation;
};

struct FriendPagesScene {
    std::unique_ptr<ProviderContainer> container;
    // The time is set in local time and then converted, so pages that show local time read half
    // past two in the afternoon in any time zone.
    FakeClock clock{QDateTime(QDate(2026, 3, 12), QTime(14, 30), Qt::LocalTime).toUTC()};
};

// Builds the container from overrides common to all these pages, with preferences and tokens held
// in memory and no chat repository, followed by the ones the page needs. The vector is taken by
// value so that its entries can be moved out.
std::shared_ptr<FriendPagesScene> friendPagesScene(std::vector<ProviderOverride> extra) {
    auto scene = std::make_shared<FriendPagesScene>();
    std::vector<ProviderOverride> o;
    o.push_back(preferencesStoreProvider.overrideWithValue(
        std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
    o.push_back(tokenStorageProvider.overrideWithValue(std::shared_ptr<TokenStorage>(
        std::make_shared<SecureTokenStorage>(std::make_shared<InMemorySecureStore>()))));
    o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
    for (auto& e : extra) o.push_back(std::move(e));
    scene->container = std::make_unique<ProviderContainer>(std::move(o));
    return scene;
}

// Returns the page under its own type, so that a caller can go on to use members such as the
// search field. The page was built on the scene's container, so the stage has to hold the scene.
template <class W>
W* friendPagesPlace(GalleryStage& stage, std::shared_ptr<FriendPagesScene> scene, W* page) {
    stage.keep.push_back(scene);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    return page;
}

void friendAddScene(GalleryStage& stage, MirtFriendRelation relation, QString code = u"ABCD2345"_s) {
    auto scene = friendPagesScene(
        {mirtFriendsApiProvider.overrideWithValue(std::shared_ptr<MirtFriendsApi>(std::make_shared<FriendPagesSceneApi>(relation)))});
    friendPagesPlace(stage, scene, new FriendAddScreen(*scene->container, std::move(code)));
}

MirtFriendRequestView friendPagesRequest(qint64 id, QString name, MirtFriendRequestDirection direction) {
    // The peer's id is the request's id plus 100, so request 2 comes from user 102 and the two
    // kinds of id cannot be mistaken for each other.
    return MirtFriendRequestView{.id = id, .user = MirtFriendPeer{.id = 100 + id, .name = std::move(name), .avatar = {}},
                                 .direction = direction, .ctime = std::nullopt};
}

// Search results around the scene's present.
MirtMessageView searchSceneMessage(const FriendPagesScene& scene, int n, qint64 room, QString sender, QString text,
                                   qint64 minutesAgo) {
    MirtMessageView m;
    // Ids fall as n rises, from 4999 for the first hit to 4996 for the fourth, which agrees with a
    // list running from newest to oldest.
    m.id = QString::number(5000 - n);
    m.roomId = room;
    m.senderId = 200 + n;
    m.senderName = std::move(sender);
    m.text = std::move(text);
    m.createdAt = scene.clock.now().addSecs(-minutesAgo * 60).toString(Qt::ISODateWithMs);
    return m;
}

QList<MirtMessageView> searchSceneHits(const FriendPagesScene& scene) {
    // Counted back from the scene's half past two, the hits fall on the same day at 13:55, on the
    // day before, earlier in the same year and in the year before, so each calls for a different
    // way of writing the time. The last one also has an empty sender name.
    return {searchSceneMessage(scene, 1, 3, u"張家豪"_s, u"設計稿第二版已經上傳到共用資料夾，大家有空看一下"_s, 35),
            searchSceneMessage(scene, 2, 7, u"陳怡君"_s, u"設計稿的字型可以再大一點嗎？手機上有點難讀"_s, 60 * 26),
            searchSceneMessage(scene, 3, 42, u"Emily"_s,
                               u"Thanks! 上次會議提到的首頁改版，設計 review 的時間我再跟你約，先把需求整理好"_s, 60 * 24 * 40),
            searchSceneMessage(scene, 4, 3, u""_s, u"設計"_s, 60 * 24 * 400)};
}

QList<MirtRoomView> searchSceneRooms() {
    const auto room = [](qint64 id, QString name) {
        MirtRoomView r;
        r.id = id;
        r.name = std::move(name);
        return r;
    };
    // Rooms 3 and 7 are known. The hit in room 42 has no entry here, so the page has to cope with
    // a room it cannot name.
    return {room(3, u"產品設計組"_s), room(7, u"陳怡君"_s)};
}

// The page over a scripted search: the hits (more pages when hasMore) and the typed query.
void searchScene(GalleryStage& stage, std::optional<qint64> roomId, QString query, bool hits, bool hasMore = false,
                 bool failMore = false) {
    // This scene is made first because the ages of the hits are counted from its clock.
    auto scene = std::make_shared<FriendPagesScene>();
    const auto found = hits ? searchSceneHits(*scene) : QList<MirtMessageView>{};
    // The outer function is given a room and returns the search for it. Neither the room nor the
    // query is looked at, so the same hits come back for both. Captures are by value, as the
    // searches run after this function has returned.
    SearchScreenSearch search = [found, hasMore, failMore](std::optional<qint64>) -> MirtMessageSearchController::SearchFn {
        return [found, hasMore, failMore](QString, std::optional<QString> before) -> QCoro::Task<std::optional<MirtSearchRes>> {
            // The first page is asked for without a cursor and so succeeds; the failure comes only
            // when a further page is requested. Thrown inside the coroutine, it reaches whoever
            // awaits the task.
            if (before && failMore) throw MirtError(u"連線逾時，請檢查網路狀態"_s);
            MirtSearchRes res;
            // Asking for more pages requires hits, because the padding repeats the first one: the
            // four hits are followed by 46 copies to make 50.
            res.messages = found;
            // Padded to a full page so that a further one is offered.
            while (hasMore && res.messages.size() < 50) res.messages.append(found.first());
            co_return res;
        };
    };
    auto built = friendPagesScene({searchScreenSearchProvider.overrideWithValue(search),
                                   mirtRoomsProvider.overrideWithValue(AsyncValue<QList<MirtRoomView>>::data(searchSceneRooms()))});
    // Only the container is taken from the second scene, whose own clock is dropped. The page and
    // the hits then share one clock.
    scene->container = std::move(built->container);
    auto* page = friendPagesPlace(stage, scene, new SearchScreen(*scene->container, roomId, {}, scene->clock));
    if (!query.isEmpty()) {
        page->field()->setText(query);
        // The clock moves after the text is set, so that a wait started by typing can end at once.
        // Advancing it first would leave the search still pending.
        scene->clock.advance(300);
    }
}

}  // namespace

// The four relation scenes share one person and one code, so what differs between their pictures
// comes from the relation alone.
GALLERY_SCENE(u"friend_add_send"_s, QSize(440, 520), [](GalleryStage& stage) {
    friendAddScene(stage, MirtFriendRelation::none);
});

GALLERY_SCENE(u"friend_add_already_friends"_s, QSize(440, 520), [](GalleryStage& stage) {
    friendAddScene(stage, MirtFriendRelation::friend_);
});

GALLERY_SCENE(u"friend_add_outgoing"_s, QSize(440, 520), [](GalleryStage& stage) {
    friendAddScene(stage, MirtFriendRelation::outgoing);
});

GALLERY_SCENE(u"friend_add_incoming"_s, QSize(440, 520), [](GalleryStage& stage) {
    friendAddScene(stage, MirtFriendRelation::incoming);
});

GALLERY_SCENE(u"friend_add_error"_s, QSize(440, 420), [](GalleryStage& stage) {
    // The relation is the same as in the sending scene and only the last character of the code
    // differs, 1 in place of 5. The lookup would accept it, so the error has to come from the
    // screen's own handling of the code.
    friendAddScene(stage, MirtFriendRelation::none, u"ABCD2341"_s);
});

GALLERY_SCENE(u"friend_requests"_s, QSize(440, 600), [](GalleryStage& stage) {
    // Incoming and outgoing requests are mixed on purpose: the page has to sort them into its two
    // sections itself.
    const QList<MirtFriendRequestView> requests{
        friendPagesRequest(1, u"王小明"_s, MirtFriendRequestDirection::incoming),
        friendPagesRequest(2, u"Olivia Chen"_s, MirtFriendRequestDirection::outgoing),
        friendPagesRequest(3, u"周杰（合作廠商）"_s, MirtFriendRequestDirection::incoming)};
    auto scene = friendPagesScene(
        {friendRequestsProvider.overrideWithValue(AsyncValue<QList<MirtFriendRequestView>>::data(requests))});
    friendPagesPlace(stage, scene, new FriendRequestsScreen(*scene->container));
});

GALLERY_SCENE(u"friend_requests_empty"_s, QSize(440, 420), [](GalleryStage& stage) {
    // An empty list given as data counts as loaded, so the page shows its empty state and not a
    // loading one.
    auto scene = friendPagesScene({friendRequestsProvider.overrideWithValue(AsyncValue<QList<MirtFriendRequestView>>::data({}))});
    friendPagesPlace(stage, scene, new FriendRequestsScreen(*scene->container));
});

GALLERY_SCENE(u"friend_my_code"_s, QSize(440, 640), [](GalleryStage& stage) {
    // The code appears twice, on its own and at the end of the address for the QR image, and the
    // two have to be changed together.
    auto scene = friendPagesScene({myFriendCodeProvider.overrideWithValue(AsyncValue<std::optional<MirtFriendCodeRes>>::data(
        MirtFriendCodeRes{.code = u"K7QP2XMW"_s, .qrUrl = u"http://127.0.0.1:8787/mirt/friend/K7QP2XMW"_s}))});
    friendPagesPlace(stage, scene, new MyFriendCodeScreen(*scene->container));
});

GALLERY_SCENE(u"search_prompt"_s, QSize(440, 420), [](GalleryStage& stage) {
    // With an empty query nothing is typed and the clock stands still, so the page stays at its
    // prompt.
    searchScene(stage, std::nullopt, QString(), false);
});

GALLERY_SCENE(u"search_all_rooms"_s, QSize(440, 560), [](GalleryStage& stage) {
    searchScene(stage, std::nullopt, u"設計"_s, true);
});

GALLERY_SCENE(u"search_one_room"_s, QSize(440, 560), [](GalleryStage& stage) {
    searchScene(stage, 3, u"設計"_s, true);
});

GALLERY_SCENE(u"search_load_more"_s, QSize(440, 520), [](GalleryStage& stage) {
    // Both flags are on: the first page comes back full at 50 and offers another, and a request
    // for that one fails.
    searchScene(stage, std::nullopt, u"設計"_s, true, true, true);
});

GALLERY_SCENE(u"search_no_match"_s, QSize(440, 420), [](GalleryStage& stage) {
    // Room 9 is not in the room list either, so this covers a search limited to a room without a
    // known name.
    searchScene(stage, 9, u"季報"_s, false);
});
