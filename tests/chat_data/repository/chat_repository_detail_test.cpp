// Room details: one shared request per room and reconnect, only the newest answer applied, and
// the message updates of the request's window replayed over its pins.
#include "chat_repository_rig.h"

namespace chat_repo_test {
namespace {

// Room detail answers are held at the fake HTTP server, so a test can overlap calls or push socket
// frames while a request is in flight, then release the answers and compare what the callers got
// with what the repository caches. Waiting on heldCount is what orders the steps: it shows that a
// request has reached the server before the next call or frame is made. One release lets go of all
// the answers held for the path at that moment, so an answer must be queued again for a later
// request.
const QString kDetailPath = u"/api/mirt/rooms/10"_s;

// A held detail answer of room 10 pinning the given messages, with member 2's read mark.
TestReply heldDetail(const QList<MirtMessageView>& pins, const QString& benRead = u"0"_s) {
    MirtRoomDetailRes detail;
    detail.room = room(10);
    detail.pins = pins;
    MirtMemberView ben;
    ben.id = 2;
    ben.lastReadId = benRead;
    MirtMemberView me;
    me.id = 1;
    me.lastReadId = u"99"_s;
    detail.members = {ben, me};
    return heldReply(TestReply::data(detail.toJson().toJsonObject()));
}

// Reads the cache, not a call's result; a room with no cached pins gives an empty list.
QStringList pinTexts(const RepoRig& rig) {
    QStringList texts;
    for (const auto& m : rig.repo->cachedPins(10).value_or(QList<MirtMessageView>{})) texts.append(m.text);
    return texts;
}

TEST(ChatRepositoryDetailTest, CallsShareOneRequestAndOnlyTheNewestAnswerApplies) {
    RepoRig rig;
    // The older answer carries the higher read mark on purpose. Marks do not move back, so if its
    // 30 were applied at all, the 20 of the newer answer could not replace it and the check below
    // would see 30.
    rig.http.enqueue("GET", kDetailPath, heldDetail({msg(u"5"_s, 10)}, u"30"_s));
    rig.http.enqueue("GET", kDetailPath, heldDetail({msg(u"6"_s, 10)}, u"20"_s));
    auto first = rig.repo->roomDetail(10);
    auto second = rig.repo->roomDetail(10);
    auto third = rig.repo->roomDetail(10);
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kDetailPath) == 1; }));
    // The third argument forces a request of its own even though one is running; without it this
    // call would join the first three.
    auto forced = rig.repo->roomDetail(10, false, true);
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kDetailPath) == 2; }));
    rig.http.release(kDetailPath);

    // The joined callers still get the answer of the request they waited for, pin 5, although the
    // cache keeps pin 6 from the newer one.
    for (auto* shared : {&first, &second, &third}) {
        EXPECT_EQ(idsOf(await(std::move(*shared)).pins), QStringList{u"5"_s});
    }
    EXPECT_EQ(idsOf(await(std::move(forced)).pins), QStringList{u"6"_s});
    EXPECT_EQ(rig.http.requestsTo(kDetailPath).size(), 2);
    EXPECT_EQ(idsOf(*rig.repo->cachedPins(10)), QStringList{u"6"_s}) << "the older answer is dropped";
    EXPECT_EQ(rig.repo->cachedReads(10), (MirtReadMarks{{2, u"20"_s}})) << "without the user's own";
    EXPECT_FALSE(rig.repo->isDetailStale(10));

    // A later answer never moves a member's mark back.
    rig.http.enqueue("GET", kDetailPath, heldDetail({}, u"10"_s));
    auto older = rig.repo->roomDetail(10, false, true);
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kDetailPath) == 1; }));
    rig.http.release(kDetailPath);
    await(std::move(older));
    EXPECT_EQ(rig.repo->cachedReads(10), (MirtReadMarks{{2, u"20"_s}}));
}

// None of these calls passes the force flag, so a rise in heldCount comes from the event just
// before it. The answers stay held throughout, because a finished request would leave nothing to
// join or to supersede.
TEST(ChatRepositoryDetailTest, AReconnectAFriendUpdateOrAnOutdateStartsANewRequest) {
    RepoRig rig;
    rig.serverRooms = {room(10)};
    rig.connect();
    // The first ready belongs to the initial connection, so it has to be in before the first
    // request for the next one to count as a reconnect.
    rig.push({ready(), backlog({})});
    for (int i = 0; i < 4; ++i) rig.http.enqueue("GET", kDetailPath, heldDetail({}));

    auto beforeReconnect = rig.repo->roomDetail(10);
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kDetailPath) == 1; }));
    rig.push({ready()});  // a second ready: a reconnect
    auto afterReconnect = rig.repo->roomDetail(10);
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kDetailPath) == 2; }));
    rig.push({frame(MirtWsFriendUpdate{})});
    auto afterFriendUpdate = rig.repo->roomDetail(10);
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kDetailPath) == 3; }));
    // A caller that knows of a change the running request may predate.
    rig.repo->outdateRoomDetail(10);
    auto afterOutdate = rig.repo->roomDetail(10);
    // Outdating cuts off the running request once, not for good: this call joins the one started
    // just above, and the total stays at four.
    auto joining = rig.repo->roomDetail(10);
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kDetailPath) == 4; }));
    // Three requests predate the outdate and the fourth is unanswered, so the detail is stale
    // until the release.
    EXPECT_TRUE(rig.repo->isDetailStale(10));

    rig.http.release(kDetailPath);
    await(std::move(beforeReconnect));
    await(std::move(afterReconnect));
    await(std::move(afterFriendUpdate));
    await(std::move(afterOutdate));
    await(std::move(joining));
    EXPECT_FALSE(rig.repo->isDetailStale(10));
    EXPECT_EQ(rig.http.requestsTo(kDetailPath).size(), 4);
}

TEST(ChatRepositoryDetailTest, UpdatesDuringTheRequestAndEarlierRecallsWinOverTheAnswersPins) {
    RepoRig rig;
    rig.serverRooms = {room(10)};
    rig.connect();
    rig.push({ready(), backlog({})});
    auto recalled = msg(u"7"_s, 10);
    recalled.recalledAt = u"2026-01-01T00:00:01.000Z"_s;
    recalled.text = QString();
    // This recall arrives before any detail request exists, so it tests what the repository
    // remembers outside a request's window. The answer below still lists message 7 as not
    // recalled.
    rig.push({frame(MirtWsUpdate{recalled})});

    rig.http.enqueue("GET", kDetailPath, heldDetail({msg(u"5"_s, 10), msg(u"7"_s, 10)}));
    auto detail = rig.repo->roomDetail(10);
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kDetailPath) == 1; }));
    auto edited = msg(u"5"_s, 10);
    edited.text = u"edited"_s;
    edited.editedAt = u"2026-01-01T00:00:02.000Z"_s;
    // The edit has to land while the answer is held. The answer has the old text of message 5, and
    // the replay puts the edited one over it.
    rig.push({frame(MirtWsUpdate{edited})});
    rig.http.release(kDetailPath);
    await(std::move(detail));

    EXPECT_EQ(pinTexts(rig), (QStringList{u"edited"_s, u"此訊息已收回"_s}));
    EXPECT_TRUE(rig.repo->cachedPins(10)->at(1).recalledAt.has_value());

    // The window closed with the answer: a later request starts without the old updates.
    rig.http.enqueue("GET", kDetailPath, heldDetail({msg(u"5"_s, 10)}));
    auto again = rig.repo->roomDetail(10, false, true);
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kDetailPath) == 1; }));
    rig.http.release(kDetailPath);
    await(std::move(again));
    // Had the edit been kept past its window, it would hide the newer answer's text here. Pin 7 is
    // gone too, since an answer replaces the pin list.
    EXPECT_EQ(pinTexts(rig), QStringList{u"text 5"_s});
}

}  // namespace
}  // namespace chat_repo_test
