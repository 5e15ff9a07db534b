// The composer's send-and-buzz and poll entries, the poll creation sheet and the locked bar's
// link, over a scripted sender, a fake date and time picker and a fixed clock.
#include "core/network/api_error.h"
#include "core/providers/app_providers.h"
#include "core/widgets/overlays/mirt_popup_menu.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/buzz/buzz_providers.h"
#include "features/buzz/views/mirt_buzz_pick.h"
#include "features/chat/logic/chat_errors.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/chats/composer/chat_composer.h"
#include "features/chats/composer/chat_composer_sender.h"
#include "features/chats/composer/create_poll_sheet.h"
#include "features/friends/friend_providers.h"
#include "features/stickers/visibility/mirt_hide_stickers.h"
#include "foundation/async/completer.h"
#include "foundation/state/provider_container.h"
#include "foundation/stream/stream.h"
#include "platform/preferences/preferences_store.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/fake_image_factory.h"
#include "support/fake_platform_adapters.h"
#include "support/inert_composer_sender.h"

#include <QtCore/QJsonObject>
#include <QtCore/QTimeZone>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Drives the composer and the poll sheet through their widgets, found by object name, and checks
// what reaches a recording sender, what text stays in the field and which notices appear. In
// ComposerBuzzTest the provider overrides read the fixture's sender, rooms and members, so a test
// fills those first, loads a room or its members if it needs them, then builds the composer with
// make() and acts on it. PollSheetTest needs no container: it hands the sheet a clock, a fake
// picker and a submit callback directly. Outcomes that arrive later are awaited with waitUntil
// before they are asserted.
constexpr qint64 kMe = 1;

// How the scripted delivery of a send-and-buzz ends.
enum class BuzzDelivery { delivered, rowFailed, buzzRefused };

// Queues what the composer sends, delivers it as the script says, and records buzzes and polls.
class BuzzSender final : public InertComposerSender {
public:
    // The three lists record attempts rather than successes: the overrides append before they look
    // at their scripted refusal, so a rejected send, buzz or poll still adds an entry.
    QList<MirtSendRequest> sent;
    // The second half is nullopt when the buzz names nobody in particular, as in a direct room,
    // and a list of ids when members were picked in the sheet.
    QList<std::pair<QString, std::optional<QList<qint64>>>> buzzes;
    QList<MirtPollInput> polls;
    std::optional<QString> refuseSend;
    std::optional<QString> refusePoll;
    BuzzDelivery delivery = BuzzDelivery::delivered;
    // Null lets startBuzz succeed; anything else is rethrown from it after the attempt has been
    // recorded.
    std::exception_ptr buzzError;
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(10, 15, 30));

    QCoro::Task<QString> send(qint64, MirtSendRequest request) override {
        sent.append(request);
        if (refuseSend) throw ChatSendRejected(*refuseSend);
        // Echoes the caller's own id when it gave one, so a test can follow that id from the
        // request to the delivered message; "c" stands in when there was none.
        co_return request.clientMsgId.value_or(u"c"_s);
    }
    QCoro::Task<MirtMessageView> awaitSent(qint64 roomId, QString clientMsgId,
                                           std::function<QCoro::Task<void>()> action) override {
        // The action, which is the composer's queuing step, runs to its end before the delivery
        // script is consulted. A rejection thrown while queuing therefore leaves from here, and
        // the caller sees ChatSendRejected instead of ChatSendFailed.
        auto acting = action();
        co_await std::move(acting);
        if (delivery == BuzzDelivery::rowFailed) throw ChatSendFailed(u"訊息仍在送出中，送達後會出現在聊天室"_s);
        MirtMessageView message;
        // Derives the message id from the client id, so "abc" comes back as "m-abc". A test can
        // then prove that the buzz was aimed at the very message it sent.
        message.id = u"m-"_s + clientMsgId;
        message.roomId = roomId;
        co_return message;
    }
    QCoro::Task<MirtBuzzView> startBuzz(QString messageId, std::optional<QList<qint64>> userIds) override {
        buzzes.append({messageId, userIds});
        if (buzzError) std::rethrow_exception(buzzError);
        co_return MirtBuzzView{};
    }
    QCoro::Task<QString> sendPoll(MirtPollInput poll, qint64) override {
        polls.append(poll);
        if (refusePoll) throw ChatSendRejected(*refusePoll);
        co_return u"p"_s;
    }
    qint64 myId() const override { return kMe; }
    std::function<QDateTime()> serverClock() const override {
        // Captures a copy of the time, so changing now later does not reach a clock that was
        // already handed out.
        return [t = now] { return t; };
    }
};

// Emits the room when someone listens. A nullopt is emitted as well, so an unknown room becomes a
// loaded but empty value instead of one that stays pending.
Stream<std::optional<MirtRoomView>> buzzRoomStream(std::optional<MirtRoomView> room) {
    StreamController<std::optional<MirtRoomView>> controller;
    controller.setOnListen([room](auto send) { send(room); });
    return controller.stream();
}

// The peer is what sets a chat with oneself apart: a direct room whose peer is kMe is one, while
// groups pass nullopt.
MirtRoomView buzzRoom(qint64 id, MirtRoomType type, std::optional<qint64> peer) {
    MirtRoomView room;
    room.id = id;
    room.type = type;
    room.peerId = peer;
    return room;
}

MirtMemberView buzzMember(qint64 id, const QString& name) {
    MirtMemberView m;
    m.id = id;
    m.name = name;
    return m;
}

// Keeps status, body and message as separate inputs, so a test can make them disagree and see
// which of them decides the text shown.
ApiError buzzApiError(int status, QJsonValue body, const QString& message) {
    ApiResponse response;
    response.statusCode = status;
    response.data = std::move(body);
    return ApiError(ApiErrorKind::badResponse, ApiRequest{}, response, message);
}

class ComposerBuzzTest : public ::testing::Test {
protected:
    // The overrides are built in the body because by then the members they use, such as sender and
    // platform, have been initialised. The room and detail lambdas capture this and look at rooms
    // and members when the provider runs, not here.
    ComposerBuzzTest() {
        std::vector<ProviderOverride> overrides;
        overrides.push_back(mirtComposerSenderProvider.overrideWithValue(sender));
        overrides.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        overrides.push_back(mirtBuzzEnabledProvider.overrideWithValue(true));
        overrides.push_back(mirtHideStickersProvider.overrideWithValue(false));
        overrides.push_back(mirtImageProviderFactory.overrideWithValue(std::make_shared<FakeImageFactory>()));
        overrides.push_back(preferencesStoreProvider.overrideWithValue(std::make_shared<InMemoryPreferencesStore>()));
        overrides.push_back(mirtPlatformAdaptersProvider.overrideWithValue(platform.adapters()));
        overrides.push_back(mirtRoomProvider.overrideWith([this](Ref, qint64 id) {
            std::optional<MirtRoomView> room;
            // An id missing from rooms stays nullopt; it must not turn into a default-constructed
            // room, which would look like a real one.
            if (rooms.contains(id)) room = rooms.value(id);
            return buzzRoomStream(room);
        }));
        overrides.push_back(mirtRoomDetailProvider.overrideWith([this](Ref, qint64 id) -> QCoro::Task<MirtRoomDetailRes> {
            MirtRoomDetailRes detail;
            // The detail reports a group under the requested id whatever rooms says, and the same
            // members list serves any id.
            detail.room = buzzRoom(id, MirtRoomType::group, std::nullopt);
            detail.members = members;
            co_return detail;
        }));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    ~ComposerBuzzTest() override {
        // The order matters: the composer holds a reference to the container, so it goes first,
        // then the subscriptions, then the container itself. The final drain lets leftover queued
        // work run while the sender and the clock still exist.
        composer.reset();
        subs.clear();
        container->dispose();
        drainEvents();
    }

    // May be called several times in one test: the new composer replaces and destroys the previous
    // one. The counters are not reset here, so a test that loops has to zero them itself.
    ChatComposer& make(MirtRoomType type, qint64 roomId = 7) {
        ChatComposerParams params;
        params.roomId = roomId;
        params.roomType = type;
        params.onSent = [this] { ++sentCalls; };
        params.onPollSent = [this] { ++pollSentCalls; };
        composer = std::make_unique<ChatComposer>(*container, clock, std::move(params));
        composer->resize(640, 720);
        composer->show();
        // Puts the notices on the fixture's fake clock, so their timing does not depend on how
        // long the test takes.
        MirtSnackBarHost::of(composer.get())->setClock(clock);
        return *composer;
    }
    // Sends real key events to the input, so the text is added to what is there: "hi" followed by
    // "!" leaves "hi!".
    void type(const QString& s) { QTest::keyClicks(composer->findChild<QWidget*>(u"composerInput"_s), s); }
    QString text() const { return composer->controller().text(); }
    // Reads the notices by hiding them one after another until none is current. This empties the
    // host, so a second call returns just what was shown since the first.
    QStringList toasts() {
        QStringList out;
        auto* host = MirtSnackBarHost::of(composer.get());
        while (host->current()) {
            out.append(host->current()->text());
            host->hideCurrent();
        }
        return out;
    }
    template <class W = QWidget>
    W* find(const QString& key) const {
        return composer->findChild<W*>(key);
    }
    bool shown(const QString& key) const {
        // Visibility is judged relative to the composer, so it does not depend on the window
        // itself being on screen. A widget that does not exist counts as not shown.
        auto* w = find(key);
        return w && w->isVisibleTo(composer.get());
    }
    // A closed sheet is deleted on the next turn; the test's loop is no event loop of its own.
    bool gone(const QString& key) const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !find(key);
    }
    void click(const QString& key) {
        auto* button = find<QAbstractButton>(key);
        // A failed ASSERT returns from this helper alone; the failure is recorded, but the calling
        // test goes on.
        ASSERT_TRUE(button) << key.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The attach menu's entry keys, the menu then closed.
    QStringList menuEntries() {
        click(u"attachButton"_s);
        MirtPopupMenu* menu = nullptr;
        // EXPECT is used because ASSERT needs a function returning void. The null check further
        // down covers the case where the menu did not appear.
        EXPECT_TRUE(waitUntil([&] {
            menu = find<MirtPopupMenu>(u"attachMenu"_s);
            return menu && menu->isVisible();
        }));
        QStringList keys;
        if (!menu) return keys;
        for (auto* entry : menu->findChildren<QAbstractButton*>()) keys.append(entry->objectName());
        menu->dismiss();
        drainEvents();
        return keys;
    }
    // Kept alive as the conversation pane keeps them.
    void watchRoom(qint64 roomId) {
        // Listening is what starts the provider, so the room must already be in rooms. The
        // subscription is kept in subs until the fixture is torn down.
        subs.push_back(container->listen(mirtRoomProvider(roomId), [](const auto&, const auto&) {}));
        ASSERT_TRUE(waitUntil([&] { return container->read(mirtRoomProvider(roomId)).hasValue(); }));
    }
    void loadMembers(qint64 roomId) {
        subs.push_back(container->listen(mirtRoomDetailProvider(roomId), [](const auto&, const auto&) {}));
        ASSERT_TRUE(waitUntil([&] { return container->read(mirtRoomDetailProvider(roomId)).hasValue(); }));
    }

    FakeClock clock;
    FakePlatform platform;
    std::shared_ptr<BuzzSender> sender = std::make_shared<BuzzSender>();
    // Fill rooms before watchRoom and members before loadMembers: the providers copy from them
    // when they run, so entries added later are not picked up by a value already loaded.
    QHash<qint64, MirtRoomView> rooms;
    QList<MirtMemberView> members;
    std::unique_ptr<ProviderContainer> container;
    std::vector<Subscription> subs;
    std::unique_ptr<ChatComposer> composer;
    int sentCalls = 0;
    int pollSentCalls = 0;
};

// ---- send-and-buzz ----

TEST_F(ComposerBuzzTest, BuzzIsOfferedUnlessTalkingToOneself) {
    rooms.insert(7, buzzRoom(7, MirtRoomType::direct, 2));
    // The peer equals what myId() returns, which makes room 8 the chat with oneself.
    rooms.insert(8, buzzRoom(8, MirtRoomType::direct, kMe));
    watchRoom(7);
    watchRoom(8);
    make(MirtRoomType::direct, 7);
    // Compares the whole list, so a change in the order of the entries fails here too, not just a
    // missing one.
    EXPECT_EQ(menuEntries(), (QStringList{u"attachImage"_s, u"attachFile"_s, u"composerPoll"_s, u"composerBuzz"_s}));

    make(MirtRoomType::direct, 8);
    EXPECT_FALSE(composer->canBuzz());
    EXPECT_FALSE(menuEntries().contains(u"composerBuzz"_s));

    // Room 99 is neither in rooms nor watched, so the composer has no peer to compare with its own
    // id.
    make(MirtRoomType::group, 99);
    EXPECT_TRUE(composer->canBuzz()) << "an unknown room counts as yes";
    auto params = composer->params();
    params.locked = true;
    composer->setParams(params);
    EXPECT_FALSE(composer->canBuzz());
}

TEST_F(ComposerBuzzTest, ABlankFieldOnlyHints) {
    make(MirtRoomType::direct);
    type(u"   "_s);
    composer->sendAndBuzz();
    EXPECT_EQ(toasts(), QStringList{u"先輸入要打的訊息；已送出的訊息可長按選「打訊息」"_s});
    EXPECT_TRUE(sender->sent.isEmpty());
    // The spaces count as blank for sending, yet they are left in the field as typed.
    EXPECT_EQ(text(), u"   "_s);
}

// The field and the sent count follow queuing, not delivery. Once the message is queued the field
// is empty and onSent has run, even if delivery or the buzz then fails; a refusal before queuing
// leaves "hello" in place and the count at 0.
TEST_F(ComposerBuzzTest, EachOutcomeHasItsNotice) {
    const struct {
        const char* what;
        std::optional<QString> refuseSend;
        BuzzDelivery delivery;
        std::exception_ptr buzzError;
        QString notice;
        // Tells whether startBuzz was called, not whether it succeeded, hence true for the
        // rate-limited case.
        bool buzzed;
        QString fieldAfter;
        int sentCalls;
    } cases[] = {
        {"delivered and buzzed", std::nullopt, BuzzDelivery::delivered, nullptr, u"已打訊息"_s, true, QString(), 1},
        {"refused before queuing", u"訊息太長"_s, BuzzDelivery::delivered, nullptr, u"訊息太長"_s, false,
         u"hello"_s, 0},
        {"queued, not delivered in time", std::nullopt, BuzzDelivery::rowFailed, nullptr,
         u"訊息尚未送達，沒有打訊息：訊息仍在送出中，送達後會出現在聊天室"_s, false, QString(), 1},
        {"delivered, buzz rate-limited", std::nullopt, BuzzDelivery::delivered,
         std::make_exception_ptr(buzzApiError(429, QJsonObject{{u"statusMessage"_s, u"mirt-buzz-rate-limited"_s}},
                                              u"Too Many Requests"_s)),
         u"訊息已送出，但打訊息失敗：打訊息太頻繁，請稍後再試"_s, true, QString(), 1},
    };
    for (const auto& c : cases) {
        // One sender serves all the cases, so its records and script are reset before each;
        // leftovers would spoil the size checks below.
        sender->sent.clear();
        sender->buzzes.clear();
        sender->refuseSend = c.refuseSend;
        sender->delivery = c.delivery;
        sender->buzzError = c.buzzError;
        sentCalls = 0;
        make(MirtRoomType::direct);
        type(u"hello"_s);
        composer->sendAndBuzz();
        // The notice marks the end of the whole run, so the text, the counts and the buzzes are
        // settled once it is there.
        ASSERT_TRUE(waitUntil([&] { return MirtSnackBarHost::of(composer.get())->current(); })) << c.what;
        EXPECT_EQ(toasts(), QStringList{c.notice}) << c.what;
        EXPECT_EQ(text(), c.fieldAfter) << c.what;
        EXPECT_EQ(sentCalls, c.sentCalls) << c.what;
        ASSERT_EQ(sender->sent.size(), 1) << c.what;
        ASSERT_TRUE(sender->sent[0].clientMsgId) << c.what << ": the buzz waits for its own id";
        EXPECT_EQ(sender->sent[0].clientMsgId->size(), 32) << c.what;
        if (c.buzzed) {
            ASSERT_EQ(sender->buzzes.size(), 1) << c.what;
            // Follows the chain from end to end: the composer makes the client id, awaitSent
            // returns "m-" plus that id, and the buzz must carry the result.
            EXPECT_EQ(sender->buzzes[0].first, u"m-"_s + *sender->sent[0].clientMsgId) << c.what;
            EXPECT_EQ(sender->buzzes[0].second, std::nullopt) << c.what << ": a direct room rings its peer";
        } else {
            EXPECT_TRUE(sender->buzzes.isEmpty()) << c.what;
        }
        // Once the outcome is known the composer takes the next text.
        type(u"x"_s);
        // A composer still busy with the buzz would not send this. In the refused case refuseSend
        // is still set, yet the count reaches 2 because the sender records the request before
        // rejecting it.
        composer->sendText();
        EXPECT_EQ(sender->sent.size(), 2) << c.what;
    }
}

TEST_F(ComposerBuzzTest, TheMemberSheetPicksOrCancelsWithoutTakingTheText) {
    // Four members including oneself. The sheet leaves kMe out, which is why its button starts at
    // 3 people.
    members = {buzzMember(kMe, u"我"_s), buzzMember(2, u"安娜"_s), buzzMember(3, u"Ben"_s), buzzMember(4, u"Cleo"_s)};
    loadMembers(7);
    make(MirtRoomType::group);
    type(u"hello"_s);

    composer->sendAndBuzz();
    ASSERT_TRUE(waitUntil([&] { return shown(u"buzzTargetSheet"_s); }));
    click(u"buzzTargetCancel"_s);
    // The sheet hands its answer over before it goes.
    ASSERT_TRUE(waitUntil([&] { return gone(u"buzzTargetSheet"_s); }));
    EXPECT_EQ(text(), u"hello"_s) << "closing the sheet keeps the text";
    EXPECT_TRUE(sender->sent.isEmpty());

    // Switching rooms while the sheet is open sends nothing.
    composer->sendAndBuzz();
    ASSERT_TRUE(waitUntil([&] { return shown(u"buzzTargetSheet"_s); }));
    // The sheet was opened for room 7 and is confirmed after the composer has moved to room 8. The
    // pick must not be applied to either room, and the text has to survive.
    auto params = composer->params();
    params.roomId = 8;
    composer->setParams(params);
    click(u"buzzTargetConfirm"_s);
    ASSERT_TRUE(waitUntil([&] { return gone(u"buzzTargetSheet"_s); }));
    EXPECT_TRUE(sender->sent.isEmpty());
    EXPECT_EQ(text(), u"hello"_s);

    params.roomId = 7;
    composer->setParams(params);
    composer->sendAndBuzz();
    ASSERT_TRUE(waitUntil([&] { return shown(u"buzzTargetSheet"_s); }));
    // The other three members start out selected. Clicking item 3 deselects it, which leaves 2 and
    // 4, the exact list the buzz must carry.
    EXPECT_EQ(find<QAbstractButton>(u"buzzTargetConfirm"_s)->text(), u"打訊息（3 人）"_s);
    find<QAbstractButton>(u"buzzTargetItem_3"_s)->click();
    EXPECT_EQ(find<QAbstractButton>(u"buzzTargetConfirm"_s)->text(), u"打訊息（2 人）"_s);
    click(u"buzzTargetConfirm"_s);
    ASSERT_TRUE(waitUntil([&] { return sender->buzzes.size() == 1; }));
    EXPECT_EQ(sender->buzzes[0].second, (QList<qint64>{2, 4}));
    EXPECT_TRUE(text().isEmpty());
    EXPECT_EQ(toasts(), QStringList{u"已打訊息"_s});
    // This pick went all the way to its buzz: the two before it, answered first, sent nothing.
    EXPECT_EQ(sender->sent.size(), 1);
}

TEST(MirtBuzzErrorText, RateLimitsReadAsSuch) {
    const QString limited = u"打訊息太頻繁，請稍後再試"_s;
    // Status and body are both weighed. A 429 whose body is a bare string or carries the
    // rate-limit code gets the fixed text, a 429 with a readable message keeps that message, and a
    // 409 with the same code is not treated as a rate limit.
    const std::pair<ApiError, QString> cases[] = {
        {buzzApiError(429, QJsonValue(u"slow down"_s), u"伺服器錯誤 (429)"_s), limited},
        {buzzApiError(429, QJsonObject{{u"message"_s, u"mirt-buzz-rate-limited"_s}}, u"x"_s), limited},
        {buzzApiError(429, QJsonObject{{u"message"_s, u"請稍候"_s}}, u"請稍候"_s), u"請稍候"_s},
        {buzzApiError(409, QJsonObject{{u"statusMessage"_s, u"mirt-buzz-rate-limited"_s}}, u"已提醒過"_s),
         u"已提醒過"_s},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(mirtBuzzErrorText(std::make_exception_ptr(error)), text) << text.toStdString();
    }
    // Errors that are not an ApiError take another path: a ChatSendFailed shows its own text.
    EXPECT_EQ(mirtBuzzErrorText(std::make_exception_ptr(ChatSendFailed(u"送出失敗"_s))), u"送出失敗"_s);
}

// ---- polls from the composer ----

TEST_F(ComposerBuzzTest, APollIsSentFromTheSheetAndTheTextStays) {
    make(MirtRoomType::group);
    type(u"draft"_s);
    composer->attach(u"poll"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"createPollSheet"_s); }));
    QTest::keyClick(find(u"createPollSheet"_s), Qt::Key_Escape);
    // The sheet hands its answer over before it goes.
    ASSERT_TRUE(waitUntil([&] { return gone(u"createPollSheet"_s); }));
    EXPECT_TRUE(sender->polls.isEmpty()) << "a dismissed sheet sends nothing";

    // The refused pass comes first and must not raise pollSentCalls, so the accepted pass can wait
    // for exactly 1. The sheet closes in both passes and is opened and filled afresh for the
    // second.
    for (const bool refused : {true, false}) {
        sender->refusePoll = refused ? std::optional(u"截止時間必須晚於現在"_s) : std::nullopt;
        composer->attach(u"poll"_s);
        ASSERT_TRUE(waitUntil([&] { return shown(u"createPollSheet"_s); }));
        find<QPlainTextEdit>(u"createPollQuestion"_s)->setPlainText(u"午餐？"_s);
        find<QLineEdit>(u"createPollOption_0"_s)->setText(u"麵"_s);
        find<QLineEdit>(u"createPollOption_1"_s)->setText(u"飯"_s);
        click(u"createPollSubmit"_s);
        ASSERT_TRUE(waitUntil([&] { return gone(u"createPollSheet"_s); }));
        // The poll's end: its refusal told, or its sending counted.
        ASSERT_TRUE(waitUntil([&] { return refused ? MirtSnackBarHost::of(composer.get())->current() != nullptr : pollSentCalls == 1; })) << refused;
    }
    // The refused poll was recorded too, so index 1 is the accepted one.
    ASSERT_EQ(sender->polls.size(), 2);
    EXPECT_EQ(sender->polls[1].question, u"午餐？"_s);
    EXPECT_EQ(sender->polls[1].options, (QList<QString>{u"麵"_s, u"飯"_s}));
    // Read after both passes, so a single notice also proves that the accepted poll showed none.
    EXPECT_EQ(toasts(), QStringList{u"截止時間必須晚於現在"_s}) << "a refusal shows its own text";
    EXPECT_EQ(pollSentCalls, 1);
    EXPECT_EQ(sentCalls, 0) << "a poll keeps the reply target";
    EXPECT_EQ(text(), u"draft"_s);
}

// ---- the locked bar ----

TEST_F(ComposerBuzzTest, TheLockedBarLinksToAddingAFriendUnlessThePeerIsBlocked) {
    int opened = 0;
    // Replaces the action behind the link before it is clicked; the lambda counts into a local, so
    // the click has to happen within this test.
    container->read(mirtFriendAddOpenerProvider)->open = [&] { ++opened; };
    make(MirtRoomType::direct);
    // Typed before locking, because the text must still be there once the bar is unlocked again.
    type(u"hi"_s);
    auto params = composer->params();
    params.locked = true;
    composer->setParams(params);
    ASSERT_TRUE(shown(u"directLockAddFriend"_s));
    EXPECT_EQ(find<QAbstractButton>(u"directLockAddFriend"_s)->text(), u"輸入好友碼"_s);
    click(u"directLockAddFriend"_s);
    EXPECT_EQ(opened, 1);

    params.peerBlocked = true;
    composer->setParams(params);
    EXPECT_FALSE(shown(u"directLockAddFriend"_s));
    EXPECT_EQ(find<QLabel>(u"directLockText"_s)->text(), u"你已封鎖對方，解除封鎖後才能重新加好友"_s);
    composer->sendAndBuzz();
    // Unlocked, a send-and-buzz of the field with one more character goes all the way to its
    // buzz: the locked one, asked first, took nothing from the field and sent nothing.
    params.locked = false;
    params.peerBlocked = false;
    composer->setParams(params);
    type(u"!"_s);
    composer->sendAndBuzz();
    // Waits for the buzz, the last step, rather than for the send, so a message from the locked
    // attempt would have shown up in the count by then.
    ASSERT_TRUE(waitUntil([&] { return !sender->buzzes.isEmpty(); }));
    ASSERT_EQ(sender->sent.size(), 1);
    EXPECT_EQ(sender->sent[0].text, u"hi!"_s);
}

// ---- the poll sheet ----

class PollSheetTest : public ::testing::Test {
protected:
    CreatePollSheet& make() {
        // The clock closure captures this and reads now at each call, so a test could move the
        // time while the sheet is open, unlike with the copy in BuzzSender.
        sheet = std::make_unique<CreatePollSheet>([this] { return now; }, picker,
                                                  [this](MirtPollInput input) { submitted.append(input); });
        sheet->resize(560, 900);
        sheet->show();
        return *sheet;
    }
    template <class W = QWidget>
    W* find(const QString& key) const {
        return sheet->findChild<W*>(key);
    }
    bool shown(const QString& key) const {
        auto* w = find(key);
        return w && w->isVisibleTo(sheet.get());
    }
    QString field(int i) const { return find<QLineEdit>(u"createPollOption_"_s + QString::number(i))->text(); }
    // Adds rows until there are enough but removes none: with fewer texts than rows, the later
    // rows keep what they hold.
    void setOptions(const QStringList& texts) {
        while (sheet->optionCount() < texts.size()) sheet->addOption();
        for (int i = 0; i < texts.size(); ++i) find<QLineEdit>(u"createPollOption_"_s + QString::number(i))->setText(texts[i]);
    }
    // Returns an empty string while the label is hidden, so text left in a hidden label is not
    // taken for a current error.
    QString error() const { return shown(u"createPollError"_s) ? find<QLabel>(u"createPollError"_s)->text() : QString(); }

    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(10, 15, 30));
    std::shared_ptr<FakeDateTimePicker> picker = std::make_shared<FakeDateTimePicker>();
    std::unique_ptr<CreatePollSheet> sheet;
    QList<MirtPollInput> submitted;
};

TEST_F(PollSheetTest, OpensWithTwoEmptyOptionsAndCountsToTwenty) {
    make();
    EXPECT_EQ(sheet->optionCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(field(i).isEmpty());
        // Two options are the minimum, so neither can be removed. With a third added all of them
        // can, and after removing one the buttons are disabled again.
        EXPECT_FALSE(find<QWidget>(u"createPollRemove_"_s + QString::number(i))->isEnabled());
        EXPECT_EQ(find<QLineEdit>(u"createPollOption_"_s + QString::number(i))->placeholderText(),
                  u"選項 "_s + QString::number(i + 1));
    }
    EXPECT_EQ(find<QAbstractButton>(u"createPollAddOption"_s)->text(), u"新增選項（2/20）"_s);
    EXPECT_EQ(find<QLabel>(u"createPollDeadlineText"_s)->text(), u"不截止"_s);
    EXPECT_FALSE(shown(u"createPollClearDeadline"_s));
    EXPECT_FALSE(shown(u"createPollError"_s));
    EXPECT_EQ(find<QLabel>(u"createPollQuestionCounter"_s)->text(), u"0/300"_s);
    EXPECT_FALSE(find<QAbstractButton>(u"createPollMulti"_s)->isChecked());
    EXPECT_FALSE(find<QAbstractButton>(u"createPollAllowAdd"_s)->isChecked());

    QTest::mouseClick(find<QAbstractButton>(u"createPollAddOption"_s), Qt::LeftButton);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(find<QWidget>(u"createPollRemove_"_s + QString::number(i))->isEnabled());
    setOptions({u"a"_s, u"b"_s, u"c"_s});
    // Removing the middle option keeps the others' texts; keys follow the positions.
    QTest::mouseClick(find<QAbstractButton>(u"createPollRemove_1"_s), Qt::LeftButton);
    EXPECT_EQ(sheet->optionCount(), 2);
    EXPECT_EQ(field(0), u"a"_s);
    // From a, b, c the middle one is removed, so the field once keyed 2 is now keyed 1 and still
    // holds "c".
    EXPECT_EQ(field(1), u"c"_s);
    EXPECT_FALSE(find<QWidget>(u"createPollRemove_0"_s)->isEnabled());

    while (sheet->optionCount() < 20) QTest::mouseClick(find<QAbstractButton>(u"createPollAddOption"_s), Qt::LeftButton);
    EXPECT_FALSE(shown(u"createPollAddOption"_s));
    // Calls the method directly, past the hidden button, to show that the limit of 20 is kept in
    // addOption() as well.
    sheet->addOption();
    EXPECT_EQ(sheet->optionCount(), 20);
}

TEST_F(PollSheetTest, SubmittingShowsTheRulesFirstProblem) {
    // One character over the limit of 100.
    const QString longOption(101, u'選');
    // Each row breaks one rule. In the duplicate row "Apple" and "  apple " match after trimming
    // and ignoring case, and the message quotes the later entry, trimmed. In the last row 9:00
    // lies before the fixed time of 10:15:30 on the same day.
    const struct {
        QString question;
        QStringList options;
        std::optional<QTime> deadlineToday;
        QString error;
    } cases[] = {
        {u"  "_s, {u"a"_s, u"b"_s}, std::nullopt, u"請輸入投票題目"_s},
        {u"Q"_s, {u"a"_s, u"  "_s}, std::nullopt, u"至少需要 2 個選項"_s},
        {u"Q"_s, {u"a"_s, longOption}, std::nullopt, u"選項不可超過 100 字"_s},
        {u"Q"_s, {u"Apple"_s, u"  apple "_s}, std::nullopt, u"選項「apple」重複了"_s},
        {u"Q"_s, {u"a"_s, u"b"_s}, QTime(9, 0), u"截止時間必須晚於現在"_s},
    };
    for (const auto& c : cases) {
        make();
        find<QPlainTextEdit>(u"createPollQuestion"_s)->setPlainText(c.question);
        setOptions(c.options);
        if (c.deadlineToday) {
            picker->date = now.date();
            picker->time = *c.deadlineToday;
            // The picker hands back the past time without complaint, so the check has to come from
            // submit(). The events are drained so that the answer has reached the sheet by then.
            sheet->pickDeadline();
            drainEvents();
        }
        sheet->submit();
        EXPECT_EQ(error(), c.error) << c.error.toStdString();
        EXPECT_TRUE(submitted.isEmpty()) << c.error.toStdString();
    }
    // Typing leaves the message; clearing the deadline lets the same poll through without one.
    find<QPlainTextEdit>(u"createPollQuestion"_s)->insertPlainText(u"?"_s);
    EXPECT_EQ(error(), u"截止時間必須晚於現在"_s);
    // The sheet from the last row is still open here, with valid options a and b, so the deadline
    // is the one thing standing in its way.
    QTest::mouseClick(find<QAbstractButton>(u"createPollClearDeadline"_s), Qt::LeftButton);
    EXPECT_EQ(find<QLabel>(u"createPollDeadlineText"_s)->text(), u"不截止"_s);
    sheet->submit();
    ASSERT_EQ(submitted.size(), 1);
    EXPECT_EQ(submitted[0].deadline, std::nullopt);
}

TEST_F(PollSheetTest, TheDeadlineIsPickedInLocalTimeAndSentInUtc) {
    make();
    picker->date = QDate(2026, 3, 5);
    picker->time = QTime(18, 45);
    sheet->pickDeadline();
    drainEvents();
    // With no deadline yet the picker starts one day ahead, on 2 March 2026. The range runs from
    // today to 365 days later, 1 March 2027, and the initial time is now without its seconds.
    ASSERT_EQ(picker->askedInitialDates, QList<QDate>{now.addSecs(86400).date()});
    ASSERT_EQ(picker->askedDateRanges.size(), 1);
    EXPECT_EQ(picker->askedDateRanges[0], std::make_pair(now.date(), now.addSecs(31536000).date()));
    EXPECT_EQ(picker->askedInitialTimes, QList<QTime>{QTime(10, 15)});
    EXPECT_EQ(find<QLabel>(u"createPollDeadlineText"_s)->text(), u"2026/3/5 18:45"_s);
    EXPECT_TRUE(shown(u"createPollClearDeadline"_s));

    // The next pick starts from the deadline; a cancelled one changes nothing.
    picker->date.reset();
    sheet->pickDeadline();
    drainEvents();
    EXPECT_EQ(picker->askedInitialDates.last(), QDate(2026, 3, 5));
    EXPECT_EQ(find<QLabel>(u"createPollDeadlineText"_s)->text(), u"2026/3/5 18:45"_s);

    find<QPlainTextEdit>(u"createPollQuestion"_s)->setPlainText(u"  聚餐？ "_s);
    setOptions({u" 週五 "_s, u""_s, u"週六"_s});
    QTest::mouseClick(find<QAbstractButton>(u"createPollMulti"_s), Qt::LeftButton);
    sheet->submit();
    ASSERT_EQ(submitted.size(), 1);
    const auto& poll = submitted[0];
    EXPECT_EQ(poll.question, u"聚餐？"_s);
    EXPECT_EQ(poll.options, (QList<QString>{u"週五"_s, u"週六"_s})) << "the blank option is left out";
    EXPECT_TRUE(poll.multi);
    EXPECT_FALSE(poll.allowAdd);
    // The expected text goes through the same conversion because the local zone differs between
    // machines. The conversion itself is pinned below with a fixed zone: 12:30 in Taipei, eight
    // hours ahead, becomes 04:30 UTC.
    EXPECT_EQ(poll.deadline, mirtPollDeadlineWireText(QDateTime(QDate(2026, 3, 5), QTime(18, 45))));
    ASSERT_TRUE(poll.deadline);
    EXPECT_TRUE(poll.deadline->endsWith(u":00.000Z"_s));

    const QDateTime taipei(QDate(2026, 3, 1), QTime(12, 30), QTimeZone("Asia/Taipei"));
    EXPECT_EQ(mirtPollDeadlineWireText(taipei), u"2026-03-01T04:30:00.000Z"_s);
}

TEST_F(PollSheetTest, TheQuestionStopsAtThreeHundredCodePoints) {
    make();
    auto* question = find<QPlainTextEdit>(u"createPollQuestion"_s);
    // 299 letters and one emoji make 301 UTF-16 units but 300 code points, so the text fits
    // exactly; a limit counted in units would have cut it.
    question->insertPlainText(QString(299, u'a') + u"😀"_s);
    EXPECT_EQ(find<QLabel>(u"createPollQuestionCounter"_s)->text(), u"300/300"_s)
        << "an emoji of two UTF-16 units counts as one";
    question->insertPlainText(u"b"_s);
    // At the limit the extra letter is dropped and the emoji stays whole, not cut between its two
    // units.
    EXPECT_EQ(question->toPlainText(), QString(299, u'a') + u"😀"_s);
    EXPECT_EQ(find<QLabel>(u"createPollQuestionCounter"_s)->text(), u"300/300"_s);
}

}  // namespace
