// The chat list pane: rooms, a search with rooms and messages, and an empty list.
#include "core/providers/app_providers.h"
#include "core/storage/secure_token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_room_categories.h"
#include "features/chats/list/chat_list_pane.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"
#include "platform/secure_storage/secure_store.h"

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Counts back from the real present, so a room "18 minutes ago" keeps that age on any day. The
// result is UTC text with milliseconds: at 10:00 UTC an argument of 18 gives a time ending in
// 09:42:00.000Z.
QString paneSceneTime(qint64 minutesAgo) {
    return QDateTime::currentDateTimeUtc().addSecs(-minutesAgo * 60).toString(Qt::ISODateWithMs);
}

MirtRoomView paneSceneRoom(qint64 id, MirtRoomType type, QString name, qint64 minutesAgo,
                           QString senderName, QString text) {
    MirtRoomView r;
    r.id = id;
    r.type = type;
    r.name = std::move(name);
    // A direct room has two people; for others the count grows with the id, so room 3 has 9.
    r.memberCount = type == MirtRoomType::direct ? 2 : 6 + id;
    r.lastMessageAt = paneSceneTime(minutesAgo);
    MirtMessageView m;
    m.id = u"m%1"_s.arg(id);
    m.roomId = id;
    m.senderId = 100 + id;
    m.senderName = std::move(senderName);
    m.text = std::move(text);
    // lastMessageAt was filled a few lines up, so the dereference is valid. Reusing it gives room
    // and message the same instant, where a second paneSceneTime call could differ by
    // milliseconds.
    m.createdAt = *r.lastMessageAt;
    r.lastMessage = m;
    return r;
}

QList<MirtRoomView> paneSceneRooms() {
    auto pinned = paneSceneRoom(1, MirtRoomType::group, u"產品研發部"_s, 18, u"林雅婷"_s,
                                u"明天早上十點開週會，記得帶上進度"_s);
    pinned.pinnedAt = paneSceneTime(60 * 24);
    pinned.unread = 3;
    auto direct = paneSceneRoom(2, MirtRoomType::direct, u"王小明"_s, 35, u"王小明"_s, u"好的，我晚點傳給你"_s);
    auto design = paneSceneRoom(3, MirtRoomType::group, u"設計討論"_s, 90, u"張志豪"_s,
                                u"首頁設計稿第二版已經上傳了"_s);
    design.unread = 12;
    auto muted = paneSceneRoom(4, MirtRoomType::group, u"公司閒聊"_s, 60 * 20, u"小美"_s, u"有人要訂下午茶嗎"_s);
    // A far end date keeps the room muted whatever day the scene runs, which a date relative to
    // now would not need but a near fixed one would break.
    muted.mutedUntil = u"9999-12-31T23:59:59.000Z"_s;
    muted.unread = 28;
    auto temporary = paneSceneRoom(5, MirtRoomType::group, u"春季活動籌備小組"_s, 60 * 50, u"黃冠宇"_s,
                                   u"場地已確認，下週發邀請"_s);
    temporary.temporary = true;
    auto archived = paneSceneRoom(6, MirtRoomType::group, u"2025 尾牙"_s, 60 * 24 * 40, u"黃冠宇"_s,
                                  u"謝謝大家！"_s);
    // This room is both temporary and archived. Its last message is 40 days old and the archiving
    // 30, so the message comes before the archiving.
    archived.temporary = true;
    archived.archivedAt = paneSceneTime(60 * 24 * 30);
    auto direct2 = paneSceneRoom(7, MirtRoomType::direct, u"陳怡君"_s, 60 * 24 * 3, u"陳怡君"_s,
                                 u"設計稿的字型可以再大一點嗎？"_s);
    // The list is not in time order: the last room's message is 3 days old and follows one that is
    // 40 days old.
    return {pinned, direct, design, muted, temporary, archived, direct2};
}

QList<MirtMessageView> paneSceneHits() {
    QList<MirtMessageView> hits;
    // The columns are room id, sender, text and age in minutes. Room 42 is not among
    // paneSceneRooms, which covers a hit whose room is not in the list. Its age of 400 days is
    // longer than a year, so it falls in an earlier calendar year on any run.
    const std::tuple<qint64, QString, QString, qint64> rows[] = {
        {3, u"張志豪"_s, u"首頁設計稿第二版已經上傳了，大家有空看一下"_s, 90},
        {7, u"陳怡君"_s, u"設計稿的字型可以再大一點嗎？手機上有點難讀"_s, 60 * 24 * 3},
        {1, u"林雅婷"_s, u"下週一之前請把設計需求整理到共用文件裡，我們週會一起看"_s, 60 * 24 * 9},
        {42, u"Emily"_s, u"Thanks! 設計 review 的時間我再跟你約"_s, 60 * 24 * 400},
    };
    for (const auto& [room, sender, text, minutesAgo] : rows) {
        MirtMessageView m;
        // The size is read before the append, so the ids run from hit1 to hit4.
        m.id = u"hit%1"_s.arg(hits.size() + 1);
        m.roomId = room;
        m.senderId = 200 + room;
        m.senderName = sender;
        m.text = text;
        m.createdAt = paneSceneTime(minutesAgo);
        hits.append(m);
    }
    return hits;
}

// The rooms are sent when a listener arrives, so nothing is lost by listening late. They are
// captured by copy because the closure is used after this function returns. No later value
// follows, so the list stays as given.
Stream<QList<MirtRoomView>> paneSceneStream(QList<MirtRoomView> rooms) {
    StreamController<QList<MirtRoomView>> out;
    out.setOnListen([rooms](auto sendToNew) { sendToNew(rooms); });
    return out.stream();
}

struct PaneSceneFixture {
    std::unique_ptr<ProviderContainer> container;

    explicit PaneSceneFixture(QList<MirtRoomView> rooms) {
        std::vector<ProviderOverride> o;
        // Preferences and tokens are held in memory, so the scene neither reads nor changes what
        // is stored on the machine.
        o.push_back(preferencesStoreProvider.overrideWithValue(
            std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
        o.push_back(tokenStorageProvider.overrideWithValue(std::shared_ptr<TokenStorage>(
            std::make_shared<SecureTokenStorage>(std::make_shared<InMemorySecureStore>()))));
        // There is no repository behind the scene, so the rooms, the connection state and the
        // search are overridden directly below.
        o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        o.push_back(mirtRoomsProvider.overrideWith([rooms](Ref) { return paneSceneStream(rooms); }));
        o.push_back(mirtConnStateProvider.overrideWith([](Ref) {
            StreamController<MirtConnState> out;
            out.setOnListen([](auto sendToNew) { sendToNew(MirtConnState::connected); });
            return out.stream();
        }));
        o.push_back(chatListMessageSearchProvider.overrideWithValue(
            MirtMessageSearchController::SearchFn([](QString, std::optional<QString>) {
                // The result is passed as a parameter and not captured. A coroutine keeps its
                // parameters in its own frame, while captures live in the closure, and this
                // closure is a temporary that is gone when the return statement ends.
                return [](MirtSearchRes res) -> QCoro::Task<std::optional<MirtSearchRes>> {
                    co_return res;
                }(MirtSearchRes{paneSceneHits()});
            })));
        container = std::make_unique<ProviderContainer>(std::move(o));
    }
};

ChatListPane* paneScene(GalleryStage& stage, QList<MirtRoomView> rooms, std::optional<qint64> selected) {
    auto fixture = std::make_shared<PaneSceneFixture>(std::move(rooms));
    // The pane is built on the fixture's container and outlives this function, so the stage has to
    // hold the fixture.
    stage.keep.push_back(fixture);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pane = new ChatListPane(*fixture->container, selected, {});
    layout->addWidget(pane);
    return pane;
}

}  // namespace

// The 2 selects the direct room with 王小明, which is shown as the open one.
GALLERY_SCENE(u"chat_list_pane_rooms"_s, QSize(400, 720),
              [](GalleryStage& stage) { paneScene(stage, paneSceneRooms(), 2); });

GALLERY_SCENE(u"chat_list_pane_searching"_s, QSize(400, 720), [](GalleryStage& stage) {
    auto* pane = paneScene(stage, paneSceneRooms(), std::nullopt);
    auto* field = pane->findChild<QLineEdit*>(u"roomSearchField"_s);
    // The search override ignores the query, so this word is matched to the data by hand: all four
    // hits contain 設計. Changing it means changing paneSceneHits as well.
    field->setText(u"設計"_s);
    // setText does not emit returnPressed, so the signal is raised here to submit the search as
    // the Enter key would.
    Q_EMIT field->returnPressed();
});

// The stream still sends a value, an empty list, so the pane is shown with its rooms loaded and
// none found, not waiting for them.
GALLERY_SCENE(u"chat_list_pane_empty"_s, QSize(400, 560),
              [](GalleryStage& stage) { paneScene(stage, {}, std::nullopt); });
