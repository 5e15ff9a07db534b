// The announcement client: what each call sends against a local server, the answer's shape, the
// flags (no POST repeated after a 429, probes leave the session alone); and the development back
// end's rights checks, which hold whatever a client sends.
#include "chat_data/devserver_e2e_support.h"
#include "features/announce/data/mirt_announce_api.h"
#include "features/announce/mirt_announce_texts.h"
#include "features/announce/models/mirt_announce_meta.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "session/session_fixture.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Carries the organisation's code but not its name, so a name seen in a result must have come from
// the client.
const QJsonObject kAnnouncement{{u"id"_s, 5}, {u"org"_s, u"dunmar"_s}, {u"text"_s, u"hi"_s}, {u"status"_s, u"pending"_s}};

// Sends the bytes just as given, which lets a test leave out the data wrapper or put an array at
// the top.
TestReply announceRaw(const QByteArray& body) {
    TestReply reply;
    reply.body = body;
    reply.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    return reply;
}

// Turns the outcome into text, so one comparison covers both cases: the ApiError's message, or "no
// failure" when the task succeeds. Other exceptions pass through and fail the test.
template <class T>
QString announceFailure(QCoro::Task<T> task) {
    try {
        await(std::move(task));
    } catch (const ApiError& e) {
        return e.message();
    }
    return u"no failure"_s;
}

class AnnounceApiTest : public SessionFixture {
protected:
    // The override has to be in the list before the base SetUp runs. Requests are cleared last, so
    // whatever signing in sent does not shift the positions and counts the tests rely on.
    void SetUp() override {
        extraOverrides.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        SessionFixture::SetUp();
        signedIn();
        api = container->read(mirtAnnounceApiProvider);
        server.clearRequests();
    }
    std::shared_ptr<MirtAnnounceApi> api;
};

TEST_F(AnnounceApiTest, EachCallSendsItsPathBodyAndFlags) {
    server.on("GET", u"/api/mirt/announcements"_s, [](const TestRequest&) {
        return TestReply::data(QJsonObject{{u"announcements"_s, QJsonArray{kAnnouncement}}, {u"pendingCount"_s, 2}});
    });
    for (const auto& path : {u"/api/mirt/announcements"_s, u"/api/mirt/announcements/5/approve"_s,
                             u"/api/mirt/announcements/5/reject"_s, u"/api/mirt/announcements/5/cancel"_s}) {
        server.on("POST", path,
                  [](const TestRequest&) { return TestReply::data(QJsonObject{{u"announcement"_s, kAnnouncement}}); });
    }
    const auto listed = await(api->list(MirtAnnounceScope::mine));
    // Two are pending though one is listed: the count comes from its own member and not from the
    // length of the list.
    EXPECT_EQ(listed.pendingCount, 2);
    EXPECT_EQ(listed.announcements.value(0).orgName, u"敦瑪科技社會企業"_s);
    await(api->list(MirtAnnounceScope::review, true));
    // The text is sent trimmed, " hi " as "hi". The empty fourth field and the false flag are left
    // out of the body, as the expected JSON below shows.
    EXPECT_EQ(await(api->create({u"dunmar"_s, u" hi "_s, {3}, {}, false})).id, 5);
    await(api->approve(5));
    // A reason of blanks only counts as none and gives the body {}; the next call's " 太長 " is sent
    // trimmed.
    await(api->reject(5, u"  "_s));
    await(api->reject(5, u" 太長 "_s));
    await(api->cancel(5));

    const auto& seen = server.requests();
    // In the order of the calls above. An empty body here means that no bytes were sent, which is
    // not the same as the {} of a rejection without a reason.
    const std::tuple<QByteArray, QString, QByteArray> expected[] = {
        {"GET", u"/api/mirt/announcements"_s, ""},
        {"GET", u"/api/mirt/announcements"_s, ""},
        {"POST", u"/api/mirt/announcements"_s, R"({"org":"dunmar","text":"hi","roomIds":[3]})"},
        {"POST", u"/api/mirt/announcements/5/approve"_s, ""},
        {"POST", u"/api/mirt/announcements/5/reject"_s, "{}"},
        {"POST", u"/api/mirt/announcements/5/reject"_s, R"({"reason":"太長"})"},
        {"POST", u"/api/mirt/announcements/5/cancel"_s, ""},
    };
    // Stops the test on a mismatch, because the loop indexes the seen requests by the length of
    // this table.
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& [method, path, body] = expected[i];
        EXPECT_EQ(seen[i].method, method) << i;
        EXPECT_EQ(seen[i].path, path) << i;
        if (body.isEmpty()) {
            EXPECT_TRUE(seen[i].body.isEmpty()) << i;
        } else {
            // Compared as parsed objects, so the order of the members does not matter.
            EXPECT_EQ(seen[i].json(), QJsonDocument::fromJson(body).object()) << i;
        }
    }
    // The path column leaves out the query, so the scope of the two list calls is checked on its
    // own.
    EXPECT_EQ(seen[0].query.queryItemValue(u"scope"_s), u"mine"_s);
    EXPECT_EQ(seen[1].query.queryItemValue(u"scope"_s), u"review"_s);
}

TEST_F(AnnounceApiTest, AnswersOfTheWrongShapeFail) {
    // An array at the top, data that is an array or null, and the right member without its data
    // wrapper. Reading a list and reading a single announcement reject these alike.
    const std::pair<const char*, QString> lists[] = {
        {R"([1])", u"伺服器回應格式錯誤"_s},
        {R"({"data": [1]})", u"伺服器回應格式錯誤"_s},
        {R"({"data": null})", u"伺服器回應格式錯誤"_s},
        {R"({"announcements": []})", u"伺服器回應格式錯誤"_s},
    };
    for (const auto& [body, text] : lists) {
        server.enqueue("GET", u"/api/mirt/announcements"_s, announceRaw(body));
        EXPECT_EQ(announceFailure(api->list(MirtAnnounceScope::mine)), text) << body;
        server.enqueue("POST", u"/api/mirt/announcements/1/approve"_s, announceRaw(body));
        EXPECT_EQ(announceFailure(api->approve(1)), text) << body;
    }
    // Here data is an object, so the general shape check passes and the error names the missing
    // member instead. An array or null in its place counts as missing.
    for (const char* body : {R"({"data": {}})", R"({"data": {"announcement": [1]}})", R"({"data": {"announcement": null}})"}) {
        server.enqueue("POST", u"/api/mirt/announcements/1/cancel"_s, announceRaw(body));
        EXPECT_EQ(announceFailure(api->cancel(1)), u"缺少 announcement"_s) << body;
    }
    // A list with odd members is no failure.
    server.enqueue("GET", u"/api/mirt/announcements"_s, announceRaw(R"({"data": {"announcements": "x"}})"));
    // The string "x" stands where the array belongs, and the result equals a default one: an empty
    // list.
    EXPECT_EQ(await(api->list(MirtAnnounceScope::mine)), MirtAnnounceListRes{});
}

TEST_F(AnnounceApiTest, APostIsNeverRepeatedAfterATooManyRequests) {
    for (const auto& path : {u"/api/mirt/announcements"_s, u"/api/mirt/announcements/5/approve"_s,
                             u"/api/mirt/announcements/5/reject"_s, u"/api/mirt/announcements/5/cancel"_s}) {
        // A standing handler that answers 429 as often as it is asked, so a repeated request would
        // show up in the count below.
        server.on("POST", path, [](const TestRequest&) { return TestReply::error(429, u"太頻繁"_s); });
    }
    EXPECT_EQ(announceFailure(api->create({u"dunmar"_s, u"x"_s, {1}, {}, false})), u"太頻繁"_s);
    EXPECT_EQ(announceFailure(api->approve(5)), u"太頻繁"_s);
    EXPECT_EQ(announceFailure(api->reject(5, {})), u"太頻繁"_s);
    EXPECT_EQ(announceFailure(api->cancel(5)), u"太頻繁"_s);
    EXPECT_EQ(server.requests().size(), 4);
    // The count alone could miss a repeat still waiting for its delay; no timer on the fake clock
    // means none is planned.
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(AnnounceApiTest, ARefusedProbeLeavesTheSession) {
    for (const int status : {401, 403}) {
        server.enqueue("GET", u"/api/mirt/announcements"_s, TestReply::error(status, u"no"_s, u"mirt-forbidden"_s));
        // The true marks the call as a probe. The refusal still reaches the caller as an ApiError.
        EXPECT_THROW(await(api->list(MirtAnnounceScope::review, true)), ApiError);
    }
    // Lets queued work run first, so a sign-out or a re-check set off by the refusals would have
    // happened before the session is looked at.
    drainEvents();
    EXPECT_TRUE(container->read(authProvider).value().isAuthenticated());
    // No re-check of the account was asked for: the only requests are the two probes.
    EXPECT_EQ(server.requests().size(), 2);
}

// ---- the development back end ----

using devserver_e2e::Refusal;
using devserver_e2e::refusalOf;

// Talks to a development server started afresh for each test. Callers differ only in the session
// token, so what is refused is decided by the server. The clock is declared before the server
// because the server is started with it and must be gone before it.
class AnnounceServerTest : public ::testing::Test {
protected:
    // Puts a session token for the handle straight into the default headers, so a test can hold
    // clients for several people side by side.
    std::shared_ptr<MirtAnnounceApi> as(const QString& handle) {
        ApiClientSettings settings{dev->baseUrl()};
        settings.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + devserver_e2e::sessionToken(*dev, clock, handle));
        return std::make_shared<MirtAnnounceApi>(std::make_shared<ApiClient>(settings, clock));
    }
    FakeClock clock;
    std::unique_ptr<DevServer> dev = devserver_e2e::startTeamServer(clock);
};

TEST_F(AnnounceServerTest, RightsAreCheckedOnEveryCall) {
    const auto ana = as(u"ana"_s);
    const auto ben = as(u"ben"_s);
    const auto dan = as(u"dan"_s);  // the administrator
    const Refusal notAdmin{403, u"mirt-announce-not-admin"_s};
    EXPECT_EQ(refusalOf(ana->list(MirtAnnounceScope::review, true)), notAdmin);
    // The last field asks for sending at once without review, which only an administrator may do.
    // The same call with false, two lines down in effect, is accepted and stays pending.
    EXPECT_EQ(refusalOf(ana->create({u"dunmar"_s, u"now"_s, {10}, {}, true})), notAdmin);
    const auto own = await(ana->create({u"dunmar"_s, u"請大家看"_s, {10}, {}, false}));
    EXPECT_EQ(own.status, MirtAnnounceStatus::pending);
    EXPECT_EQ(own.submitter->name, u"安娜"_s);
    EXPECT_EQ(refusalOf(ana->approve(own.id)), notAdmin);
    EXPECT_EQ(refusalOf(ana->reject(own.id, {})), notAdmin);
    EXPECT_EQ(refusalOf(ben->cancel(own.id)), (Refusal{403, u"mirt-announce-not-submitter"_s}));
    // Being an administrator does not help here: cancelling belongs to the submitter alone.
    EXPECT_EQ(refusalOf(dan->cancel(own.id)), (Refusal{403, u"mirt-announce-not-submitter"_s}));
    // Rooms the submitter is not in, or that take no announcement, are refused.
    EXPECT_EQ(refusalOf(ana->create({u"dunmar"_s, u"x"_s, {30}, {}, false})).status, 403);
    EXPECT_EQ(refusalOf(ana->create({u"dunmar"_s, u"x"_s, {20}, {}, false})).status, 400);
    // An organisation the server does not know is a bad request, 400, and not a matter of rights.
    EXPECT_EQ(refusalOf(ana->create({u"nobody"_s, u"x"_s, {10}, {}, false})).status, 400);

    const auto review = await(dan->list(MirtAnnounceScope::review));
    // Only ana's accepted announcement is pending; the refused attempts above left nothing behind.
    EXPECT_EQ(review.pendingCount, 1);
    EXPECT_EQ(await(ana->list(MirtAnnounceScope::mine)).announcements.value(0).id, own.id);
    EXPECT_TRUE(await(ben->list(MirtAnnounceScope::mine)).announcements.isEmpty());

    const auto rejected = await(dan->reject(own.id, u"  "_s));
    EXPECT_EQ(rejected.status, MirtAnnounceStatus::rejected);
    // The blank reason is not kept, so the optional is empty and does not hold a string of spaces.
    EXPECT_FALSE(rejected.reason);
    EXPECT_EQ(rejected.reviewer->name, u"Dan"_s);
    // Once rejected, an announcement can be neither approved nor cancelled: 409 for a state that
    // no longer allows it, against 404 for an id that does not exist.
    EXPECT_EQ(refusalOf(dan->approve(own.id)).status, 409);
    EXPECT_EQ(refusalOf(ana->cancel(own.id)).status, 409);
    EXPECT_EQ(refusalOf(dan->approve(999)).status, 404);
}

TEST_F(AnnounceServerTest, AFailedDeliveryIsSentAgain) {
    const auto dan = as(u"dan"_s);
    ApiClient control(ApiClientSettings{dev->baseUrl()}, clock);
    ApiOptions options;
    options.headers.set(u"x-dev-token"_s, dev->controlToken());
    // Makes the next delivery fail with the given reason. The control address is sent the token in
    // a header and no user session.
    await(control.post(u"/_dev/announcements/fail-next"_s, QJsonValue(QJsonObject{{u"reason"_s, u"投遞逾時"_s}}), options));
    // Sent at once, so it runs into the prepared failure. The call itself succeeds and the failure
    // is in the status, which is why no ApiError is expected.
    const auto failed = await(dan->create({u"assoc"_s, u"x"_s, {30}, {}, true}));
    EXPECT_EQ(failed.status, MirtAnnounceStatus::failed);
    EXPECT_EQ(mirtAnnounceResultText(failed), u"公告發送失敗：投遞逾時"_s);
    // Approving a failed announcement delivers it again, where a rejected one would give 409. The
    // prepared failure was used up by the first attempt, and the old reason is cleared.
    const auto sent = await(dan->approve(failed.id));
    EXPECT_EQ(sent.status, MirtAnnounceStatus::sent);
    EXPECT_FALSE(sent.reason);
}

TEST_F(AnnounceServerTest, AnApprovedAnnouncementReachesItsGroupAndItsUser) {
    const auto ana = as(u"ana"_s);
    const auto dan = as(u"dan"_s);
    const auto benChat = devserver_e2e::apiFor(*dev, clock, u"ben"_s);
    // ben's id, from the group they share.
    qint64 ben = 0;
    for (const auto& m : await(benChat->room(10)).members) {
        if (m.name == u"Ben"_s) ben = m.id;
    }
    // The 0 from above means the name was not found; going on would address the announcement to no
    // real user.
    ASSERT_NE(ben, 0);
    // Addressed both to group 10 and to ben himself, so two deliveries follow from one approval.
    const auto submitted = await(ana->create({u"dunmar"_s, u"週五消防演練"_s, {10}, {ben}, false}));
    const auto sent = await(dan->approve(submitted.id));
    EXPECT_EQ(sent.status, MirtAnnounceStatus::sent);

    // In the group, marked with the organisation.
    const auto group = await(benChat->messages(10, 20)).messages;
    // Needed before last(), which must not be called on an empty list.
    ASSERT_FALSE(group.isEmpty());
    const auto meta = mirtAnnounceOf(group.last());
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->id, submitted.id);
    EXPECT_EQ(meta->orgName(), u"敦瑪科技社會企業"_s);
    EXPECT_EQ(group.last().text, u"週五消防演練"_s);

    // In the organisation's own room, which reads as read-only, and among ben's to-dos.
    std::optional<MirtRoomView> official;
    // The room is found by its organisation code, since its id is not known beforehand.
    for (const auto& room : await(benChat->rooms())) {
        if (room.official && room.official->org == u"dunmar"_s) official = room;
    }
    ASSERT_TRUE(official);
    EXPECT_EQ(mirtAnnounceReadOnlyText(*official), u"此為 敦瑪科技社會企業 的公告，無法回覆"_s);
    const auto inOfficial = await(benChat->messages(official->id, 20)).messages;
    ASSERT_EQ(inOfficial.size(), 1);
    EXPECT_TRUE(mirtAnnounceOf(inOfficial[0]));
    MirtSendBody reply;
    reply.text = u"收到"_s;
    reply.clientMsgId = u"c-1"_s;
    // The refusal comes from the server, so the room is read-only even for a client that ignores
    // the text checked above.
    EXPECT_EQ(devserver_e2e::refusalOf(benChat->send(official->id, reply)).status, 403);
    int todos = 0;
    for (const auto& m : await(benChat->myTodos()).open) {
        if (mirtAnnounceOf(m)) ++todos;
    }
    // One for the message in the group and one for the message in the organisation's room: both
    // copies count as open to-dos.
    EXPECT_EQ(todos, 2);
}

}  // namespace
