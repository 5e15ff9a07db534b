// Meet-room entry alerts: the once-a-minute rules on a fake clock, the banner on the root
// messenger offscreen, and the whole path from the development back end's control route through
// the signed-in repository.
#include "core/providers/app_providers.h"
#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/overlays/snack_bar.h"
#include "core/widgets/root_messenger.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "features/meeting/meeting_providers.h"
#include "features/notifications/meet_enter/mirt_meet_enter_alerter.h"
#include "features/notifications/meet_enter/mirt_meet_enter_banner.h"
#include "features/notifications/mirt_local_notifications.h"
#include "features/notifications/models/mirt_meet_enter_keys.h"
#include "features/notifications/notification_providers.h"
#include "features/screenshot/app_visibility.h"
#include "platform/notifications/notification_service.h"
#include "support/dev_team_page_rig.h"
#include "support/fake_platform_adapters.h"

#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

MirtMeetRoomEnterEvent entry(QString name, std::optional<qint64> userId = std::nullopt, bool guest = false,
                             QString code = u"abcde12345"_s) {
    MirtMeetRoomEnterEvent e;
    e.code = std::move(code);
    e.roomName = u"大會議室"_s;
    e.name = std::move(name);
    e.userId = userId;
    e.guest = guest;
    e.at = u"2026-01-01T00:00:00Z"_s;
    return e;
}

// Records the entries shown as notifications.
struct MeetEnterSinkLog final : MirtInertNotificationSink {
    QList<MirtPushPayload> shown;
    QCoro::Task<void> showMeetRoomEnter(MirtPushPayload p) override {
        shown.append(p);
        co_return;
    }
};

class MeetEnterRulesTest : public ::testing::Test {
protected:
    std::unique_ptr<MirtMeetEnterAlerter> make() {
        MirtMeetEnterReaders r;
        r.foreground = [this] { return inFront; };
        r.pushEnabled = [this] { return pushOn; };
        r.showBanner = [this](const MirtMeetRoomEnterEvent& e) {
            if (!bannerHost) return false;
            banners.append(e.name);
            return true;
        };
        r.sink = sink;
        r.refreshRooms = [this] { ++refreshes; };
        r.blocked = [this] { return blocked; };
        r.clock = &clock;
        return std::make_unique<MirtMeetEnterAlerter>(std::move(r));
    }
    bool handle(MirtMeetEnterAlerter& a, MirtMeetRoomEnterEvent e) { return await(a.handle(std::move(e))); }

    FakeClock clock;
    bool inFront = true;
    bool pushOn = true;
    bool bannerHost = true;
    int refreshes = 0;
    MirtBlockedIds blocked;
    QStringList banners;
    std::shared_ptr<MeetEnterSinkLog> sink = std::make_shared<MeetEnterSinkLog>();
};

TEST_F(MeetEnterRulesTest, TheSamePersonInTheSameRoomAlertsOnceAMinute) {
    auto a = make();
    EXPECT_TRUE(handle(*a, entry(u"Ben"_s, 42)));
    clock.advance(59'000);
    EXPECT_FALSE(handle(*a, entry(u"Ben"_s, 42)));
    clock.advance(2'000);  // 61 s after the first alert
    EXPECT_TRUE(handle(*a, entry(u"Ben"_s, 42)));
    // Another room is another alert.
    EXPECT_TRUE(handle(*a, entry(u"Ben"_s, 42, false, u"zzzzz00000"_s)));
    EXPECT_EQ(banners.size(), 3);
    EXPECT_EQ(refreshes, 3);
}

TEST_F(MeetEnterRulesTest, GuestsGoByNameAndNamedUsersById) {
    auto a = make();
    EXPECT_TRUE(handle(*a, entry(u"訪客甲"_s, std::nullopt, true)));
    EXPECT_FALSE(handle(*a, entry(u" 訪客甲… "_s, std::nullopt, true)));
    // Two different users of one name, each with an id.
    EXPECT_TRUE(handle(*a, entry(u"王小明"_s, 1)));
    EXPECT_TRUE(handle(*a, entry(u"王小明"_s, 2)));
    // A person without an id holds back anyone of that name for the minute.
    EXPECT_TRUE(handle(*a, entry(u"陳大文"_s)));
    EXPECT_FALSE(handle(*a, entry(u"陳大文"_s, 3)));
    EXPECT_FALSE(handle(*a, entry(u"陳大文..."_s)));
    // A guest of a user's name is not that user.
    EXPECT_TRUE(handle(*a, entry(u"王小明"_s, std::nullopt, true)));
}

TEST_F(MeetEnterRulesTest, NothingRaisedIsNothingRemembered) {
    auto a = make();
    blocked = {42};
    EXPECT_FALSE(handle(*a, entry(u"Ben"_s, 42)));
    EXPECT_EQ(refreshes, 0);
    blocked.clear();
    EXPECT_TRUE(handle(*a, entry(u"Ben"_s, 42)));
    // A guest is never filtered as blocked, even with a blocked id.
    blocked = {43};
    EXPECT_TRUE(handle(*a, entry(u"訪客"_s, 43, true)));

    // No root messenger: no banner, so the next entry may alert.
    bannerHost = false;
    EXPECT_FALSE(handle(*a, entry(u"Cleo"_s, 7)));
    bannerHost = true;
    EXPECT_TRUE(handle(*a, entry(u"Cleo"_s, 7)));

    // In the background with notifications off: nothing, and nothing remembered.
    inFront = false;
    pushOn = false;
    EXPECT_FALSE(handle(*a, entry(u"Dan"_s, 8)));
    EXPECT_TRUE(sink->shown.isEmpty());
    pushOn = true;
    EXPECT_TRUE(handle(*a, entry(u"Dan"_s, 8)));
    ASSERT_EQ(sink->shown.size(), 1);
    const auto& p = sink->shown.first();
    EXPECT_TRUE(p.isMeetRoomEnter());
    EXPECT_EQ(p.meetTitle(), u"大會議室"_s);
    EXPECT_EQ(p.meetBody(), u"Dan 進入了「大會議室」"_s);
    EXPECT_EQ(p.userId, 8);
    EXPECT_TRUE(p.createdAt.has_value());

    // Signing out forgets.
    a->clear();
    inFront = true;
    EXPECT_TRUE(handle(*a, entry(u"Dan"_s, 8)));
}

TEST(MeetEnterNameKey, NamesThatDifferOnlyByEllipsesAndBlanksAgree) {
    const QString pair = u"\U0001F600"_s;  // two UTF-16 units
    const QString fortyNine(49, u'名');
    const std::pair<QString, QString> cases[] = {
        {u" 名字… "_s, u"名字"_s},
        {u"名字..."_s, u"名字"_s},
        {u"名字"_s, u"名字"_s},
        {u"名字 ……"_s, u"名字"_s},
        {u"名字.....…"_s, u"名字.."_s},
        {u"…"_s, QString()},
        {QString(60, u'a'), QString(50, u'a')},
        // The 50th unit opens a surrogate pair: the pair is not split.
        {fortyNine + pair + QString(9, u'x'), fortyNine},
        {fortyNine + u'x' + pair, fortyNine + u'x'},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(mirtMeetEnterNameKey(name), key) << name.toStdString();
    EXPECT_EQ(mirtMeetEnterKeys(entry(u"Ben"_s, 42)), (QStringList{u"abcde12345|id|42"_s, u"abcde12345|u|Ben"_s}));
    EXPECT_EQ(mirtMeetEnterKeys(entry(u"Ben"_s, 42, true)), QStringList{u"abcde12345|g|Ben"_s});
}

// A page of the signed-in app as the root messenger, a recording page navigator and the real
// sink over an in-memory notification server.
struct RecordingPages {
    QStringList pushed;
};

class MeetEnterAlerterTest : public DevTeamPageRig {
protected:
    MeetEnterAlerterTest() {
        extraOverrides.push_back(mirtPlatformAdaptersProvider.overrideWithValue(platform.adapters()));
        extraOverrides.push_back(mirtPageNavigatorProvider.overrideWith([this](Ref) {
            auto nav = std::make_shared<MirtPageNavigator>();
            nav->push = [this](const QString& location) { pages.pushed.append(location); };
            return nav;
        }));
        extraOverrides.push_back(mirtNotificationSinkProvider.overrideWith(
            [this](Ref) -> std::shared_ptr<MirtNotificationSink> {
                return std::make_shared<MirtLocalNotifications>([this] {
                    auto s = std::make_unique<InMemoryNotificationService>();
                    server = s.get();
                    return s;
                });
            }));
    }
    void SetUp() override {
        DevTeamPageRig::SetUp();
        mirtRootMessengerKey().attach(&page);
    }
    void TearDown() override {
        mirtRootMessengerKey().attach(nullptr);
        if (auto* host = MirtSnackBarHost::of(&page)) host->hideCurrent();
        DevTeamPageRig::TearDown();
        server = nullptr;
    }
    void start() {
        signInAs(u"ana"_s);
        watch(mirtMeetEnterAlerterProvider);
        ASSERT_TRUE(await(container->read(mirtNotificationSinkProvider)->init({})));
    }
    // Someone enters the meet room; ana is told by the server.
    void enter(const QString& name, std::optional<qint64> userId, const QString& code = u"abcde12345"_s) {
        QJsonObject body{{u"code"_s, code}, {u"roomName"_s, u"大會議室"_s}, {u"name"_s, name},
                         {u"targets"_s, QJsonArray{u"ana"_s}}};
        if (userId) body.insert(u"userId"_s, *userId);
        control(u"/_dev/meet-room-enter"_s, body);
    }
    MirtSnackBar* banner() const {
        auto* host = MirtSnackBarHost::of(const_cast<QWidget*>(&page));
        auto* bar = host ? host->current() : nullptr;
        return bar && bar->objectName() == u"meetEnterBanner"_s ? bar : nullptr;
    }
    void clickEnter() {
        auto* bar = banner();
        ASSERT_TRUE(bar && bar->actionButton());
        EXPECT_EQ(bar->actionButton()->text(), u"進入"_s);
        bar->actionButton()->click();
    }

    FakePlatform platform;
    RecordingPages pages;
    InMemoryNotificationService* server = nullptr;
};

TEST_F(MeetEnterAlerterTest, InFrontOneBannerFollowsTheNewestPersonAndEntersTheMeeting) {
    start();
    enter(u"Ben"_s, 2);
    ASSERT_TRUE(waitUntil([&] { return banner() != nullptr; }));
    EXPECT_EQ(banner()->text(), u"Ben 進入了「大會議室」"_s);
    EXPECT_TRUE(banner()->iconLabel());
    EXPECT_EQ(mirtPendingMeetEnterBanners(), 1);
    MirtSnackBar* first = banner();

    enter(u"Cleo"_s, 3);
    ASSERT_TRUE(waitUntil([&] { return banner() && banner()->text() == u"Cleo 進入了「大會議室」"_s; }));
    EXPECT_EQ(banner(), first);  // the same bar, its text changed
    // It stays past its 8 s: it is marked to persist.
    clock.advance(20'000);
    drainEvents();
    EXPECT_EQ(banner(), first);

    // In that very meeting already: nothing.
    container->notifier(mirtMeetingActiveProvider)->enter(u"abcde12345"_s);
    clickEnter();
    EXPECT_TRUE(pages.pushed.isEmpty());
    EXPECT_EQ(mirtPendingMeetEnterBanners(), 0);
    container->notifier(mirtMeetingActiveProvider)->exit(u"abcde12345"_s);

    // In no meeting: the meeting's page, pushed.
    enter(u"Dan"_s, 4);
    ASSERT_TRUE(waitUntil([&] { return banner() != nullptr; }));
    clickEnter();
    EXPECT_EQ(pages.pushed, QStringList{u"/meet/abcde12345"_s});

    // In another meeting: told to leave it first.
    container->notifier(mirtMeetingActiveProvider)->enter(u"zzzzz00000"_s);
    enter(u"Eve"_s, 5);
    ASSERT_TRUE(waitUntil([&] { return banner() != nullptr; }));
    clickEnter();
    EXPECT_EQ(notice(), u"你正在其他會議中，請先離開目前的會議再進入"_s);
    EXPECT_EQ(pages.pushed.size(), 1);
    container->notifier(mirtMeetingActiveProvider)->exit(u"zzzzz00000"_s);
}

TEST_F(MeetEnterAlerterTest, InTheBackgroundTheSwitchDecidesAndAScreenshotCountsAsAway) {
    platform.foreground->set(false);
    start();
    enter(u"Ben"_s, 2);
    ASSERT_TRUE(waitUntil([&] { return server->shown.size() == 1; }));
    EXPECT_EQ(server->shown.begin()->title, u"大會議室"_s);
    EXPECT_EQ(server->shown.begin()->body, u"Ben 進入了「大會議室」"_s);
    EXPECT_EQ(banner(), nullptr);

    // Off: nothing. The alerter hears each entry before this test's listener does.
    int entries = 0;
    auto counting = container->read(mirtChatRepositoryProvider)->events().listen([&](const MirtServerMessage& m) {
        if (m.is<MirtWsMeetRoomEnter>()) ++entries;
    });
    await(container->notifier(pushEnabledProvider)->set(false));
    enter(u"Cleo"_s, 3);
    ASSERT_TRUE(waitUntil([&] { return entries == 1; }));
    drainEvents();
    EXPECT_EQ(server->notifyCalls, 1);
    EXPECT_EQ(banner(), nullptr);
    // Nothing was remembered of her either.
    await(container->notifier(pushEnabledProvider)->set(true));
    enter(u"Cleo"_s, 3);
    ASSERT_TRUE(waitUntil([&] { return server->notifyCalls == 2; }));

    // In front during a screenshot: a notification, not a banner.
    platform.foreground->set(true);
    container->notifier(screenshotActiveProvider)->set(true);
    enter(u"Dan"_s, 4, u"zzzzz00000"_s);
    ASSERT_TRUE(waitUntil([&] { return server->notifyCalls == 3; }));
    EXPECT_EQ(banner(), nullptr);
}

}  // namespace
