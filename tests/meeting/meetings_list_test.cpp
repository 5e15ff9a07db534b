// The meeting list's controller against the devserver, and who may create meetings.
#include "core/network/api_client.h"
#include "core/network/api_error.h"
#include "devserver/dev_server.h"
#include "features/auth/models/auth_state.h"
#include "features/meeting/data/mirt_meeting_api.h"
#include "features/meeting/list/mirt_meetings_controller.h"
#include "features/meeting/logic/mirt_meeting_rules.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Drives the controller through real requests and checks the state it shows after a load, create,
// save, cancel, failed refresh or disposal. SetUp starts a server for each fixture test; apiFor
// asks it for a user's session token and returns an API that sends it, and loaded turns an API
// into a controller whose first request has finished. apiFor therefore has to run before a test
// takes the server down. TearDown disposes the controllers that loaded collected; one created
// directly must be disposed by its test. The last test uses no server and checks plain functions
// on session states.
class MeetingsListTest : public ::testing::Test {
protected:
    void SetUp() override {
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_TEAM);
        // Server and clients share this clock, so both sides agree on the time.
        options.clock = &clock;
        server = std::make_unique<DevServer>(options);
        server->start();
    }
    // A separate control client requests the session, using the server's control token. The token
    // in the answer then becomes a default header of the user's own client.
    std::shared_ptr<MirtMeetingApi> apiFor(const QString& user, QUrl base = {}) {
        ApiClientSettings settings{base.isEmpty() ? server->baseUrl() : base};
        ApiClient control(ApiClientSettings{server->baseUrl()}, clock);
        ApiOptions dev;
        dev.headers.set(u"x-dev-token"_s, server->controlToken());
        const auto answer = await(control.post(u"/_dev/sessions"_s, QJsonValue(QJsonObject{{u"user"_s, user}}), dev));
        settings.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + answer.data[u"data"_s][u"token"_s].toString());
        clients.push_back(std::make_shared<ApiClient>(settings, clock));
        return std::make_shared<MirtMeetingApi>(clients.back());
    }
    // A controller whose first list has arrived.
    std::shared_ptr<MirtMeetingsController> loaded(std::shared_ptr<MirtMeetingApi> api) {
        auto c = MirtMeetingsController::create(std::move(api));
        // A failed load ends the loading state too, so this also returns a controller whose first
        // request went wrong. If the wait runs out, the test is marked as failed but goes on.
        EXPECT_TRUE(waitUntil([&] { return !c->state().isLoading(); }));
        controllers.push_back(c);
        return c;
    }
    void TearDown() override {
        for (auto& c : controllers) c->dispose();
    }
    // A state without a value, such as loading, gives an empty list.
    static QStringList codesOf(const MirtMeetingsController& c) {
        QStringList codes;
        for (const auto& m : c.state().valueOrNull().value_or(QList<MirtMeetingView>())) codes.append(m.code);
        return codes;
    }

    // Declared before the server so that it is destroyed after it: the server was given a pointer
    // to this clock.
    FakeClock clock{QDateTime::currentDateTimeUtc()};
    std::unique_ptr<DevServer> server;
    std::vector<std::shared_ptr<ApiClient>> clients;
    std::vector<std::shared_ptr<MirtMeetingsController>> controllers;
};

MirtMeetingBody listMeetingBody(const QString& title) {
    MirtMeetingBody body;
    body.title = title;
    return body;
}

}  // namespace

TEST_F(MeetingsListTest, CreateSaveAndCancelUpsertTheAnswer) {
    auto ana = apiFor(u"ana"_s);
    const auto first = await(ana->create(listMeetingBody(u"一"_s)));
    const auto second = await(ana->create(listMeetingBody(u"二"_s)));
    // The controller starts after both creates, so its first load has to bring them.
    auto c = loaded(ana);
    const QStringList before = codesOf(*c);
    ASSERT_EQ(before.size(), 2);

    // No refresh is called in this test; the controller puts the server's answers into its list
    // itself.
    const auto third = await(c->create(listMeetingBody(u"三"_s)));
    EXPECT_EQ(codesOf(*c), QStringList{third.code} + before);  // an unknown code goes first

    MirtMeetingBody rename;
    rename.title = u"一（改）"_s;
    const auto renamed = await(c->save(first.code, rename));
    EXPECT_EQ(codesOf(*c), QStringList{third.code} + before);  // a known code in place
    const auto list = c->state().value();
    // indexOf compares whole meetings, so finding renamed means the list holds an entry equal to
    // the answer that save returned.
    EXPECT_EQ(list.at(list.indexOf(renamed)).title, u"一（改）"_s);

    const auto cancelled = await(c->cancel(second.code));
    EXPECT_EQ(cancelled.status, MirtMeetingStatus::cancelled);
    // The cancelled meeting stays in the controller's list; mirtMeetingGroups is what leaves it
    // out of the sections.
    EXPECT_EQ(codesOf(*c).size(), 3);
    const auto groups = mirtMeetingGroups(c->state().value());
    for (const auto* section : {&groups.live, &groups.upcoming, &groups.history}) {
        for (const auto& m : *section) EXPECT_NE(m.code, second.code);
    }

    // A refused save leaves the list as it was.
    const auto shown = c->state().value();
    EXPECT_THROW(await(c->save(u"zzzzz99999"_s, rename)), ApiError);
    EXPECT_EQ(c->state().value(), shown);
}

TEST_F(MeetingsListTest, CancelSendsExactlyTheCancelBody) {
    // This server gives canned answers and records the raw requests, so the PATCH body can be
    // compared byte for byte.
    TestHttpServer fake;
    fake.on("PATCH", u"/api/mirt/meetings/abcde12345"_s, [](const TestRequest&) {
        return TestReply::data(QJsonObject{{u"code"_s, u"abcde12345"_s}, {u"status"_s, u"cancelled"_s}});
    });
    fake.on("GET", u"/api/mirt/meetings"_s, [](const TestRequest&) {
        return TestReply::data(QJsonArray{QJsonObject{{u"code"_s, u"abcde12345"_s}, {u"status"_s, u"scheduled"_s}}});
    });
    clients.push_back(std::make_shared<ApiClient>(ApiClientSettings{fake.url()}, clock));
    auto c = loaded(std::make_shared<MirtMeetingApi>(clients.back()));
    await(c->cancel(u"abcde12345"_s));
    const auto sent = fake.requestsTo(u"/api/mirt/meetings/abcde12345"_s);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().body, QByteArray(R"({"status":"cancelled"})"));
    // The GET reports scheduled, so the new status must have come from the PATCH answer and not
    // from a reload.
    EXPECT_EQ(c->state().value().first().status, MirtMeetingStatus::cancelled);
}

TEST_F(MeetingsListTest, AFailedRefreshKeepsTheListAndTellsTheCaller) {
    auto ana = apiFor(u"ana"_s);
    await(ana->create(listMeetingBody(u"一"_s)));
    auto c = loaded(ana);
    ASSERT_EQ(codesOf(*c).size(), 1);
    server.reset();  // the back end goes away
    // With a list already shown, the failure reaches the caller as an exception and the state
    // keeps its value without an error.
    EXPECT_THROW(await(c->refresh()), ApiError);
    EXPECT_EQ(codesOf(*c).size(), 1);
    EXPECT_FALSE(c->state().hasError());
}

TEST_F(MeetingsListTest, AFailedFirstLoadIsTheErrorState) {
    auto ana = apiFor(u"ana"_s);
    // The token is fetched before this, since apiFor needs a running server; the controller's
    // first load then fails.
    server.reset();
    auto c = loaded(ana);
    EXPECT_TRUE(c->state().hasError());
    await(c->refresh());  // no list yet: the failure stays the state, not the caller's
    EXPECT_TRUE(c->state().hasError());
}

TEST_F(MeetingsListTest, ResultsAfterDisposalAreDropped) {
    auto ana = apiFor(u"ana"_s);
    auto c = MirtMeetingsController::create(ana);
    // Disposal comes before the event loop is run here, so a result delivered by processEvents
    // must not move the state out of loading.
    c->dispose();
    QCoreApplication::processEvents();
    EXPECT_TRUE(c->state().isLoading());
    MirtMeetingView m;
    m.code = u"abcde12345"_s;
    // A direct upsert is ignored after disposal as well.
    c->upsert(m);
    EXPECT_TRUE(c->state().isLoading());
}

// Rights follow the last known session: while a staff session reloads, or after that fails,
// creating stays allowed and the id stays 7. A guest has an id but may not create; without a
// signed-in value there is neither right nor id.
TEST(MeetingsListSession, OnlyStaffCreate) {
    const auto session = [](MirtAccess access) {
        MirtMeRes me;
        me.user.id = 7;
        me.access = access;
        return AsyncValue<AuthState>::data(AuthState::authenticated(me));
    };
    // Kept in a variable because the reloading and failed rows use it as their previous value.
    const auto staff = session(MirtAccess::staff);
    const struct {
        const char* why;
        AsyncValue<AuthState> value;
        bool canCreate;
        std::optional<qint64> meId;
    } cases[] = {
        {"staff", staff, true, 7},
        {"guest", session(MirtAccess::guest), false, 7},
        {"signed out", AsyncValue<AuthState>::data(AuthState::unauthenticated()), false, std::nullopt},
        {"forbidden", AsyncValue<AuthState>::data(AuthState::forbidden()), false, std::nullopt},
        {"first load", AsyncValue<AuthState>::loading(), false, std::nullopt},
        {"reloading staff", AsyncValue<AuthState>::loading().withPrevious(staff), true, 7},
        {"failed after staff",
         AsyncValue<AuthState>::error(std::make_exception_ptr(MirtError(u"x"_s))).withPrevious(staff), true, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mirtMeetingCanCreate(c.value), c.canCreate) << c.why;
        EXPECT_EQ(mirtMeetingMeId(c.value), c.meId) << c.why;
    }
}
