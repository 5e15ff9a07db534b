// The add-friend page offscreen over a local server: the typed code's rule, lookups outdated by
// an edit, the lookup's failures under the field, the preview per relation, sending and
// accepting, and the code a friend link brings.
#include "features/friends/friend_add_screen.h"
#include "features/friends/friend_providers.h"
#include "friend_pages_support.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

// Tests the page against scripted answers, so each reply and its timing are under the test's
// control. A test registers a standing reply with server.on or queues one with server.enqueue,
// opens the page, types or clicks, and then checks both the widgets and the requests received.
// Replies have to be registered before the action that asks for them. heldReply keeps an answer
// back until release, which makes the busy state observable and lets an edit overtake a lookup.
const QString kAddLookupPath = u"/api/mirt/friends/lookup"_s;

// requestId is left out of the object altogether when none is given, instead of being sent as
// null.
QJsonObject addLookupAnswer(const QString& relation, std::optional<qint64> requestId = std::nullopt) {
    QJsonObject o{{u"id"_s, 21}, {u"name"_s, u"Dan"_s}, {u"relation"_s, relation}};
    if (requestId) o.insert(u"requestId"_s, *requestId);
    return o;
}

// screen is the page opened last through open(), and type, lookupButton and fieldError all use it
// without a check, so open() has to come first. A page placed directly with place() does not
// change it.
class FriendAddScreenTest : public FriendPageFixture {
protected:
    FriendAddScreen* open(std::optional<QString> code = std::nullopt) {
        screen = place(new FriendAddScreen(*container, std::move(code)));
        return screen;
    }
    void type(const QString& text) {
        // Clearing first makes the new code replace the old one. Key clicks then reach the field
        // one character at a time, as a user's typing does, and obey its length limit.
        screen->field()->clear();
        QTest::keyClicks(screen->field(), text);
    }
    QPushButton* lookupButton() { return screen->findChild<QPushButton*>(u"friendLookupButton"_s); }
    // Empty means that no error is visible, whether the label is missing or just hidden.
    QString fieldError() {
        auto* label = screen->findChild<QLabel*>(u"friendCodeError"_s);
        return label && label->isVisible() ? label->text() : QString();
    }

    FriendAddScreen* screen = nullptr;
};

TEST_F(FriendAddScreenTest, TypedCodeIsNormalisedAndEnterLooksItUp) {
    server.on("GET", kAddLookupPath, [](const TestRequest&) { return TestReply::data(addLookupAnswer(u"none"_s)); });
    open();
    // Spaces go and letters become capitals before the request: "ab cd 2345" is asked as ABCD2345.
    type(u"ab cd 2345"_s);
    QTest::keyClick(screen->field(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendSendButton"_s); }));
    const auto asked = server.requestsTo(kAddLookupPath);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].query.queryItemValue(u"code"_s), u"ABCD2345"_s);
    // The preview's avatar shows once its row is laid out, a turn after the send button.
    EXPECT_TRUE(waitUntil([&] { return shown(u"friendPreview"_s) && shown(u"friendPreviewAvatar"_s); }));
}

TEST_F(FriendAddScreenTest, AMalformedCodeIsRefusedWithoutARequest) {
    open();
    for (const QString& bad : {u"ABCD2341"_s, u"abcd-234"_s, u"ABCDEFGI"_s, u"ABCD234"_s}) {
        type(bad);
        click(u"friendLookupButton"_s);
        EXPECT_EQ(fieldError(), u"好友碼格式不正確（8 碼英數字）"_s) << bad.toStdString();
        // The refusal happens within the click, so there is no busy state to wait for.
        EXPECT_FALSE(screen->isLooking());
    }
    EXPECT_TRUE(server.requestsTo(kAddLookupPath).isEmpty());
    // The next edit clears the error.
    QTest::keyClick(screen->field(), Qt::Key_Backspace);
    EXPECT_EQ(fieldError(), QString());
}

TEST_F(FriendAddScreenTest, AnEditDropsTheLookupInFlightEvenItsErrorAndFreesTheButton) {
    // One round holds back a failure and the other a success; neither may touch the page once the
    // code has been edited.
    for (const auto& answer : {TestReply::error(404, u"找不到"_s), TestReply::data(addLookupAnswer(u"none"_s))}) {
        // api can still be null in the first round, before the page has been opened. The count
        // carries on in the second round, so each round compares with its own start.
        const int before = api ? api->lookupsDone : 0;
        server.enqueue("GET", kAddLookupPath, heldReply(answer));
        if (!screen) open();
        type(u"ABCD2345"_s);
        click(u"friendLookupButton"_s);
        // The request must have reached the server before the edit, or the test would not cover a
        // lookup in flight.
        ASSERT_TRUE(waitUntil([&] { return server.heldCount(kAddLookupPath) == 1; }));
        EXPECT_TRUE(screen->isLooking());
        EXPECT_FALSE(lookupButton()->isEnabled());
        EXPECT_TRUE(shown(u"friendLookupSpinner"_s));

        QTest::keyClick(screen->field(), Qt::Key_Backspace);
        // The page is free again at once, while the server is still holding the answer.
        EXPECT_FALSE(screen->isLooking());
        EXPECT_TRUE(lookupButton()->isEnabled());
        EXPECT_EQ(lookupButton()->text(), u"查詢"_s);

        server.release(kAddLookupPath);
        // Waits until the client has finished with the late answer. Without this the checks below
        // could pass just because nothing had arrived yet.
        ASSERT_TRUE(waitUntil([&] { return api->lookupsDone == before + 1; }));
        drainEvents();
        EXPECT_EQ(screen->error(), std::nullopt);
        EXPECT_EQ(screen->result(), std::nullopt);
        EXPECT_FALSE(shown(u"friendPreview"_s));
    }
}

TEST_F(FriendAddScreenTest, LookupFailuresShowUnderTheFieldWithoutRetrying) {
    // The page picks its own text by status; the server's message, "server says no", must not
    // appear.
    const std::pair<int, QString> cases[] = {
        {400, u"這是你自己的好友碼"_s},
        {404, u"找不到此好友碼"_s},
        {429, u"操作太頻繁，請稍後再試"_s},
    };
    open();
    for (const auto& [status, text] : cases) {
        // The log is emptied for each case so that the count of one below shows that this failure
        // was not tried again.
        server.clearRequests();
        server.enqueue("GET", kAddLookupPath, TestReply::error(status, u"server says no"_s));
        type(u"ABCD2345"_s);
        QTest::keyClick(screen->field(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !screen->isLooking(); })) << status;
        EXPECT_EQ(fieldError(), text) << status;
        EXPECT_EQ(server.requestsTo(kAddLookupPath).size(), 1) << status;
        // The input is marked as wrong too, through a dynamic property beside the message.
        EXPECT_EQ(widget(u"friendCodeInput"_s)->property("mirtError").toBool(), true);
    }
}

TEST_F(FriendAddScreenTest, ThePreviewEndsInTheElementOfTheRelation) {
    struct Case {
        QString relation;
        QString key;
        QString text;
    };
    const Case cases[] = {
        {u"none"_s, u"friendSendButton"_s, u"送出好友邀請"_s},
        {u"friend"_s, u"friendPreviewStatus"_s, u"你們已經是好友"_s},
        {u"outgoing"_s, u"friendPreviewStatus"_s, u"邀請已送出"_s},
        {u"incoming"_s, u"friendAcceptPreview"_s, u"接受邀請"_s},
    };
    open();
    for (const auto& c : cases) {
        // The request id is sent with every relation, so it is the relation and not the presence
        // of an id that decides which element appears.
        server.enqueue("GET", kAddLookupPath, TestReply::data(addLookupAnswer(c.relation, 4)));
        type(u"ABCD2345"_s);
        click(u"friendLookupButton"_s);
        ASSERT_TRUE(waitUntil([&] { return shown(c.key); })) << c.relation.toStdString();
        // The text is read as a property because the element is a button for some relations and a
        // status for others. It also tells "friend" from "outgoing", which share one key.
        EXPECT_EQ(widget(c.key)->property("text").toString(), c.text);
        for (const QString& other : {u"friendSendButton"_s, u"friendPreviewStatus"_s, u"friendAcceptPreview"_s}) {
            if (other != c.key) {
                EXPECT_FALSE(shown(other)) << c.relation.toStdString() << " " << other.toStdString();
            }
        }
    }
}

TEST_F(FriendAddScreenTest, ASendSaysWhatHappenedClearsTheFieldAndReloadsBothLists) {
    const std::pair<QString, QString> cases[] = {
        {u"outgoing"_s, u"邀請已送出"_s},
        {u"friend"_s, u"你們已經是好友"_s},
    };
    // Both lists are kept in use for the whole test, so a reload shows up as a new request to the
    // server.
    keepWatching(friendsProvider);
    keepWatching(friendRequestsProvider);
    const auto loads = [&](const QString& path) {
        int n = 0;
        // The invitation is posted to the same path the request list is read from, so only GET
        // counts as a load.
        for (const auto& r : server.requestsTo(path)) n += r.method == "GET";
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return loads(u"/api/mirt/friends"_s) == 1 && loads(u"/api/mirt/friends/requests"_s) == 1; }));
    open();
    // The first load has been made, so each successful send should bring both counts up by one: to
    // 2 and then to 3.
    int reloads = 1;
    for (const auto& [relation, text] : cases) {
        server.enqueue("GET", kAddLookupPath, TestReply::data(addLookupAnswer(u"none"_s)));
        server.enqueue("POST", u"/api/mirt/friends/requests"_s,
                       TestReply::data(QJsonObject{{u"relation"_s, relation}, {u"requestId"_s, 9}}));
        type(u"abcd 2345"_s);
        click(u"friendLookupButton"_s);
        ASSERT_TRUE(waitUntil([&] { return shown(u"friendSendButton"_s); }));
        click(u"friendSendButton"_s);
        // The two cases have different texts, so the notice left by the first cannot satisfy the
        // wait of the second.
        ASSERT_TRUE(waitUntil([&] { return notice() == text; })) << relation.toStdString();
        EXPECT_EQ(screen->field()->text(), QString());
        EXPECT_FALSE(shown(u"friendPreview"_s));
        ++reloads;
        EXPECT_TRUE(waitUntil([&] {
            return loads(u"/api/mirt/friends"_s) == reloads && loads(u"/api/mirt/friends/requests"_s) == reloads;
        }));
    }
    for (const auto& r : server.requests()) {
        if (r.method == "POST") {
            // The code was typed as "abcd 2345"; the invitation must carry the normalised form,
            // like the lookup.
            EXPECT_EQ(r.json()[u"code"_s].toString(), u"ABCD2345"_s);
        }
    }
}

TEST_F(FriendAddScreenTest, AnAcceptOfAWithdrawnRequestSaysItHasGoneAndKeepsThePreview) {
    server.enqueue("GET", kAddLookupPath, TestReply::data(addLookupAnswer(u"incoming"_s, 4)));
    // A 404 here means that the request has gone, not that the code is unknown, so it has a text
    // of its own and appears as a notice instead of under the field.
    server.enqueue("POST", u"/api/mirt/friends/requests/4/accept"_s, TestReply::error(404, u"gone"_s));
    open();
    type(u"ABCD2345"_s);
    click(u"friendLookupButton"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendAcceptPreview"_s); }));
    click(u"friendAcceptPreview"_s);
    ASSERT_TRUE(waitUntil([&] { return notice() == u"這筆邀請已失效"_s; }));
    EXPECT_TRUE(shown(u"friendAcceptPreview"_s));
    // The failed accept must end the busy state, or the preview would stay with a dead button.
    EXPECT_TRUE(widget(u"friendAcceptPreview"_s)->isEnabled());
    EXPECT_EQ(screen->field()->text(), u"ABCD2345"_s);
}

TEST_F(FriendAddScreenTest, AnAcceptedRequestMakesFriendsAndClearsThePage) {
    server.enqueue("GET", kAddLookupPath, TestReply::data(addLookupAnswer(u"incoming"_s, 4)));
    // Holding the answer keeps the accept under way long enough to check the disabled button and a
    // second click. The reply's data is null, so the page must not need any content from it.
    server.enqueue("POST", u"/api/mirt/friends/requests/4/accept"_s, heldReply(TestReply::data(QJsonValue())));
    open();
    type(u"ABCD2345"_s);
    click(u"friendLookupButton"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendAcceptPreview"_s); }));
    click(u"friendAcceptPreview"_s);
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(u"/api/mirt/friends/requests/4/accept"_s) == 1; }));
    EXPECT_FALSE(widget(u"friendAcceptPreview"_s)->isEnabled());
    click(u"friendAcceptPreview"_s);  // busy: nothing more
    server.release(u"/api/mirt/friends/requests/4/accept"_s);
    ASSERT_TRUE(waitUntil([&] { return notice() == u"你們已成為好友"_s; }));
    EXPECT_EQ(screen->field()->text(), QString());
    EXPECT_FALSE(shown(u"friendPreview"_s));
    EXPECT_EQ(server.requestsTo(u"/api/mirt/friends/requests/4/accept"_s).size(), 1);
}

TEST_F(FriendAddScreenTest, ARouteCodeIsTrimmedAndLookedUpOnceAfterTheFirstFrameAndBlanksAreNot) {
    server.on("GET", kAddLookupPath, [](const TestRequest&) { return TestReply::data(addLookupAnswer(u"none"_s)); });
    auto* linked = open(u"  abcd2345 "_s);
    // The field gets the trimmed code in the case it came in; capitals are made for the request,
    // as the first query below shows.
    EXPECT_EQ(linked->field()->text(), u"abcd2345"_s);
    // No events have run since the page was opened, so a request here would have come from opening
    // it.
    EXPECT_TRUE(server.requestsTo(kAddLookupPath).isEmpty()) << "not before the first frame";
    ASSERT_TRUE(waitUntil([&] { return shown(u"friendSendButton"_s); }));

    auto* blank = place(new FriendAddScreen(*container, u"   "_s));
    EXPECT_EQ(blank->field()->text(), QString());
    // A later page with a code: once its lookup is asked, the blank page's turn has passed.
    place(new FriendAddScreen(*container, u"ABCD2346"_s));
    ASSERT_TRUE(waitUntil([&] { return server.requestsTo(kAddLookupPath).size() >= 2; }));
    // The wait ends at two requests, so pending events run before the exact count; a third one,
    // from the blank page or a repeated lookup, would then show.
    drainEvents();
    const auto asked = server.requestsTo(kAddLookupPath);
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].query.queryItemValue(u"code"_s), u"ABCD2345"_s);
    EXPECT_EQ(asked[1].query.queryItemValue(u"code"_s), u"ABCD2346"_s);
    EXPECT_FALSE(blank->isLooking());
}

TEST_F(FriendAddScreenTest, TheFieldCountsSixteenCharactersAndTheMyCodeEntryPushes) {
    open();
    // Twenty characters are typed and the last four are dropped. The limit is above the eight of a
    // code, which leaves room for typed spaces.
    QTest::keyClicks(screen->field(), u"ABCDEFGHJKMNPQRSTUVW"_s);
    EXPECT_EQ(screen->field()->text().size(), 16);
    EXPECT_EQ(widget(u"friendCodeInputCounter"_s)->property("text").toString(), u"16/16"_s);
    click(u"friendMyCodeEntry"_s);
    EXPECT_EQ(pushed, QStringList{u"/friends/code"_s});
}

}  // namespace
