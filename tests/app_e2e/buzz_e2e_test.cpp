// Buzz end to end in the team's group room: ana is the app as the desktop starts it, signed in
// against the devserver in this process; ben is the headless peer, whose calls go through Janus.
// Both sessions and the server run on one fake clock, so the 500 ms arming and the 30 s of an
// alert move only when the test moves them.
#include "media_room_rig.h"

#include "app.h"
#include "app_startup.h"
#include "core/network/api_providers.h"
#include "core/network/create_api_client.h"
#include "core/storage/token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "core/utils/framework_errors.h"
#include "core/widgets/key_finder.h"
#include "core_test_support.h"
#include "features/auth/providers/auth_provider.h"
#include "features/buzz/buzz_providers.h"
#include "features/buzz/badge/mirt_buzz_badge.h"
#include "features/buzz/logic/mirt_buzz_platform.h"
#include "features/buzz/mirt_buzz_controller_providers.h"
#include "features/call/call_providers.h"
#include "features/call/controller/mirt_call_controller_providers.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/message/message_bubble.h"
#include "foundation/async/spawn.h"
#include "platform/preferences/preferences_store.h"
#include "routing/app_router.h"
#include "routing/routes.h"
#include "support/await.h"
#include "support/call_peer.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The buzz platform's seam: what the controller asked of the ringer and the notifications.
class RecordingBuzzPlatform final : public MirtBuzzPlatform {
public:
    // One list for ringer and notifications, in call order. It is never cleared, so the counts in
    // the test are totals since the app started.
    QStringList log;
    // Matches whole entries, so "notify 1" does not count "notify 12".
    int count(const QString& entry) const { return static_cast<int>(log.count(entry)); }

    QCoro::Task<void> startRinger() override {
        log.append(u"startRinger"_s);
        co_return;
    }
    QCoro::Task<void> stopRinger() override {
        log.append(u"stopRinger"_s);
        co_return;
    }
    bool ringsInBackground() const override { return true; }
    // Only the alert's id is kept; the second argument is ignored.
    QCoro::Task<void> showNotification(MirtBuzzAlert alert, qint64) override {
        log.append(u"notify %1"_s.arg(alert.buzzId));
        co_return;
    }
    QCoro::Task<void> cancelNotification(qint64 buzzId) override {
        log.append(u"cancel %1"_s.arg(buzzId));
        co_return;
    }
    // Leaves no entry, so the log cannot tell whether the controller called it.
    QCoro::Task<void> clearLock() override { co_return; }
};

class BuzzE2ETest : public ::testing::Test {
protected:
    // peerOptions() already reads e2e here, which works because e2e is declared before peer and is
    // therefore constructed first.
    BuzzE2ETest() : peer(peerOptions()) {}
    // The order matters: the subscriptions belong to the container inside the app, so they go
    // before the window that owns the app. The databases must then finish closing before temp,
    // which holds their files, is removed with the other members. The sinks are put back last, so
    // errors from the teardown do not reach them.
    ~BuzzE2ETest() override {
        watches.clear();
        window.reset();
        await(MirtDatabase::waitAllClosing());
        mirtSetErrorSink(previousSink);
        mirtSetCaughtErrorSink(previousCaughtSink);
        mirtSetFrameworkErrorHandler({});
        mirtSetPlatformErrorHandler({});
    }

    CallPeer::Options peerOptions() {
        CallPeer::Options o;
        o.baseUrl = e2e.rig->server->baseUrl();
        o.controlToken = e2e.rig->server->controlToken();
        o.user = u"ben"_s;
        // A pointer to the rig's own clock, the same one the app's API client gets, so one
        // advance() moves both sides.
        o.clock = &e2e.rig->clock;
        o.toneHz = 660;
        return o;
    }

    // ana's app, started with her session already stored, on the shared clock; true once the
    // main shell shows with the socket connected.
    bool startClient() {
        AppStartup s;
        s.openPreferences = [] { return std::make_shared<InMemoryPreferencesStore>(); };
        s.cloud = std::make_shared<UnavailableCloudServices>();
        s.tempDir = temp.path();
        auto tokens = std::make_shared<FakeTokenStorage>();
        // Filled in before start-up, so the app finds a stored session and goes to the main shell
        // without a sign-in step.
        tokens->token = e2e.rig->tokens.value(u"ana"_s);
        s.extraOverrides.push_back(tokenStorageProvider.overrideWithValue(std::shared_ptr<TokenStorage>(tokens)));
        MirtClock* clock = &e2e.rig->clock;
        const QUrl baseUrl = e2e.rig->server->baseUrl();
        // The lambda runs when the provider is first needed, possibly after startClient() has
        // returned, so it captures by value. The clock pointer stays valid because e2e outlives
        // the window.
        s.extraOverrides.push_back(apiClientProvider.overrideWith([tokens, clock, baseUrl](Ref ref) {
            ApiClientSettings settings;
            settings.baseUrl = baseUrl;
            // No client time-outs: the clock moves only when the test moves it.
            settings.connectTimeoutMs = settings.sendTimeoutMs = settings.receiveTimeoutMs = settings.deadlineMs = 0;
            return mirtCreateApiClient(settings, tokens, mirtSessionEventsOf(ref.container().handle()), *clock,
                                       ref.disposeToken());
        }));
        // Copied into the lambda below for the same reason; it keeps the user's database inside
        // this test's temporary folder.
        const QString dir = temp.path();
        s.extraOverrides.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
            [dir](qint64 userId) { return MirtDatabase::forUser(userId, dir); }));
        // The test keeps its own pointer to the same object, which is how it can read the log
        // while the controller writes it.
        s.extraOverrides.push_back(mirtBuzzPlatformProvider.overrideWithValue(std::shared_ptr<MirtBuzzPlatform>(buzz)));
        s.extraOverrides.push_back(mirtCallPlatformProvider.overrideWithValue(std::shared_ptr<MirtCallPlatform>(calls)));
        window = std::make_unique<QMainWindow>();
        window->resize(1100, 800);
        HostContext host;
        host.window = window.get();
        mirtAppStart(host, std::move(s));
        // The app() test comes first so that the shell is looked for only once the view exists. On
        // a time-out the captured console lines go into the failure, since start-up errors end up
        // there.
        if (!waitUntil([&] { return app() && bool(mirtFindKey(u"MainShell"_s, window.get())); }, 20000)) {
            ADD_FAILURE() << "no main shell: " << console.lines.join(u'\n').toStdString();
            return false;
        }
        // The callback is empty because only the subscription matters: it keeps a listener on the
        // connection state until the destructor clears watches.
        watches.push_back(container().listen(mirtConnStateProvider, [](const auto&, const auto&) {}));
        // While the provider has no value yet, the comparison is simply false and the wait goes
        // on.
        return waitUntil(
            [&] { return container().read(mirtConnStateProvider).valueOrNull() == MirtConnState::connected; }, 15000);
    }
    // Null both before startClient() has made the window and before start-up has placed the App in
    // it.
    App* app() const { return window ? qobject_cast<App*>(window->centralWidget()) : nullptr; }
    // Dereferences app() unchecked, so it may be used only once the App is in place.
    ProviderContainer& container() const { return app()->container(); }
    // Returned by value as a snapshot; a wait has to call it again on each pass to see a change.
    MirtBuzzState buzzState() const { return container().read(mirtBuzzControllerProvider); }
    MirtCallState callState() const { return container().read(mirtCallControllerProvider); }

    bool shown(const QString& key) const { return bool(mirtFindKey(key)); }
    // Waits for the key, then looks it up afresh so that the click lands on the widget as it is
    // now. ADD_FAILURE does not stop the test; the false result does, through the caller's
    // ASSERT_TRUE.
    bool click(const QString& key) {
        if (!waitUntil([&] { return shown(key); })) {
            ADD_FAILURE() << key.toStdString() << " not among " << mirtVisibleKeys().join(u' ').toStdString();
            return false;
        }
        const auto hit = mirtFindKey(key);
        QTest::mouseClick(hit.widget, Qt::LeftButton, {}, hit.center());
        return true;
    }
    // ana's own text in the room, as the server stored it.
    QString say(qint64 roomId, const QString& text) {
        MirtSendBody body;
        // A new id for each send, so two messages with the same text stay distinct.
        body.clientMsgId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        body.text = text;
        // Goes through the app's API client and not the input field. The id in the server's reply
        // is the one that bubble() and awaitBuzzOn() need.
        return await(container().read(mirtChatApiProvider)->send(roomId, body)).message.id;
    }
    // Null when the key is absent or its widget is not a MessageBubble, so callers can poll it.
    MessageBubble* bubble(const QString& messageId) const {
        return qobject_cast<MessageBubble*>(mirtFindKey(u"bubble_"_s + messageId).widget);
    }
    // Its ASSERTs leave only this function. If the menu does not open, the test continues and
    // stops at its next click on a menu entry.
    void openMenuOf(const QString& messageId) {
        MessageBubble* b = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (b = bubble(messageId)) != nullptr; }, 10000));
        // Relative to the bubble box, just inside its top left corner.
        const QPoint at(4, 4);
        QTest::mousePress(b->bubbleBox(), Qt::RightButton, {}, at);
        QTest::mouseRelease(b->bubbleBox(), Qt::RightButton, {}, at);
        ASSERT_TRUE(waitUntil([&] { return shown(u"messageMenu"_s); }));
    }
    // The alert is queued but not shown: the controller holds it while busy.
    bool queued(qint64 buzzId) const {
        // Copied once because buzzState() returns by value: calling it separately for begin() and
        // end() would give iterators into two different queues.
        const auto state = buzzState();
        return std::any_of(state.queue.begin(), state.queue.end(),
                           [&](const MirtBuzzAlert& a) { return a.buzzId == buzzId; });
    }
    // The key carries the buzz id, so buzz 7 is looked for as buzz_7 and another buzz's panel does
    // not match.
    bool panelFor(qint64 buzzId) const { return shown(u"buzz_"_s + QString::number(buzzId)); }

    ReporterCapture console;
    MirtErrorSink previousSink = mirtSetErrorSink({});
    MirtCaughtErrorSink previousCaughtSink = mirtSetCaughtErrorSink({});
    // Must stay above peer, which is built from the rig's server and keeps a pointer to its clock;
    // members are destroyed in reverse order, so the clock also outlives the peer.
    MediaRoomE2E e2e;
    CallPeer peer;
    QTemporaryDir temp;
    std::shared_ptr<RecordingBuzzPlatform> buzz = std::make_shared<RecordingBuzzPlatform>();
    std::shared_ptr<CallPeerPlatform> calls = std::make_shared<CallPeerPlatform>();
    std::unique_ptr<QMainWindow> window;
    std::vector<Subscription> watches;
};

constexpr qint64 kTeamRoom = 10;

// The three parts build on each other: ana buzzes ben, ben buzzes ana, then a call holds back
// ben's second buzz. The startRinger totals run through them as 1, 1 and 2, so a part cannot be
// moved or dropped without changing the later numbers.
TEST_F(BuzzE2ETest, BuzzesThroughThePickerAreAnsweredRingAndWaitOutACall) {
    ASSERT_TRUE(peer.signIn());
    ASSERT_TRUE(startClient());
    const qint64 ana = e2e.rig->ids.value(u"ana"_s);
    const qint64 ben = e2e.rig->ids.value(u"ben"_s);
    const qint64 cleo = e2e.rig->ids.value(u"cleo"_s);

    // ana buzzes her message at ben alone: cleo unticked in the picker.
    container().read(appRouterProvider)->router().go(Routes::chatRoom(kTeamRoom));
    const QString mine = say(kTeamRoom, u"白板上的流程圖更新了，開會前請看一下"_s);
    openMenuOf(mine);
    ASSERT_TRUE(click(u"messageMenu_buzz"_s));
    ASSERT_TRUE(waitUntil([&] { return shown(u"buzzTargetItem_"_s + QString::number(cleo)); }, 10000));
    ASSERT_TRUE(click(u"buzzTargetItem_"_s + QString::number(cleo)));
    auto* confirm = qobject_cast<QAbstractButton*>(mirtFindKey(u"buzzTargetConfirm"_s).widget);
    ASSERT_TRUE(confirm);
    // Unticking cleo leaves ben as the one target, hence 1 人 on the button.
    EXPECT_EQ(confirm->text(), u"打訊息（1 人）"_s);
    ASSERT_TRUE(click(u"buzzTargetConfirm"_s));

    const auto atBen = peer.awaitBuzzOn(mine);
    ASSERT_TRUE(atBen);
    ASSERT_EQ(atBen->buzz.targets.size(), 1);
    EXPECT_EQ(atBen->buzz.targets.first().id, ben);
    // Built from the id that ben received, which ties the badge on ana's screen to the buzz the
    // server delivered.
    const QString badgeKey = u"buzzBadge_"_s + QString::number(atBen->buzz.id);
    ASSERT_TRUE(waitUntil([&] { return shown(badgeKey); }, 10000));
    // Looks the badge up on every call instead of keeping a pointer, so it follows a bubble that
    // is rebuilt and gives null when there is none.
    auto badgeOf = [&] { return qobject_cast<MirtBuzzBadge*>(mirtFindKey(badgeKey).widget); };
    EXPECT_EQ(badgeOf()->text(), u"🔔 已確認 0/1"_s);
    EXPECT_FALSE(badgeOf()->isComplete());

    peer.acknowledge(atBen->buzz.id);
    // The total stays 1 while ben's answer moves the text from 0/1 to 1/1. The null check covers a
    // moment without a badge.
    ASSERT_TRUE(waitUntil([&] { return badgeOf() && badgeOf()->text() == u"🔔 已確認 1/1"_s; }, 10000))
        << (badgeOf() ? badgeOf()->text().toStdString() : "no badge");
    EXPECT_TRUE(badgeOf()->isComplete());

    // ben buzzes ana: the panel over everything, the buzz ringer asked to play; "知道了" ends it.
    const QString his = peer.say(kTeamRoom, u"客戶在線上等，可以先回一下嗎？"_s);
    const auto first = peer.buzz(his, QList<qint64>{ana});
    ASSERT_TRUE(waitUntil([&] { return panelFor(first.id); }, 10000));
    // Exactly 1 also shows that ana's own outgoing buzz did not ring at her side.
    EXPECT_TRUE(waitUntil([&] { return buzz->count(u"startRinger"_s) == 1; }));
    EXPECT_EQ(qobject_cast<QLabel*>(mirtFindKey(u"buzzSender"_s).widget)->text(), u"Ben"_s);
    // Waiting does not move the fake clock, so without this step the buttons would stay unarmed
    // however long the test polled.
    e2e.rig->clock.advance(500);  // the buttons arm
    ASSERT_TRUE(click(u"buzzAck"_s));
    ASSERT_TRUE(waitUntil([&] { return !panelFor(first.id) && !shown(u"buzzPanel"_s); }));
    // At least one, because the controller may ask for the stop more than once.
    EXPECT_TRUE(waitUntil([&] { return buzz->count(u"stopRinger"_s) >= 1; }));
    EXPECT_TRUE(waitUntil([&] { return peer.pendingBuzzes().isEmpty(); }));  // ben's own list has none

    // ben calls the room: while it rings at ana, his next buzz stays queued, hidden and silent.
    peer.startCall(kTeamRoom, MirtCallKind::voice);
    ASSERT_TRUE(waitUntil([&] { return callState().incoming.has_value(); }, 15000));
    ASSERT_TRUE(waitUntil([&] { return shown(u"incomingDecline"_s); }));
    const QString again = peer.say(kTeamRoom, u"還在嗎？"_s);
    const auto second = peer.buzz(again, QList<qint64>{ana});
    // Waiting for the alert to reach the queue gives the next three checks their meaning; before
    // it arrived they would pass with nothing to hide.
    ASSERT_TRUE(waitUntil([&] { return queued(second.id); }, 10000));
    EXPECT_FALSE(buzzState().current());
    EXPECT_FALSE(shown(u"buzzPanel"_s));
    EXPECT_EQ(buzz->count(u"startRinger"_s), 1);

    // Declined 20 s later, still younger than 30 s: it shows and rings.
    e2e.rig->clock.advance(20000);
    // At 20 000 of 30 000 ms the alert has 10 s left. Declining ends what kept the controller
    // busy, so the queued alert can come forward.
    ASSERT_TRUE(click(u"incomingDecline"_s));
    ASSERT_TRUE(waitUntil([&] { return panelFor(second.id); }, 10000));
    // The second start in the log belongs to this alert, as the total was still 1 while the call
    // rang.
    EXPECT_TRUE(waitUntil([&] { return buzz->count(u"startRinger"_s) == 2; }));
    EXPECT_FALSE(callState().incoming);

    // Declining ended the ringing at ana only; ben still has to leave the call he started.
    peer.hangUp();
    // Covers the whole run, since console has been capturing since before the app started.
    EXPECT_TRUE(console.starting(u"[ErrorReporter] FATAL"_s).isEmpty()) << console.lines.join(u'\n').toStdString();
}

}  // namespace
