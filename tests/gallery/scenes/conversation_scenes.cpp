// The conversation pane over a seeded room: header, pin bar, day rows, runs and system lines.
#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/providers/app_providers.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/room_timeline.h"
#include "features/chats/conversation/conversation_pane.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Sends the one value whenever the listen callback runs and nothing after that. The value is
// captured by copy, so changing the source later does not reach a stream already made.
template <class T>
Stream<T> galleryFixedStream(T value) {
    StreamController<T> controller;
    controller.setOnListen([value](auto send) { send(value); });
    return controller.stream();
}

// Counts back from the real clock and writes UTC with milliseconds, so 90 gives the moment an hour
// and a half before now. The distance to the present is fixed but the calendar day is not.
QString galleryAgo(qint64 minutes) {
    return MirtClock::system().now().addSecs(-minutes * 60).toUTC().toString(Qt::ISODateWithMs);
}

// Every message lands in room 1, so a fixture using it has to give its room the id 1.
MirtMessageView galleryMessage(qint64 id, qint64 sender, QString name, QString text, qint64 minutesAgo,
                               MirtMessageKind kind = MirtMessageKind::text) {
    MirtMessageView m;
    m.id = QString::number(id);
    m.roomId = 1;
    // A system message has no sender: the id and name passed in are dropped, which is why callers
    // give 0 and an empty name.
    if (kind != MirtMessageKind::system) {
        m.senderId = sender;
        m.senderName = std::move(name);
    }
    m.kind = kind;
    m.text = std::move(text);
    m.createdAt = galleryAgo(minutesAgo);
    return m;
}

// Fill in room, detail and messages first, then call build(). The overrides capture this, so the
// fixture must stay at the same address and outlive every use of the container; that is why it is
// held by shared_ptr.
struct ConversationFixture {
    MirtRoomView room;
    MirtRoomDetailRes detail;
    QList<MirtMessageView> messages;
    // Declared last so that it is destroyed first, while the data its overrides read through this
    // still exists.
    std::unique_ptr<ProviderContainer> container;

    void build() {
        // The detail gets a copy of the room at this point. A change made to the room afterwards
        // would not show in the detail.
        detail.room = room;
        std::vector<ProviderOverride> o;
        o.push_back(preferencesStoreProvider.overrideWithValue(
            std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
        o.push_back(apiClientProvider.overrideWith(
            [](Ref) { return std::make_shared<ApiClient>(ApiClientSettings{}, MirtClock::system()); }));
        // There is no repository behind the pane. What it shows comes from the overrides below,
        // which answer for the room, its detail, the pins and the timeline.
        o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        o.push_back(mirtConnStateProvider.overrideWith(
            [](Ref) { return galleryFixedStream(MirtConnState::connected); }));
        // The room is read when the provider is created, not while this list is being built. The
        // pins, the detail and the timeline below are read late in the same way.
        o.push_back(mirtRoomProvider.overrideWith([this](Ref, qint64) {
            return galleryFixedStream(std::optional<MirtRoomView>(room));
        }));
        // The return type is spelled out because a coroutine lambda cannot have it deduced. A copy
        // is returned, so the fixture keeps its own detail.
        o.push_back(mirtRoomDetailProvider.overrideWith(
            [this](Ref, qint64) -> QCoro::Task<MirtRoomDetailRes> { co_return MirtRoomDetailRes(detail); }));
        o.push_back(mirtRoomPinsProvider.overrideWith(
            [this](Ref, qint64) { return galleryFixedStream(detail.pins); }));
        // The timeline is built ready-made from the messages in their list order. Nothing here
        // sorts them, so callers have to list the oldest first.
        o.push_back(roomTimelineProvider.overrideWith([this](Ref, qint64 roomId) {
            QList<ChatMessage> items;
            for (const auto& m : messages) items.append(ChatMessage::fromServer(m));
            return std::make_shared<RoomTimeline>(
                roomId, nullptr, RoomTimelineState(items, {}, std::nullopt, true, false, false, false),
                std::nullopt);
        }));
        container = std::make_unique<ProviderContainer>(std::move(o));
    }
};

MirtMemberView galleryMember(qint64 id, QString name) {
    MirtMemberView m;
    m.id = id;
    m.name = std::move(name);
    m.online = true;
    return m;
}

void galleryConversation(GalleryStage& stage, bool archived) {
    auto fixture = std::make_shared<ConversationFixture>();
    auto& f = *fixture;
    f.room.id = 1;
    f.room.type = MirtRoomType::group;
    f.room.name = archived ? u"2025 尾牙籌備"_s : u"產品研發部"_s;
    f.room.memberCount = 8;
    f.room.temporary = archived;
    if (archived) {
        // The second time is copied from the first. Calling galleryAgo twice could give two values
        // some milliseconds apart.
        f.room.archiveAt = galleryAgo(60);
        f.room.archivedAt = f.room.archiveAt;
    }
    f.detail.members = {galleryMember(1, u"林雅婷"_s), galleryMember(2, u"王小明"_s),
                        galleryMember(3, u"陳怡君"_s)};
    auto created = galleryMessage(100, 0, {}, {}, 26 * 60, MirtMessageKind::system);
    created.meta = QJsonObject{{u"event"_s, u"room_created"_s}};
    auto call = galleryMessage(108, 0, {}, {}, 30, MirtMessageKind::system);
    // A voice call of 754 seconds, which is 12 minutes and 34 seconds.
    call.meta = QJsonObject{{u"event"_s, u"call_ended"_s}, {u"callId"_s, 3}, {u"kind"_s, u"voice"_s},
                            {u"status"_s, u"ended"_s}, {u"durationSec"_s, 754}};
    // The order goes by time and not by id: the call, id 108, is 30 minutes old and stands before
    // message 107, which is 12 minutes old. Messages 101 and 102, and again 104 and 105, share a
    // sender and lie two minutes apart, so they can form runs, while the jump from about 24 hours
    // to 95 minutes crosses a day.
    f.messages = {
        created,
        galleryMessage(101, 1, u"林雅婷"_s, u"大家好，這裡是新版首頁的討論區。"_s, 25 * 60),
        galleryMessage(102, 1, u"林雅婷"_s, u"設計稿我已經放在共用資料夾，麻煩有空看一下 🙏"_s, 25 * 60 - 2),
        galleryMessage(103, 2, u"王小明"_s, u"收到！我下午來看。"_s, 24 * 60 + 40),
        galleryMessage(104, 3, u"陳怡君"_s, u"早安，首頁的輪播可以改成三張嗎？"_s, 95),
        galleryMessage(105, 3, u"陳怡君"_s, u"另外登入按鈕想再大一點"_s, 93),
        galleryMessage(106, 2, u"王小明"_s, u"可以，我調整完再傳新版"_s, 40),
        call,
        galleryMessage(107, 1, u"林雅婷"_s, u"明天早上十點開週會，記得帶上進度"_s, 12),
    };
    f.detail.pins = {f.messages[2], f.messages[7]};
    f.build();
    // The pane refers to the container by reference, so the stage holds the fixture for as long as
    // it needs the pane.
    stage.keep.push_back(fixture);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ConversationPane(*f.container, 1, archived, std::nullopt, std::nullopt));
}

}  // namespace

// Named registrars: scenes of other files at the same lines share this file's batch.
static const GalleryRegistrar galleryConversationPaneScene{GalleryScene{
    u"conversation_pane"_s, QSize(1000, 720), [](GalleryStage& stage) { galleryConversation(stage, false); }}};
// The archived flag reaches both the room's data and the pane, and the width of 480 shows the
// narrow layout.
static const GalleryRegistrar galleryConversationArchivedScene{
    GalleryScene{u"conversation_pane_archived_narrow"_s, QSize(480, 720),
                 [](GalleryStage& stage) { galleryConversation(stage, true); }}};

namespace {

// A long room read from 400 px up when someone writes: "有新訊息" in place of the small button,
// and the chip a jump shows while it pages back (shown here by hand: the fixture has no server).
void galleryConversationScrollControls(GalleryStage& stage) {
    auto fixture = std::make_shared<ConversationFixture>();
    auto& f = *fixture;
    f.room.id = 1;
    f.room.type = MirtRoomType::group;
    f.room.name = u"產品研發部"_s;
    f.room.memberCount = 8;
    f.detail.members = {galleryMember(1, u"林雅婷"_s), galleryMember(2, u"王小明"_s)};
    // Thirty messages with ids 200 to 229, eight minutes apart and oldest first: the first is 300
    // minutes old and the last 300 - 29 * 8 = 68. The senders alternate, so no two neighbours form
    // a run.
    for (qint64 i = 0; i < 30; ++i) {
        const bool first = i % 2 == 0;
        f.messages.append(galleryMessage(200 + i, first ? 1 : 2, first ? u"林雅婷"_s : u"王小明"_s,
                                         u"第 %1 則：首頁改版的進度更新"_s.arg(i + 1), 300 - i * 8));
    }
    f.build();
    stage.keep.push_back(fixture);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pane = new ConversationPane(*f.container, 1, false, std::nullopt, std::nullopt);
    layout->addWidget(pane);
    QPointer<ConversationPane> guard(pane);
    // The delay lets the event loop lay the list out, since a jump by pixels needs real row
    // heights. The pane as context cancels the call if it is deleted first, and the captured
    // fixture keeps the container alive until the timer has fired.
    QTimer::singleShot(60, pane, [guard, fixture] {
        if (!guard) return;
        // The jump comes before the new message, so that the message arrives while the reader is
        // away from the newest row.
        guard->messageList()->jumpTo(400);
        const auto current = fixture->container->read(roomTimelineProvider(1));
        auto raw = current.rawMessages();
        raw.append(ChatMessage::fromServer(galleryMessage(300, 2, u"王小明"_s, u"新版已上傳"_s, 1)));
        // The scroll part is told of a change from the current state to one with a single extra
        // message. The provider itself is not updated, so this only drives the reaction to an
        // arrival. The message is one minute old, which keeps it newer than the last at 68.
        guard->scroll()->onTimeline(current, RoomTimelineState(raw, {}, std::nullopt, true, false, false, false));
        // Looked up by object name; if the pane has no such child, the scene goes on without the
        // chip. Raising it puts it above its sibling widgets.
        if (auto* chip = guard->findChild<QWidget*>(u"jumpProgress"_s)) {
            chip->show();
            chip->raise();
        }
    });
}

}  // namespace

static const GalleryRegistrar galleryConversationScrollScene{
    GalleryScene{u"conversation_pane_scroll_controls"_s, QSize(760, 640),
                 [](GalleryStage& stage) { galleryConversationScrollControls(stage); }}};
