/*
 * Checks the order in which a chat list is displayed: a live poll moves down to the time of its
 * last activity, while other messages keep their places. Small builders make messages whose id and
 * creation minute are the same number, so an expected order reads as a list of minutes. The tests
 * compare the resulting keys, require the very same list back when no poll can move, and check the
 * activity time the rule works from.
 */
#include "features/chat/logic/mirt_display_order.h"

#include "rule_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Message n written at minute n.
ChatMessage at(int n) {
    // The minute is padded to two digits, so 5 gives 08:05:00; n has to stay below 60 for the time
    // to be readable.
    return ChatMessage::fromServer(ruleMessage(QString::number(n), 1, MirtMessageKind::text,
                                               QStringLiteral("2024-05-01T08:%1:00Z").arg(n, 2, 10, QLatin1Char('0'))));
}

// A poll written at minute n whose last activity was at the given minute and second.
ChatMessage poll(int n, std::optional<QString> activity) {
    // The poll keeps the id and creation time of an ordinary message n, so only its activity can
    // move it.
    auto item = at(n);
    item.message.kind = MirtMessageKind::poll;
    item.message.poll = MirtPollView{};
    item.message.poll->activityAt = std::move(activity);
    return item;
}

QString activityAt(int minute, int second = 0) {
    return QStringLiteral("2024-05-01T08:%1:%2Z").arg(minute, 2, 10, QLatin1Char('0')).arg(second, 2, 10, QLatin1Char('0'));
}

// With the server id cleared, the key comes from the client id, which is why the expected orders
// show "local:a".
ChatMessage unsent(const QString& clientId) {
    auto item = at(59);
    item.message.id.clear();
    item.message.clientMsgId = clientId;
    item.status = ChatSendStatus::queued;
    return item;
}

QString order(const QList<ChatMessage>& items) {
    QStringList keys;
    for (const auto& item : items) keys.append(item.key());
    return keys.join(u',');
}

TEST(DisplayOrder, LivePollsFloatToTheirActivity) {
    auto recalledPoll = poll(2, activityAt(9));
    recalledPoll.message.recalledAt = u"t"_s;
    auto unsentPoll = poll(2, activityAt(9));
    unsentPoll.message.id.clear();
    unsentPoll.message.clientMsgId = u"p"_s;
    // A poll passes the messages written before its activity: 08:03:30 takes poll 2 beyond message
    // 3 at 08:03:00 but not beyond 4. At exactly 08:03:00 the ids decide, and 2 stays before 3. An
    // activity earlier than the poll's own place never lifts it.
    const struct {
        const char* why;
        QList<ChatMessage> list;
        QString order;
    } cases[] = {
        {"voted after 4 was written", {at(1), poll(2, activityAt(5)), at(3), at(4)}, u"1,3,4,2"_s},
        {"voted between 3 and 4", {at(1), poll(2, activityAt(3, 30)), at(3), at(4)}, u"1,3,2,4"_s},
        {"activity before its neighbours: never up",
         {at(1), poll(2, activityAt(0)), at(3)}, u"1,2,3"_s},
        {"equal to a creation time: by id", {at(1), poll(2, activityAt(3)), at(3), at(4)},
         u"1,2,3,4"_s},
        {"unsent messages stay last",
         {at(1), poll(2, activityAt(30)), at(3), unsent(u"a"_s), unsent(u"b"_s)},
         u"1,3,2,local:a,local:b"_s},
        {"two polls at the same time in id order",
         {at(1), poll(3, activityAt(9)), poll(2, activityAt(9)), at(4)}, u"1,4,2,3"_s},
        {"an unparseable creation time waits for the next message",
         [] {
             // Message 4 has no readable time to compare with, so the poll is not put in front of
             // it. It is placed at message 5, whose 08:05:00 is later than 08:03:30.
             auto odd = at(4);
             odd.message.createdAt = u"?"_s;
             return QList<ChatMessage>{at(1), poll(2, activityAt(3, 30)), at(3), odd, at(5)};
         }(),
         u"1,3,4,2,5"_s},
        {"a recalled poll stays", {at(1), recalledPoll, at(3)}, u"1,2,3"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(order(mirtDisplayOrder(c.list)), c.order);
    }
}

TEST(DisplayOrder, NothingToMoveGivesTheSameList) {
    auto recalledPoll = poll(2, activityAt(9));
    recalledPoll.message.recalledAt = u"t"_s;
    auto unsentPoll = poll(3, activityAt(9));
    unsentPoll.message.id.clear();
    // No entry here is a poll that can move: an ordinary message, a recalled poll, one without a
    // server id, one without activity and one whose activity is not a time.
    const QList<ChatMessage> list = {at(1), recalledPoll, unsentPoll, poll(4, std::nullopt),
                                     poll(5, u"soon"_s)};
    EXPECT_TRUE(sameData(mirtDisplayOrder(list), list));
}

TEST(DisplayOrder, ActivityTime) {
    EXPECT_EQ(mirtDisplayActivityTime(poll(2, activityAt(5)).message), utc("2024-05-01T08:05:00Z"));
    // Text that is not a time counts as no activity, the same as for a message that is not a poll.
    EXPECT_EQ(mirtDisplayActivityTime(poll(2, u"soon"_s).message), std::nullopt);
    EXPECT_EQ(mirtDisplayActivityTime(at(2).message), std::nullopt);
    // The activity itself is valid here, so the missing result comes from the recall alone.
    auto recalled = poll(2, activityAt(5));
    recalled.message.recalledAt = u"t"_s;
    EXPECT_EQ(mirtDisplayActivityTime(recalled.message), std::nullopt);
}

}  // namespace
