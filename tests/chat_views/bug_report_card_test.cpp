/*
 * Drives the bug report card through a real API client against a local test server, whose queued
 * replies decide what each fetch brings. Opening the card or changing its input starts a request;
 * the tests wait for the card's detail or error, drain the event loop, and then look up the
 * widgets by key. They cover error texts and retry, refused addresses, background refreshes and
 * overlapping fetches. Requests are counted as they finish, because one the card has dropped can
 * still be running. A last test checks the closed card without any loader.
 */
#include "core/network/api_client.h"
#include "core/widgets/key_finder.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/views/cards/bug_report_card.h"
#include "foundation/async/async_utils.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/printers.h"
#include "support/test_http_server.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString kDetailPath = u"/api/mirt/messages/101/bug-report"_s;

// A card reported by user 7 and viewed by user 7. Tests change single fields of the copy they get,
// so a second input differs from the first in just the field under test.
MirtBugReportCardInput cardInput() {
    MirtBugReportCardInput in;
    in.card.taskId = 42;
    in.card.boardId = 3;
    in.card.project = u"官網改版"_s;
    in.card.title = u"登入按鈕沒有反應"_s;
    in.card.reporterName = u"王小明"_s;
    in.card.reporterId = 7;
    in.card.statusId = 2;
    in.card.statusLabel = u"處理中"_s;
    in.messageId = u"101"_s;
    in.textColor = QColor(0x1d1b20);
    in.myUserId = 7;
    return in;
}

// The status text is the one thing that varies, so a test can tell which reply the card is
// showing. The time is unreadable on purpose, and the card must still accept the detail.
QJsonObject detailJson(const QString& status) {
    return QJsonObject{{u"description"_s, u"按下登入後沒有任何反應。"_s},
                       {u"reporterName"_s, u"王小明"_s},
                       {u"createdAt"_s, u"not a time"_s},
                       {u"statusLabel"_s, status},
                       {u"commentTotal"_s, 0}};
}

// A detail request that counts itself finished, answered or not, so a test can wait for a
// dropped request to end before its clock goes.
QCoro::Task<MirtBugReportDetail> countedDetail(std::shared_ptr<MirtChatApi> chat,
                                               std::shared_ptr<int> finished, QString id) {
    // Capturing the outcome instead of letting an exception pass means the count goes up on
    // failure too. The error is then thrown again, so the card sees the same result as from a
    // direct call.
    auto call = mirtCapture(chat->bugReportDetail(std::move(id)));
    auto outcome = co_await std::move(call);
    ++*finished;
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

class BugReportCardTest : public ::testing::Test {
protected:
    // Captures the API and the counter by shared pointer and not the fixture, so a request that
    // outlives its card still has both.
    MirtBugDetailLoader loader() {
        return [chat = api, finished = finished](QString id) {
            return countedDetail(chat, finished, std::move(id));
        };
    }
    // Gives an empty string when the key is missing or belongs to something other than a label or
    // a push button, so a comparison fails instead of crashing.
    QString textOf(MirtBugReportCardView& card, const QString& key) {
        const auto hit = mirtFindKey(key, &card);
        if (!hit) return {};
        if (auto* label = qobject_cast<QLabel*>(hit.widget.data())) return label->text();
        if (auto* button = qobject_cast<QPushButton*>(hit.widget.data())) return button->text();
        return {};
    }

    // Declared before the API, whose client uses it, so it is destroyed after the fixture's API
    // pointer. A request still running can hold the API longer, which is why a test with a dropped
    // request waits for it to finish.
    FakeClock clock;
    TestHttpServer http;
    std::shared_ptr<int> finished = std::make_shared<int>(0);
    std::shared_ptr<MirtChatApi> api =
        std::make_shared<MirtChatApi>(std::make_shared<ApiClient>(ApiClientSettings{http.url()}, clock));
};

}  // namespace

// The text depends on the status: 410 and 404 have their own, while 500 gets the general one. The
// server's own message, "no", is not what the card shows.
TEST_F(BugReportCardTest, ErrorsFollowTheStatusAndRetryLoadsAgain) {
    const std::pair<int, QString> cases[] = {
        {410, u"這筆回報已撤回，無法查看詳細資訊"_s},
        {404, u"找不到這筆回報"_s},
        {500, u"讀取詳細資訊失敗"_s},
    };
    for (const auto& [status, text] : cases) {
        MirtBugReportCardView card(cardInput(), loader(), {});
        card.show();
        http.enqueue("GET", kDetailPath, TestReply::error(status, u"no"_s));
        card.toggle();
        ASSERT_TRUE(waitUntil([&] { return card.error().has_value(); })) << status;
        EXPECT_EQ(*card.error(), text);
        // The error is set before the widgets are sure to have followed, so the events are drained
        // before the label is read.
        drainEvents();
        EXPECT_EQ(textOf(card, u"bugReportError"_s), text);
        ASSERT_TRUE(mirtFindKey(u"bugReportRetry"_s, &card));
    }
    MirtBugReportCardView card(cardInput(), loader(), {});
    card.show();
    // The two replies are given in the order they were queued: the first load gets the 503 and the
    // retry gets the detail, which must also clear the error.
    http.enqueue("GET", kDetailPath, TestReply::error(503, u"busy"_s));
    http.enqueue("GET", kDetailPath, TestReply::data(detailJson(u"處理中"_s)));
    card.toggle();
    ASSERT_TRUE(waitUntil([&] { return card.error().has_value(); }));
    drainEvents();
    qobject_cast<QPushButton*>(mirtFindKey(u"bugReportRetry"_s, &card).widget.data())->click();
    ASSERT_TRUE(waitUntil([&] { return card.detail().has_value(); }));
    EXPECT_FALSE(card.error());
}

// Three of the four attachments must be refused, for a script scheme, for backslashes and for a
// control character. The page address has a script scheme too; it may be shown, but as plain text
// and without a link.
TEST_F(BugReportCardTest, UnsafeAddressesNeverBecomeLinks) {
    auto json = detailJson(u"處理中"_s);
    json[u"pageUrl"_s] = u"javascript:alert(1)"_s;
    json[u"attachments"_s] = QJsonArray{
        QJsonObject{{u"name"_s, u"evil"_s}, {u"url"_s, u"javascript:alert(1)"_s}},
        QJsonObject{{u"name"_s, u"slash.pdf"_s}, {u"url"_s, u"https:\\\\evil.test/b.pdf"_s}},
        QJsonObject{{u"name"_s, u"ctl.pdf"_s}, {u"url"_s, u"https://files.example.com/c\u0001.pdf"_s}},
        QJsonObject{{u"name"_s, u"ok.pdf"_s}, {u"url"_s, u"https://files.example.com/ok.pdf"_s}},
    };
    QList<QUrl> opened;
    MirtBugReportCardView card(cardInput(), loader(), [&opened](QUrl url) -> QCoro::Task<bool> {
        opened.append(url);
        co_return true;
    });
    card.show();
    http.enqueue("GET", kDetailPath, TestReply::data(json));
    card.toggle();
    ASSERT_TRUE(waitUntil([&] { return card.detail().has_value(); }));
    drainEvents();
    auto* page = qobject_cast<QLabel*>(mirtFindKey(u"bugReportPageUrl"_s, &card).widget.data());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->textFormat(), Qt::PlainText);
    EXPECT_FALSE(page->property("mirtLink").isValid());
    // The keys count only the accepted attachments.
    EXPECT_TRUE(textOf(card, u"bugReportAttachment_0"_s).endsWith(u"ok.pdf"_s));
    EXPECT_FALSE(mirtFindKey(u"bugReportAttachment_1"_s, &card));
    qobject_cast<QPushButton*>(mirtFindKey(u"bugReportAttachment_0"_s, &card).widget.data())->click();
    drainEvents();
    EXPECT_EQ(opened, QList<QUrl>{QUrl(u"https://files.example.com/ok.pdf"_s)});
    EXPECT_EQ(textOf(card, u"bugReportCommentsHeading"_s), u"留言（0）"_s);
}

// A changed input makes an open card fetch again in the background. A passing failure such as 500
// must leave the detail in place without an error, while 404 means that the report is gone and
// replaces it.
TEST_F(BugReportCardTest, BackgroundRefreshKeepsTheDetailUnlessTheReportIsGone) {
    MirtBugReportCardView card(cardInput(), loader(), {});
    card.show();
    http.enqueue("GET", kDetailPath, TestReply::data(detailJson(u"處理中"_s)));
    card.toggle();
    ASSERT_TRUE(waitUntil([&] { return card.detail().has_value(); }));

    auto changed = cardInput();
    changed.card.statusLabel = u"已修正"_s;
    http.enqueue("GET", kDetailPath, TestReply::error(500, u"down"_s));
    card.setInput(changed);
    // This failure changes nothing to wait for on the card, so the test waits for the second
    // request to arrive and then drains several rounds to let the reply come in.
    ASSERT_TRUE(waitUntil([&] { return http.requestsTo(kDetailPath).size() == 2; }));
    drainEvents(6);
    EXPECT_TRUE(card.detail());
    EXPECT_FALSE(card.error());

    changed.todoVersion = 1;
    http.enqueue("GET", kDetailPath, TestReply::error(404, u"gone"_s));
    card.setInput(changed);
    ASSERT_TRUE(waitUntil([&] { return card.error().has_value(); }));
    EXPECT_EQ(*card.error(), u"找不到這筆回報"_s);
}

// The first reply, 舊的, is held while the card is closed and opened again, and the second fetch
// brings 新的. The old reply is then let go and must not overwrite the newer detail.
TEST_F(BugReportCardTest, ReopeningShowsOnlyTheLatestFetch) {
    MirtBugReportCardView card(cardInput(), loader(), {});
    card.show();
    http.enqueue("GET", kDetailPath, heldReply(TestReply::data(detailJson(u"舊的"_s))));
    http.enqueue("GET", kDetailPath, TestReply::data(detailJson(u"新的"_s)));
    card.toggle();
    ASSERT_TRUE(waitUntil([&] { return http.heldCount(kDetailPath) == 1; }));
    // The first of these two toggles closes the card and drops its request; the second opens it
    // and starts a new one.
    card.toggle();
    card.toggle();
    ASSERT_TRUE(waitUntil([&] { return card.detail().has_value(); }));
    http.release(kDetailPath);
    // Both requests must have ended before the last check, or the old reply might simply not have
    // arrived yet. The wait also keeps the clock alive for as long as the dropped request runs.
    ASSERT_TRUE(waitUntil([&] { return *finished == 2; })) << "the dropped request ends";
    EXPECT_EQ(card.detail()->statusLabel, u"新的"_s);
}

// The cards have no loader and are not opened, so this covers what shows before any fetch.
TEST(BugReportCardSummary, WithdrawnAndLinksFollowTheCard) {
    struct Case {
        bool withdrawn;
        bool mayOpenBoard;
        std::optional<qint64> me;
        QString badge;
        QString link;  // empty: none
        bool toggle;
    };
    // The reporter is user 7. Leave to open the board gives the board link, even for user 9;
    // without it, the reporter gets the link to their own reports and user 9 gets none. Withdrawal
    // outweighs both: the last case has board access and the reporter's id, yet loses the link and
    // the toggle.
    const Case cases[] = {
        {false, true, 9, u"處理中"_s, u"在看板開啟"_s, true},
        {false, false, 7, u"處理中"_s, u"查看我的回報"_s, true},
        {false, false, 9, u"處理中"_s, {}, true},
        {true, true, 7, u"已撤回"_s, {}, false},
    };
    for (const auto& c : cases) {
        auto in = cardInput();
        in.card.withdrawn = c.withdrawn;
        in.mayOpenBoard = c.mayOpenBoard;
        in.myUserId = c.me;
        MirtBugReportCardView card(in, {}, {});
        card.show();
        const auto link = mirtFindKey(u"bugReportLink"_s, &card);
        EXPECT_EQ(bool(link), !c.link.isEmpty());
        if (link) {
            EXPECT_TRUE(qobject_cast<QPushButton*>(link.widget.data())->text().endsWith(c.link));
        }
        EXPECT_EQ(bool(mirtFindKey(u"bugReportToggle"_s, &card)), c.toggle);
        auto* badge = qobject_cast<QLabel*>(mirtFindKey(u"bugReportStatus"_s, &card).widget.data());
        ASSERT_TRUE(badge);
        EXPECT_EQ(badge->text(), c.badge);
        auto* title = qobject_cast<QLabel*>(mirtFindKey(u"bugReportTitle"_s, &card).widget.data());
        EXPECT_EQ(title->font().strikeOut(), c.withdrawn);
    }
    // With 30 comments in all and 12 loaded, the heading gives both numbers, so a reader knows
    // that older ones are left out.
    EXPECT_EQ(mirtBugCommentsHeading(30, 12), u"留言（30）・顯示最新 12 則"_s);
    // A time that cannot be read gives an empty string, not the raw text.
    EXPECT_EQ(mirtBugReportTime(u"nope"_s), QString());
}
