// A decline on a system call screen while the app is not running: which events reach the back
// end, with what, and what happens to a failure.
#include "features/call/platform/mirt_call_background.h"
#include "foundation/async/spawn.h"
#include "platform/preferences/preferences_store.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The call's number is the hexadecimal tail of the identifier: 2a is 2 * 16 + 10 = 42, the id in
// the request path and in the list of calls ended by the app.
const QString kCallkitId42 = u"00000000-0000-4000-8000-00000000002a"_s;

class CallBackgroundTest : public ::testing::Test {
protected:
    // The sink is global and this one captures the fixture, so the destructor puts the previous
    // one back; otherwise a later error would write to a destroyed object.
    CallBackgroundTest() {
        previous = mirtSetCaughtErrorSink([this](std::exception_ptr, const QString&, const QString& reason) {
            reasons.append(reason);
        });
    }
    ~CallBackgroundTest() override { mirtSetCaughtErrorSink(previous); }

    // Builds the handler's inputs with a token reader that counts its runs. The count shows
    // whether an event was dropped before the token was asked for or because of what it was.
    MirtCallkitBackgroundInputs inputs(std::optional<QString> token) {
        MirtCallkitBackgroundInputs in;
        in.prefs = prefs;
        in.readToken = [token, this]() -> QCoro::Task<std::optional<QString>> {
            ++tokenReads;
            co_return token;
        };
        in.baseUrl = server.url();
        in.clock = &clock;
        return in;
    }
    void handle(MirtCallkitEvent::Kind kind, const QString& id, std::optional<QString> token) {
        await(mirtCallkitBackgroundHandler(MirtCallkitEvent{kind, id}, inputs(std::move(token))));
    }

    FakeClock clock;
    TestHttpServer server;
    std::shared_ptr<PreferencesStore> prefs = std::make_shared<InMemoryPreferencesStore>();
    MirtCaughtErrorSink previous;
    QStringList reasons;
    int tokenReads = 0;
};

TEST_F(CallBackgroundTest, ADeclineGoesToTheBackEndWithTheStoredToken) {
    server.on("POST", u"/api/mirt/calls/42/decline"_s, [](const TestRequest&) { return TestReply::data(QJsonObject{}); });
    handle(MirtCallkitEvent::Kind::decline, kCallkitId42, u"tok-1"_s);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer tok-1");
    EXPECT_TRUE(server.requests()[0].body.isEmpty());
    EXPECT_TRUE(reasons.isEmpty());
}

TEST_F(CallBackgroundTest, OnlyADeclineOfAnotherCallNotEndedByTheAppIsSent) {
    await(prefs->setStringList(u"mirt_callkit_app_ended"_s, {u"42"_s, u"12"_s}));
    // Each of these ends before any request: an accept, an identifier in another form, no token,
    // and the app's own ending (consumed).
    handle(MirtCallkitEvent::Kind::accept, kCallkitId42, u"tok"_s);
    // The bare number is not taken as an identifier, although it is the call's id.
    handle(MirtCallkitEvent::Kind::decline, u"42"_s, u"tok"_s);
    EXPECT_EQ(tokenReads, 0);
    // The decline matches the entry "42" and uses it up, leaving "12", and no token is read.
    handle(MirtCallkitEvent::Kind::decline, kCallkitId42, u"tok"_s);
    EXPECT_EQ(prefs->getStringList(u"mirt_callkit_app_ended"_s), QStringList{u"12"_s});
    EXPECT_EQ(tokenReads, 0);
    // The same event again: with its entry gone it now gets as far as the token, and a missing one
    // ends it without a report.
    handle(MirtCallkitEvent::Kind::decline, kCallkitId42, std::nullopt);
    EXPECT_EQ(tokenReads, 1);
    // An empty token counts as none.
    handle(MirtCallkitEvent::Kind::decline, kCallkitId42, QString());
    EXPECT_EQ(tokenReads, 2);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(reasons.isEmpty());
}

TEST_F(CallBackgroundTest, AFailedDeclineIsReported) {
    server.on("POST", u"/api/mirt/calls/42/decline"_s, [](const TestRequest&) { return TestReply::error(500, u"壞了"_s); });
    handle(MirtCallkitEvent::Kind::decline, kCallkitId42, u"tok"_s);
    // One request means no second try. The error does not come out of the handler either; it ends
    // up in the sink.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(reasons, QStringList{u"背景拒接來電失敗"_s});
}

}  // namespace
