// The development server acting as the cloud identity service and crash-report collector.
#include "dev_client.h"

#include "support/dev_server_process.h"

#include <QtCore/QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The server receives this key at start and the tests repeat it in their request URLs, so both
// sides must use the same constant.
const QString kKey = u"dev-project-key"_s;
const QString kPassword = u"dev pass 1"_s;

// Each test gets a server process of its own, so reports or sessions from one test cannot show up
// in another.
class DevCloudTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with http still
    // null.
    void SetUp() override {
        ASSERT_TRUE(server.start({u"--seed"_s, QStringLiteral(VELKIN_DEVSERVER_FIXTURES "/team.json"),
                                  u"--cloud-identity"_s, kKey, u"--cloud-password"_s, kPassword}))
            << server.error().toStdString();
        http = std::make_unique<DevHttp>(server.url());
    }
    // The key goes into the query as it stands, without escaping, so a key passed here must
    // already be fit for a URL.
    HttpReply signIn(const QJsonObject& body, const QString& key = kKey) {
        return http->post(u"/identity/v1/accounts:signInWithPassword?key="_s + key, body);
    }
    // A reply without an error object gives an empty string, because a missing JSON value turns
    // into an empty object and then into empty text.
    static QString errorOf(const HttpReply& reply) {
        return reply.json.value(u"error"_s).toObject().value(u"message"_s).toString();
    }

    // Declared before http, so the client is destroyed first and the process it talks to outlives
    // it.
    DevServerProcess server{QStringLiteral(VELKIN_DEVSERVER_BIN)};
    std::unique_ptr<DevHttp> http;
};

TEST_F(DevCloudTest, PasswordSignInAnswersAsTheIdentityServiceDoes) {
    // Each row departs from a good sign-in in one way, so the expected message can be put down to
    // that one fault.
    const struct {
        const char* name;
        QJsonObject body;
        QString key;
        QString error;
    } refusals[] = {
        {"wrong key", {{u"email"_s, u"ana@team.test"_s}, {u"password"_s, kPassword}}, u"nope"_s,
         u"API key not valid. Please pass a valid API key."_s},
        {"wrong password", {{u"email"_s, u"ana@team.test"_s}, {u"password"_s, u"guess"_s}}, kKey,
         u"INVALID_LOGIN_CREDENTIALS"_s},
        {"unknown account", {{u"email"_s, u"who@team.test"_s}, {u"password"_s, kPassword}}, kKey,
         u"INVALID_LOGIN_CREDENTIALS"_s},
        {"a handle is not an e-mail", {{u"email"_s, u"ana"_s}, {u"password"_s, kPassword}}, kKey,
         u"INVALID_EMAIL"_s},
        {"no password", {{u"email"_s, u"ana@team.test"_s}}, kKey, u"MISSING_PASSWORD"_s},
    };
    // The status is 400 for all five rows, so the message is what tells them apart. A wrong
    // password and an unknown account share one message, which keeps the reply from revealing
    // whether the account exists.
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        const auto reply = signIn(c.body, c.key);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(errorOf(reply), c.error);
    }

    const auto ok = signIn({{u"email"_s, u"ANA@team.test"_s}, {u"password"_s, kPassword},
                            {u"returnSecureToken"_s, true}});
    ASSERT_EQ(ok.status, 200) << ok.body.toStdString();
    EXPECT_EQ(ok.json.value(u"email"_s).toString(), u"ana@team.test"_s);
    const QString idToken = ok.json.value(u"idToken"_s).toString();
    // Stops here on an empty token, since the exchange below would then fail for a reason that has
    // nothing to do with the exchange.
    ASSERT_FALSE(idToken.isEmpty());

    // The back end exchanges only the ID tokens its identity service issued.
    const auto forged = http->post(u"/api/auth/firebase/mobile"_s, {{u"idToken"_s, u"forged"_s}});
    EXPECT_EQ(forged.status, 401);
    const auto exchanged = http->post(u"/api/auth/firebase/mobile"_s, {{u"idToken"_s, idToken}});
    ASSERT_EQ(exchanged.status, 200) << exchanged.body.toStdString();
    // The ID token is good for the exchange alone; the requests after it use the session token
    // returned here.
    const QString session = exchanged.dataObject().value(u"token"_s).toString();
    const auto me = http->get(u"/api/mirt/me"_s, session);
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(me.dataObject().value(u"user"_s).toObject().value(u"email"_s).toString(), u"ana@team.test"_s)
        << me.body.toStdString();

    // No outside provider stands behind it.
    const auto idp = http->post(u"/identity/v1/accounts:signInWithIdp?key="_s + kKey,
                                {{u"postBody"_s, u"id_token=x&providerId=google.com"_s},
                                 {u"requestUri"_s, u"http://localhost"_s}});
    EXPECT_EQ(idp.status, 400);
    // Just the leading code is compared, so any detail that follows it in the message may change
    // freely.
    EXPECT_TRUE(errorOf(idp).startsWith(u"INVALID_IDP_RESPONSE"_s));
}

TEST_F(DevCloudTest, TheCollectorKeepsWellFormedReportsWithTheKey) {
    // Kept as a constant because the same object is sent and later compared with what the
    // collector stored.
    const QJsonObject report{{u"kind"_s, u"error"_s}, {u"fatal"_s, false}, {u"reason"_s, u"r"_s}};
    EXPECT_EQ(http->post(u"/collector/v1/reports?key=wrong"_s, report).status, 400);
    EXPECT_EQ(http->post(u"/collector/v1/reports?key="_s + kKey, {{u"kind"_s, u"spam"_s}}).status, 400);
    // The kind is acceptable here but fatal and reason are absent, so a known kind is not enough
    // for a report to be accepted.
    EXPECT_EQ(http->post(u"/collector/v1/reports?key="_s + kKey, {{u"kind"_s, u"error"_s}}).status, 400);
    EXPECT_EQ(http->post(u"/collector/v1/reports?key="_s + kKey, report).status, 202);

    const auto kept = http->control("GET", u"/_dev/cloud/reports"_s, {}, server.controlToken());
    ASSERT_EQ(kept.status, 200);
    // Equality with a one-element array checks two things: the accepted report is stored
    // unchanged, and none of the three refused ones was stored.
    EXPECT_EQ(kept.data().toArray(), QJsonArray{report});
}

TEST(DevCloudStart, TheIdentityServiceNeedsAPassword) {
    DevServerProcess server{QStringLiteral(VELKIN_DEVSERVER_BIN)};
    // An identity key without a password makes the start fail. The same object is then started
    // again without the flag, so a failed start must leave it usable.
    EXPECT_FALSE(server.start({u"--cloud-identity"_s, u"k"_s}, 5000));
    // Without the flag the exchange says there is no identity service.
    ASSERT_TRUE(server.start());
    DevHttp http(server.url());
    EXPECT_EQ(http.post(u"/identity/v1/accounts:signInWithPassword?key=k"_s, {}).status, 404);
}

}  // namespace
