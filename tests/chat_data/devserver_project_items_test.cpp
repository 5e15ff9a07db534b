// Project-item cards and bug-report details answered by the development back end from its seed,
// through the chat REST client, and the seed's checks of both.
#include "devserver/dev_server.h"
#include "devserver/seeds/dev_seed.h"
#include "devserver/store/dev_store.h"
#include "devserver_e2e_support.h"
#include "features/chat/data/mirt_chat_api.h"
#include "support/await.h"
#include "support/fake_clock.h"

#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using devserver_e2e::Refusal;
using devserver_e2e::refusalOf;

// Ben posts a bug report into room 10 (Ana and Ben); Dan is in no room with it.
const QByteArray kSeed = R"({
  "users": [
    {"handle": "ana", "name": "Ana", "email": "ana@team.test"},
    {"handle": "ben", "name": "Ben", "email": "ben@team.test"},
    {"handle": "dan", "name": "Dan", "email": "dan@team.test"}
  ],
  "rooms": [
    {"id": 10, "type": "group", "name": "Reports", "owner": "ana", "members": ["ana", "ben"],
     "messages": [
       {"from": "ben", "kind": "task_card", "minutesAgo": 20,
        "bugReport": {"taskId": 5, "boardId": 1, "parentTaskId": 4, "title": "登入失敗",
                      "statusLabel": "處理中"},
        "bugReportDetail": {"description": "按下登入沒有反應", "reporterName": "Ben",
                            "assignees": [{"name": "Ana"}],
                            "comments": [{"authorName": "Ana", "content": "看到了"}]}},
       {"from": "ana", "text": "plain"}
     ]},
    {"id": 30, "type": "group", "name": "Other", "owner": "dan", "members": ["dan", "ben"]}
  ],
  "projectItems": [
    {"type": "ani", "id": 101, "no": "101", "label": "小橘", "project": "認養", "species": "貓"},
    {"type": "ani", "id": 102, "no": "102", "label": "黑糖", "project": "認養"},
    {"type": "ani", "id": 230, "no": "230", "label": "豆花", "project": "中途"},
    {"type": "hiv", "id": 2401, "no": "45", "label": "林先生家訪", "project": "追蹤"}
  ]
})";

// Gives each test its own server loaded from kSeed and running on the test's fake clock, so a
// recall in one test can't be seen by another.
class DevServerProjectItemsTest : public ::testing::Test {
protected:
    void SetUp() override {
        DevServerOptions options;
        options.seedJson = kSeed;
        options.clock = &clock;
        server = std::make_unique<DevServer>(options);
        server->start();
    }

    // Builds a client for the seeded handle. Clients for several users can be held at once, and
    // they all talk to the fixture's one server on its one clock.
    std::unique_ptr<MirtChatApi> apiFor(const QString& user) {
        return devserver_e2e::apiFor(*server, clock, user);
    }

    // Declared before the server because the server is given a pointer to it. Members are
    // destroyed in reverse order, so the clock outlives the server that reads it.
    FakeClock clock;
    std::unique_ptr<DevServer> server;
};

// Keeps the order of the cards, so comparing the keys checks the order of an answer as well as its
// content.
QStringList keysOf(const QList<MirtZavoCard>& cards) {
    QStringList keys;
    for (const auto& card : cards) keys.append(card.key);
    return keys;
}

TEST_F(DevServerProjectItemsTest, CardsAreLookedUpBySeededIdOrNumberAndSearched) {
    const auto api = apiFor(u"ana"_s);
    // An item can be named by its id or by its number. The hiv item shows the difference: number
    // 45 finds the item whose id is 2401.
    const QList<MirtZavoCardRef> refs = {
        {MirtZavoRefType::ani, 102, std::nullopt},
        {MirtZavoRefType::hiv, std::nullopt, u"45"_s},
        {MirtZavoRefType::ani, 999, std::nullopt},       // unknown: left out
        {MirtZavoRefType::ani, std::nullopt, u"102"_s},  // the same item again: once
        {MirtZavoRefType::ani, 101, std::nullopt},
    };
    const auto found = await(api->zavoCards(refs));
    EXPECT_FALSE(found.unavailable);
    // Five references give three cards, in the order of their first mention. Reference 999 drops
    // out without failing the rest, and number 102 falls together with id 102. The key is built
    // from the id even where the number was asked for, hence hiv:id:2401.
    EXPECT_EQ(keysOf(found.cards),
              (QStringList{u"ani:id:102"_s, u"hiv:id:2401"_s, u"ani:id:101"_s}));
    // Index 2 is ani 101, the one seeded item with a species. The indexes here rely on the order
    // checked just above.
    EXPECT_EQ(found.cards[2].species, u"貓"_s);
    EXPECT_EQ(found.cards[1].no, u"45"_s);

    // The hiv row shows that a search goes by the number's beginning: 4 begins 45. Item 230 stays
    // out of the answer for 10, though its digits include a 0.
    const struct {
        MirtZavoRefType type;
        QString query;
        QStringList keys;
    } searches[] = {
        {MirtZavoRefType::ani, u"10"_s, {u"ani:id:101"_s, u"ani:id:102"_s}},  // a number begun
        {MirtZavoRefType::ani, u"豆"_s, {u"ani:id:230"_s}},                   // a word of the title
        {MirtZavoRefType::hiv, u"4"_s, {u"hiv:id:2401"_s}},
        {MirtZavoRefType::reimbr, u"1"_s, {}},  // a kind the project system cannot search
    };
    for (const auto& s : searches) {
        EXPECT_EQ(keysOf(await(api->searchZavo(s.type, s.query))), s.keys) << s.query.toStdString();
    }
}

// Follows one report through its refusals. A stranger to the room gets the same answer as for a
// message that is gone, while a member asking about an ordinary message is told that it has no
// report.
TEST_F(DevServerProjectItemsTest, ABugReportsDetailIsForTheRoomsMembersOnly) {
    const auto ana = apiFor(u"ana"_s);
    const auto page = await(ana->messages(10, 50)).messages;
    // Fatal on a mismatch, because both entries are indexed below. The card comes first, as it was
    // seeded 20 minutes back.
    ASSERT_EQ(page.size(), 2);
    const QString report = page[0].id;
    ASSERT_EQ(page[0].kind, MirtMessageKind::taskCard);

    const auto detail = await(ana->bugReportDetail(report));
    EXPECT_EQ(detail.description, u"按下登入沒有反應"_s);
    EXPECT_EQ(detail.assignees, QList<QString>{u"Ana"_s});
    ASSERT_EQ(detail.comments.size(), 1);
    // The seed gives no total, only one comment, so the total has to come from that list.
    EXPECT_EQ(detail.commentTotal, 1);

    const auto dan = apiFor(u"dan"_s);
    const auto ben = apiFor(u"ben"_s);
    EXPECT_EQ(refusalOf(dan->bugReportDetail(report)), (Refusal{404, u"mirt-message-not-found"_s}));
    EXPECT_EQ(refusalOf(ana->bugReportDetail(page[1].id)),
              (Refusal{404, u"mirt-bug-report-not-found"_s}));
    // Has to come last: recalling the message takes away the detail that Ana could read at the
    // start. The sender does it, and the refusal then applies to a member of the room too.
    await(ben->recall(report));
    EXPECT_EQ(refusalOf(ana->bugReportDetail(report)), (Refusal{404, u"mirt-message-not-found"_s}));
}

TEST(DevSeedProjectData, BrokenReportsAndItemsAreRefusedWithTheirPlace) {
    // Both arguments are raw JSON text placed inside the arrays, so several items can be passed
    // with commas between them, and an omitted argument leaves its array empty. Both markers are
    // replaced in one pass, so a marker inside the message text would not be filled in by the
    // items.
    const auto seedWith = [](const QString& message, const QString& items) {
        return (uR"({"users": [{"handle": "ana", "name": "Ana", "email": "a@t.test"}],
                     "rooms": [{"type": "group", "name": "R", "members": ["ana"], "messages": [%1]}],
                     "projectItems": [%2]})"_s)
            .arg(message, items)
            .toUtf8();
    };
    // A key and its value without enclosing braces, so that it can be spliced into a message
    // object after a comma.
    const QString card =
        uR"("bugReport": {"taskId": 1, "boardId": 1, "parentTaskId": 1, "title": "t", "statusLabel": "s"})"_s;
    const struct {
        QString message;
        QString items;
        QString reason;
    } cases[] = {
        {uR"({"from": "ana", "kind": "task_card", "bugReport": {"title": "t"}})"_s,
         {},
         u"a task card needs a readable bugReport"_s},
        {uR"({"from": "ana", "text": "x", )"_s + card + u"}"_s,
         {},
         u"only a task card carries a bug report"_s},
        {{},
         uR"({"type": "ani", "id": 7, "no": "8", "label": "x"})"_s,
         u"this type's no is its id"_s},
        {{}, uR"({"type": "zzz", "id": 7, "no": "7", "label": "x"})"_s, u"unknown type"_s},
        {{},
         uR"({"type": "ani", "id": 7, "no": "7", "label": "x"}, {"type": "ani", "id": 7, "no": "7", "label": "y"})"_s,
         u"the item is listed twice"_s},
    };
    // A new store for every case, so that nothing an earlier seed may have written can cause or
    // hide a refusal.
    for (const auto& c : cases) {
        DevStore store;
        store.open({});
        try {
            // Reading and loading are both inside the try block, since either step may be the one
            // that refuses. Getting past this line means the broken seed was accepted.
            devLoadSeed(store, devReadSeed(seedWith(c.message, c.items)), 0);
            ADD_FAILURE() << "loaded: " << c.reason.toStdString();
        } catch (const DevSeedError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(c.reason)) << e.what();
        }
    }
    // The same card on a task-card message loads.
    DevStore store;
    store.open({});
    // The same card was refused above on a text message, so this shows that the kind made the
    // difference. There is no expectation to read here: an exception would fail the test.
    devLoadSeed(
        store,
        devReadSeed(seedWith(uR"({"from": "ana", "kind": "task_card", )"_s + card + u"}"_s, {})),
        0);
}

}  // namespace
