// The announcement holders: against a local server for the review probe's answers, and against
// the development back end for the socket's reloads.
#include "features/announce/state/announce_providers.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "session/session_fixture.h"
#include "support/dev_team_page_rig.h"

#include <QtCore/QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QJsonObject announceMe(std::optional<bool> admin, const QString& access = u"staff"_s) {
    QJsonObject me = meJson();
    me.insert(u"access"_s, access);
    // With no value the key is left out altogether, which is how a profile looks when the server
    // does not say whether the user is an administrator. That is a different case from false.
    if (admin) me.insert(u"announceAdmin"_s, *admin);
    return me;
}

// Both lists share one path and differ in the scope parameter, so the requests have to be told
// apart by their query.
int announceRequests(const TestHttpServer& server, const QString& scope) {
    int n = 0;
    for (const auto& r : server.requestsTo(u"/api/mirt/announcements"_s)) {
        if (r.query.queryItemValue(u"scope"_s) == scope) ++n;
    }
    return n;
}

class AnnounceStateTest : public SessionFixture {
protected:
    void SetUp() override {
        // Goes in before the base SetUp runs, so the container cannot be built without it. With a
        // null repository these tests have no chat behind the holders, and reloads cannot come
        // from there.
        extraOverrides.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        SessionFixture::SetUp();
        server.on("GET", u"/api/mirt/announcements"_s, [this](const TestRequest& r) {
            // reviewReply is read when the request arrives, not when the handler is registered. A
            // test may therefore replace it after SetUp, as long as it does so before signing in.
            if (r.query.queryItemValue(u"scope"_s) == u"review"_s) return reviewReply;
            return TestReply::data(QJsonObject{{u"announcements"_s, QJsonArray{}}});
        });
    }
    void signIn(const QJsonObject& me) {
        // The token and the profile's reply are both in place before settled() lets the session
        // start; the request for the profile would otherwise find no answer waiting.
        tokens->token = u"tok-current"_s;
        server.enqueue("GET", u"/api/mirt/me"_s, TestReply::data(me));
        settled();
    }
    // What the screens read, once both lists have settled.
    void watchAll() {
        // The callbacks are empty because the values are read directly later on. The subscriptions
        // are kept so that the holders stay in use for the whole test, as they are under a screen.
        subs.push_back(container->listen(mirtAnnouncePendingCountProvider, [](const auto&, const auto&) {}));
        subs.push_back(container->listen(mirtAnnounceIsAdminProvider, [](const auto&, const auto&) {}));
        subs.push_back(container->listen(mirtMyAnnouncementsProvider, [](const auto&, const auto&) {}));
        EXPECT_TRUE(waitUntil([&] {
            return !container->read(mirtAnnounceReviewProvider).isLoading() &&
                   !container->read(mirtMyAnnouncementsProvider).isLoading();
        }));
    }
    void TearDown() override {
        // The subscriptions refer to the container, so they are given up before the base class
        // clears away.
        subs.clear();
        SessionFixture::TearDown();
    }
    TestReply reviewReply = TestReply::data(QJsonObject{{u"announcements"_s, QJsonArray{}}, {u"pendingCount"_s, 3}});
    std::vector<Subscription> subs;
};

TEST_F(AnnounceStateTest, SignedOutAsksNothing) {
    settled();
    watchAll();
    const auto review = container->read(mirtAnnounceReviewProvider);
    ASSERT_TRUE(review.hasValue());
    // Two layers: the holder has finished loading and has a value, but the optional inside is
    // empty. That says there is no review list for this user, as opposed to one still loading or
    // one that failed.
    EXPECT_FALSE(*review.valueOrNull());
    EXPECT_EQ(container->read(mirtMyAnnouncementsProvider).valueOrNull(), QList<MirtAnnounceView>{});
    EXPECT_EQ(container->read(mirtAnnouncePendingCountProvider), 0);
    EXPECT_FALSE(container->read(mirtAnnounceIsAdminProvider));
    EXPECT_TRUE(server.requestsTo(u"/api/mirt/announcements"_s).isEmpty());
}

// flag is what the profile says, and empty means that it says nothing. probes is the number of
// requests for the review list expected at the server, and failed tells whether the holder ends in
// an error.
struct AnnounceFlagCase {
    const char* why;
    std::optional<bool> flag;
    const char* access;
    int reviewStatus;  // 200: {"announcements": [], "pendingCount": 3}
    int probes;
    bool admin;
    int pending;
    bool failed;
};

class AnnounceFlagTest : public AnnounceStateTest, public ::testing::WithParamInterface<AnnounceFlagCase> {};

TEST_P(AnnounceFlagTest, DecidesWhetherTheReviewListIsAsked) {
    const auto& c = GetParam();
    // Has to happen before signIn(), which may set off the request this reply is for.
    if (c.reviewStatus != 200) reviewReply = TestReply::error(c.reviewStatus, u"no"_s);
    signIn(announceMe(c.flag, QString::fromLatin1(c.access)));
    watchAll();
    EXPECT_EQ(announceRequests(server, u"review"_s), c.probes);
    EXPECT_EQ(container->read(mirtAnnounceIsAdminProvider), c.admin);
    EXPECT_EQ(container->read(mirtAnnouncePendingCountProvider), c.pending);
    EXPECT_EQ(container->read(mirtAnnounceReviewProvider).hasError(), c.failed);
}

// A given flag decides by itself: false sends nothing, and true stays an administrator even when
// the list fails with 500. Without a flag, a guest is not asked about and a staff member is probed
// once. An answer makes an administrator with 3 pending; 403 and 404 quietly mean no
// administrator, while 500 is kept as an error with the rights withheld.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnnounceFlagTest,
    ::testing::Values(AnnounceFlagCase{"flag false, staff", false, "staff", 200, 0, false, 0, false},
                      AnnounceFlagCase{"flag true", true, "staff", 200, 1, true, 3, false},
                      AnnounceFlagCase{"flag true, failing", true, "staff", 500, 1, true, 0, true},
                      AnnounceFlagCase{"unknown, guest", std::nullopt, "guest", 200, 0, false, 0, false},
                      AnnounceFlagCase{"unknown, probe answered", std::nullopt, "staff", 200, 1, true, 3, false},
                      AnnounceFlagCase{"unknown, probe 404", std::nullopt, "staff", 404, 1, false, 0, false},
                      AnnounceFlagCase{"unknown, probe 403", std::nullopt, "staff", 403, 1, false, 0, false},
                      AnnounceFlagCase{"unknown, probe 500", std::nullopt, "staff", 500, 1, false, 0, true}));

TEST_F(AnnounceStateTest, AProfileRefreshOfTheSameUserRebuildsNothing) {
    signIn(announceMe(true));
    watchAll();
    EXPECT_EQ(announceRequests(server, u"review"_s), 1);
    EXPECT_EQ(announceRequests(server, u"mine"_s), 1);
    // A copy with the same id and a new name, so the session's value changes while the user does
    // not.
    MirtUserView renamed = container->read(authProvider).valueOrNull()->me()->user;
    renamed.name = u"新名字"_s;
    auth()->updateMe(renamed);
    // Confirms that the new profile has arrived; without this the unchanged counts below could
    // merely mean that nothing happened. drainEvents() then gives a wrongly triggered reload the
    // chance to send its request.
    EXPECT_EQ(container->read(authProvider).valueOrNull()->me()->user.name, u"新名字"_s);
    drainEvents();
    EXPECT_EQ(announceRequests(server, u"review"_s), 1);
    EXPECT_EQ(announceRequests(server, u"mine"_s), 1);
}

TEST(AnnounceBusyTest, StartAndFinish) {
    MirtAnnounceBusy busy;
    QList<QSet<qint64>> seen;
    // The changes are compared right after the calls with no event loop in between, so each one
    // has to reach the listener before the call that made it returns.
    auto sub = busy.changes().listen([&](const QSet<qint64>& s) { seen.append(s); });
    EXPECT_TRUE(busy.start(4));
    EXPECT_FALSE(busy.start(4));
    busy.finish(9);
    EXPECT_TRUE(busy.start(5));
    busy.finish(4);
    // Five calls, three changes: the second start(4) is refused and finish(9) finds nothing to
    // remove, so neither is announced. The rest give {4}, then {4, 5}, then {5}.
    EXPECT_EQ(seen, (QList<QSet<qint64>>{{4}, {4, 5}, {5}}));
}

// ---- reloads over the socket, against the development back end ----

class AnnounceReloadTest : public DevTeamPageRig {
protected:
    // Reads the back end's log, where path and query are kept apart, hence the two conditions. The
    // reading itself goes to another path and does not add to the count.
    int requests(const QString& scope) {
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        const auto answer = await(client.get(u"/_dev/requests"_s, options));
        int n = 0;
        for (const auto& entry : answer.data.toObject().value(u"data"_s).toArray()) {
            const auto o = entry.toObject();
            const QString path = o.value(u"path"_s).toString();
            if (path == u"/api/mirt/announcements"_s && o.value(u"query"_s).toString().contains(u"scope="_s + scope)) ++n;
        }
        return n;
    }
    void watchLists() {
        watch(mirtAnnouncePendingCountProvider);
        watch(mirtAnnounceIsAdminProvider);
        watch(mirtMyAnnouncementsProvider);
        EXPECT_TRUE(waitUntil([&] {
            return !container->read(mirtAnnounceReviewProvider).isLoading() &&
                   !container->read(mirtMyAnnouncementsProvider).isLoading();
        }));
    }
    // Has the back end push a frame of the test's choosing to this user's socket, so a reload can
    // be set off at a known moment.
    void frame(const QString& user, const QJsonObject& body) { control(u"/_dev/users/"_s + user + u"/frames"_s, body); }
};

TEST_F(AnnounceReloadTest, AReadyReloadsBothListsOfAnAdministrator) {
    signInAs(u"dan"_s);
    watchLists();
    EXPECT_TRUE(container->read(mirtAnnounceIsAdminProvider));
    // The counts are taken as a baseline and compared with "more than", because signing in may
    // already have loaded a list more than once. The two checks that follow make sure that each
    // was loaded at all.
    const int review = requests(u"review"_s);
    const int mine = requests(u"mine"_s);
    ASSERT_GE(review, 1);
    ASSERT_GE(mine, 1);
    frame(u"dan"_s, {{u"type"_s, u"ready"_s}, {u"me"_s, 4}, {u"serverNow"_s, u"2026-01-01T00:00:00.000Z"_s}});
    EXPECT_TRUE(waitUntil([&] { return requests(u"review"_s) > review && requests(u"mine"_s) > mine; }));
}

TEST_F(AnnounceReloadTest, ARefusedProbeIsNotRepeatedOnAnnounce) {
    signInAs(u"ana"_s);
    watchLists();
    EXPECT_FALSE(container->read(mirtAnnounceIsAdminProvider));
    EXPECT_EQ(container->read(mirtAnnouncePendingCountProvider), 0);
    const int review = requests(u"review"_s);
    const int mine = requests(u"mine"_s);
    // Exactly one here: the probe was sent and refused. The test is about this number not growing.
    ASSERT_EQ(review, 1);
    frame(u"ana"_s, {{u"type"_s, u"announce"_s}});
    // The own list reloads; the review list was never subscribed.
    EXPECT_TRUE(waitUntil([&] { return requests(u"mine"_s) > mine; }));
    EXPECT_EQ(requests(u"review"_s), review);
    // The refusal of the probe concerns this one list and must not end the session.
    EXPECT_TRUE(auth()->state().valueOrNull()->isAuthenticated());
}

}  // namespace
