/*
 * Checks the QR login's data layer without any widget: the parser that takes a login id out of
 * scanned text, and the API object that sends the create and poll requests to the fixture's test
 * server. The API tests take that object from the fixture's container, queue a reply first and
 * then await the call. Failures are examined through the exceptions that the awaited call throws.
 */
#include "session_fixture.h"

#include "features/qr_login/data/mirt_qr_login_api.h"
#include "support/await.h"

namespace {

// Surrounding blanks are trimmed before the id is cut out. An empty id, a slash, a query, or the
// prefix in capitals gives nothing.
TEST(QrContent, OnlyTheLoginLinkWithASafeIdGivesAnId) {
    const QString prefix = u"velkin://qr-login/"_s;
    EXPECT_EQ(mirtQrIdFromContent(u"  "_s + prefix + u"Ab_9-x "_s), std::optional<QString>(u"Ab_9-x"_s));
    for (const QString& text : {prefix, prefix + u"a/b"_s, prefix + u"a?x=1"_s,
                                u"VELKIN://QR-LOGIN/a"_s, u"https://example.com/a"_s}) {
        EXPECT_FALSE(mirtQrIdFromContent(text)) << text.toStdString();
    }
    EXPECT_FALSE(mirtQrIdFromContent(std::nullopt));
}

using QrLoginApiTest = SessionFixture;

TEST_F(QrLoginApiTest, AnUnreadablePollKeepsOnlyAStringTokenForRevoking) {
    auto api = container->read(mirtQrLoginApiProvider);
    struct Case {
        QJsonValue data;
        std::optional<QString> token;
    };
    // The first answer lacks only a status, so its string token rides on the exception; the number
    // 5 or an array leaves it empty.
    const QList<Case> cases = {
        {QJsonObject{{u"expiresAt"_s, 1}, {u"token"_s, u"tok"_s}}, u"tok"_s},  // no status
        {QJsonObject{{u"expiresAt"_s, 1}, {u"token"_s, 5}}, std::nullopt},
        {QJsonArray{}, std::nullopt},
    };
    for (const auto& c : cases) {
        server.enqueue("GET", u"/api/mirt/qr-login/L1"_s, TestReply::data(c.data));
        try {
            await(api->poll(u"L1"_s, u"s"_s));
            ADD_FAILURE() << "read";
        } catch (const MirtQrPollParseError& e) {
            EXPECT_EQ(e.token(), c.token);
            EXPECT_FALSE(e.message().contains(u"tok"_s));
        }
    }
    // A cancelled login is read as expired rather than refused as unreadable.
    server.enqueue("GET", u"/api/mirt/qr-login/x"_s,
                   TestReply::data(QJsonObject{{u"status"_s, u"cancelled"_s}, {u"expiresAt"_s, 1}}));
    EXPECT_EQ(await(api->poll(u"x"_s, u"s"_s)).status, MirtQrStatus::expired);
}

TEST_F(QrLoginApiTest, CommonErrorTextsByStatus) {
    auto api = container->read(mirtQrLoginApiProvider);
    const QList<std::pair<int, std::optional<QString>>> cases = {
        {429, u"操作太頻繁，請稍後再試"_s}, {503, u"伺服器暫時無法使用，請稍後再試"_s}, {404, std::nullopt}};
    for (const auto& [status, text] : cases) {
        TestReply reply = TestReply::error(status, u"x"_s);
        reply.headers.append(std::make_pair(QByteArray("Retry-After"), QByteArray("3600")));
        server.enqueue("POST", u"/api/mirt/qr-login"_s, reply);
        try {
            await(api->create(QString()));
            ADD_FAILURE();
        } catch (...) {
            // current_exception() is null outside a handler, so the text is looked up here.
            EXPECT_EQ(qrCommonErrorMessage(std::current_exception()), text) << status;
        }
    }
    EXPECT_EQ(server.requestsTo(u"/api/mirt/qr-login"_s).first().json(),
              QJsonValue(QJsonObject{{u"platform"_s, u"macos"_s}}));
}

}  // namespace
