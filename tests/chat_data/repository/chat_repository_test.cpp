// The chat repository against scripted servers: the catch-up mark, counting, merging, the room
// list refresh, the latest page's gap rule and disposal.
#include "chat_data/repository/chat_repository_rig.h"

#include "features/chat/logic/chat_errors.h"

namespace chat_repo_test {
namespace {

TEST(ChatRepositoryMarkTest, TheMarkFollowsTheCatchUpOfTheConnection) {
    const MirtMessageView bad = msg(u"x"_s, 10);
    struct Case {
        const char* name;
        QStringList frames;
        QString mark;
    };
    const QList<Case> cases = {
        // Stored, but no connection is ready yet: the mark stays at the seed.
        {"msg before ready", {live(msg(u"5"_s, 10))}, u"0"_s},
        {"msg before ready, then backlog", {live(msg(u"5"_s, 10)), ready(), backlog({msg(u"3"_s, 10)})}, u"3"_s},
        {"msg between ready and backlog", {ready(), live(msg(u"9"_s, 10)), backlog({msg(u"4"_s, 10)})}, u"9"_s},
        {"live after catch-up", {ready(), backlog({}), live(msg(u"11"_s, 10))}, u"11"_s},
        {"backlog without valid ids", {ready(), backlog({bad})}, u"0"_s},
        {"caught up by an empty backlog", {ready(), backlog({bad}), live(msg(u"12"_s, 10))}, u"12"_s},
        {"not caught up: live only raises the pending max", {ready(), live(msg(u"13"_s, 10))}, u"0"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RepoRig rig;
        rig.serverRooms = {room(10)};
        rig.connect();
        // No stored mark and no last message on the server: the seed is "0".
        EXPECT_EQ(rig.hellos, QStringList{u"0"_s});
        rig.push(c.frames);
        EXPECT_EQ(rig.mark(), c.mark);
        EXPECT_TRUE(rig.reported.isEmpty()) << rig.reported.join(u", "_s).toStdString();
    }
}

TEST(ChatRepositoryMarkTest, AResyncCatchesUpToTheLargerOfTheListAndThePendingMax) {
    RepoRig rig;
    rig.serverRooms = {room(10, MirtRoomType::group, u"2"_s)};
    rig.connect();
    EXPECT_EQ(rig.hellos, QStringList{u"2"_s});
    rig.serverRooms = {room(10, MirtRoomType::group, u"8"_s)};
    rig.push({ready(), live(msg(u"12"_s, 10)), frame(MirtWsResync{})});
    ASSERT_TRUE(waitUntil([&] { return rig.mark() == u"12"_s; }));
    // Caught up: the next live message moves the mark itself.
    rig.push({live(msg(u"13"_s, 10))});
    EXPECT_EQ(rig.mark(), u"13"_s);
}

TEST(ChatRepositoryCountTest, UnreadAndMentionCountsFollowTheRules) {
    auto mentionAll = [](MirtMessageView m) {
        m.mentions = {MirtMentionAll{u"所有人"_s}};
        return m;
    };
    auto recalled = [](MirtMessageView m) {
        m.recalledAt = u"2026-01-01T00:00:01.000Z"_s;
        return m;
    };
    struct Case {
        const char* name;
        MirtRoomType type;
        QList<MirtMessageView> live;
        qint64 unread;
        qint64 mentions;
        QString lastReadId;
        QString lastMessageId;
    };
    const QList<Case> cases = {
        {"two from others", MirtRoomType::group, {msg(u"11"_s, 10), msg(u"12"_s, 10)}, 2, 0, u"10"_s, u"12"_s},
        {"everyone in a group", MirtRoomType::group, {mentionAll(msg(u"11"_s, 10))}, 1, 1, u"10"_s, u"11"_s},
        {"everyone in a direct room", MirtRoomType::direct, {mentionAll(msg(u"11"_s, 10))}, 1, 0, u"10"_s, u"11"_s},
        {"own message reads up to it", MirtRoomType::group, {msg(u"11"_s, 10), msg(u"12"_s, 10, 1)}, 0, 0, u"12"_s, u"12"_s},
        {"own message before another's", MirtRoomType::group, {msg(u"12"_s, 10, 1), msg(u"13"_s, 10)}, 1, 0, u"12"_s, u"13"_s},
        {"recalled", MirtRoomType::group, {recalled(msg(u"11"_s, 10))}, 0, 0, u"10"_s, u"11"_s},
        {"below the read mark", MirtRoomType::group, {msg(u"9"_s, 10)}, 0, 0, u"10"_s, u"10"_s},
        {"duplicate msg", MirtRoomType::group, {msg(u"11"_s, 10), msg(u"11"_s, 10)}, 1, 0, u"10"_s, u"11"_s},
        {"after the read mark, before the last", MirtRoomType::group, {msg(u"12"_s, 10), msg(u"11"_s, 10)}, 2, 0, u"10"_s, u"12"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RepoRig rig;
        rig.serverRooms = {room(10, c.type, u"10"_s, u"10"_s)};
        rig.connect();
        QStringList frames = {ready(), backlog({})};
        for (const auto& m : c.live) frames.append(live(m));
        rig.push(frames);
        const auto row = rig.storedRoom(10);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->unread, c.unread);
        EXPECT_EQ(row->mentionUnread, c.mentions);
        EXPECT_EQ(row->lastReadId, c.lastReadId);
        EXPECT_EQ(row->lastMessage->id, c.lastMessageId);
    }
}

TEST(ChatRepositoryApplyTest, ARecallBeatsALateLiveCopy) {
    RepoRig rig;
    rig.serverRooms = {room(10, MirtRoomType::group, u"10"_s, u"10"_s)};
    rig.connect();
    QList<MirtMessageView> updates;
    const auto sub = rig.repo->messageUpdates().listen([&](const MirtMessageView& m) { updates.append(m); });
    auto gone = msg(u"20"_s, 10);
    gone.text = u"此訊息已收回"_s;
    gone.recalledAt = u"2026-01-01T00:00:02.000Z"_s;
    auto unstored = gone;
    unstored.id = u"21"_s;
    rig.push({ready(), backlog({}), live(msg(u"20"_s, 10)), frame(MirtWsUpdate{gone}),
              frame(MirtWsUpdate{unstored}), live(msg(u"20"_s, 10)), live(msg(u"21"_s, 10))});
    const auto stored = await(rig.db.messagesByIds({u"20"_s, u"21"_s}));
    ASSERT_EQ(stored.size(), 2);
    // The stored recalled copy stays as it was, recall time included.
    EXPECT_EQ(stored[u"20"_s].recalledAt, gone.recalledAt);
    EXPECT_EQ(stored[u"20"_s].text, u"此訊息已收回"_s);
    // Seen recalled only in an update: the live copy is stored in its recalled form.
    EXPECT_TRUE(stored[u"21"_s].recalledAt);
    EXPECT_EQ(stored[u"21"_s].text, u"此訊息已收回"_s);
    // The update of an unstored message inserts nothing but is still announced.
    ASSERT_TRUE(waitUntil([&] { return updates.size() == 2; }));
    EXPECT_EQ(updates[1].id, u"21"_s);
    // Neither recalled message counts as unread.
    EXPECT_EQ(rig.storedRoom(10)->unread, 1);
}

// Live messages that pile up while earlier ones are stored go in together, yet everything
// keeps the socket's order: an update before its message finds nothing to change, and the
// events are announced in the order received.
TEST(ChatRepositoryApplyTest, ABurstOfLiveMessagesKeepsTheSocketsOrder) {
    RepoRig rig;
    rig.serverRooms = {room(10, MirtRoomType::group, u"10"_s, u"10"_s)};
    rig.connect();
    QStringList frames = {ready(), backlog({})};
    QStringList expected;
    for (int i = 11; i <= 40; ++i) {
        frames.append(live(msg(QString::number(i), 10)));
        expected.append(u"msg "_s + QString::number(i));
    }
    auto early = msg(u"41"_s, 10);
    early.text = u"edited"_s;
    frames.append(frame(MirtWsUpdate{early}));
    frames.append(live(msg(u"41"_s, 10)));
    frames.append(live(msg(u"42"_s, 10)));
    frames.append(live(msg(u"42"_s, 10)));
    expected.append({u"update 41"_s, u"msg 41"_s, u"msg 42"_s, u"msg 42"_s});
    const auto before = rig.events.size() + 2;  // after ready and backlog
    rig.push(frames);

    QStringList announced;
    for (auto i = before; i < rig.events.size(); ++i) {
        if (const auto* m = rig.events[i].as<MirtWsMsg>()) announced.append(u"msg "_s + m->message.id);
        if (const auto* u = rig.events[i].as<MirtWsUpdate>()) announced.append(u"update "_s + u->message.id);
    }
    EXPECT_EQ(announced, expected);
    EXPECT_EQ(rig.storedIds(10).size(), 32);
    const auto stored = await(rig.db.messagesByIds({u"41"_s}));
    EXPECT_EQ(stored.value(u"41"_s).text, u"text 41"_s);
    EXPECT_EQ(rig.mark(), u"42"_s);
    // The repeated 42 counts once.
    EXPECT_EQ(rig.storedRoom(10)->unread, 32);
    EXPECT_TRUE(rig.reported.isEmpty()) << rig.reported.join(u", "_s).toStdString();
}

TEST(ChatRepositoryApplyTest, AMessageOfAnUnknownRoomFetchesTheRoom) {
    RepoRig rig;
    rig.serverRooms = {room(10)};
    rig.serveDetail(room(99, MirtRoomType::group, u"30"_s));
    rig.connect();
    rig.push({ready(), backlog({}), live(msg(u"31"_s, 99))});
    ASSERT_TRUE(waitUntil([&] { return rig.storedRoom(99).has_value(); }));
    // The row comes from the detail, not from the message.
    EXPECT_EQ(rig.storedRoom(99)->lastMessage->id, u"30"_s);
    EXPECT_EQ(rig.storedIds(99), QStringList{u"31"_s});
    EXPECT_EQ(rig.http.requestsTo(u"/api/mirt/rooms/99"_s).size(), 1);
}

TEST(ChatRepositoryApplyTest, AHiddenRoomWakesForAMessageButNotForAnArchiveNotice) {
    auto hidden = room(10, MirtRoomType::group, u"10"_s, u"10"_s);
    hidden.hidden = true;
    auto archived = msg(u"11"_s, 10);
    archived.kind = MirtMessageKind::system;
    archived.senderId.reset();
    archived.meta = QJsonObject{{u"event"_s, u"room_archived"_s}};
    for (const bool ordinary : {false, true}) {
        SCOPED_TRACE(ordinary);
        RepoRig rig;
        rig.serverRooms = {hidden};
        rig.serveDetail(hidden);
        // A hidden room the server lists is kept only when stored already.
        await(rig.db.upsertRoom(hidden));
        rig.connect();
        ASSERT_TRUE(rig.storedRoom(10)->hidden.value_or(false));
        rig.push({ready(), backlog({})});
        // The refresh after ready has settled before the message comes.
        await(rig.repo->refreshRooms());
        rig.push({live(ordinary ? msg(u"11"_s, 10) : archived)});
        EXPECT_EQ(rig.storedRoom(10)->hidden.value_or(false), !ordinary);
        EXPECT_EQ(rig.storedRoom(10)->lastMessage->id, u"11"_s);
    }
}

TEST(ChatRepositoryApplyTest, AnArchivedRefusalWithoutARoomFetchesTheFocusAndTheList) {
    RepoRig rig;
    rig.serverRooms = {room(10)};
    rig.servePage(10, {}, false);
    rig.serveDetail(room(10));
    rig.connect();
    rig.push({ready(), backlog({})});
    await(rig.repo->openRoom(10));
    await(rig.repo->refreshRooms());
    drainEvents();
    const auto lists = rig.http.requestsTo(u"/api/mirt/rooms"_s).size();
    const auto details = rig.http.requestsTo(u"/api/mirt/rooms/10"_s).size();
    rig.http.enqueue("GET", u"/api/mirt/todos"_s,
                     TestReply::json(QJsonObject{{u"statusMessage"_s, u"mirt-room-archived"_s}}, 409));
    EXPECT_THROW(await(rig.api->myTodos()), ApiError);
    EXPECT_TRUE(waitUntil([&] {
        return rig.http.requestsTo(u"/api/mirt/rooms"_s).size() == lists + 1 &&
               rig.http.requestsTo(u"/api/mirt/rooms/10"_s).size() == details + 1;
    })) << lists << " " << details << " " << rig.http.requestsTo(u"/api/mirt/rooms"_s).size() << " "
        << rig.http.requestsTo(u"/api/mirt/rooms/10"_s).size();
    EXPECT_TRUE(rig.reported.isEmpty()) << rig.reported.join(u", "_s).toStdString();
}

TEST(ChatRepositoryApplyTest, TheNewerNudgeOfAMessageWins) {
    auto nudge = [](qint64 id, qint64 ver) {
        MirtBuzzView b;
        b.id = id;
        b.roomId = 10;
        b.messageId = u"20"_s;
        b.startedBy = 2;
        b.createdAt = u"2026-01-01T00:00:00.000Z"_s;
        b.ver = ver;
        return b;
    };
    struct Case {
        const char* name;
        MirtBuzzView answer;
        qint64 keptId;
        qint64 keptVer;
    };
    const QList<Case> cases = {
        {"a smaller id", nudge(4, 9), 5, 2},
        {"the same id, an older version", nudge(5, 1), 5, 2},
        {"the same id, a newer version", nudge(5, 3), 5, 3},
        {"a larger id", nudge(6, 0), 6, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RepoRig rig;
        auto stored = msg(u"20"_s, 10);
        stored.buzz = nudge(5, 2);
        await(rig.db.upsertMessages({stored}, 1));
        rig.http.enqueue("POST", u"/api/mirt/messages/20/buzz"_s,
                         TestReply::data(QJsonObject{{u"buzz"_s, c.answer.toJson().toJsonObject()}}));
        QList<MirtMessageView> updates;
        const auto sub = rig.repo->messageUpdates().listen([&](const MirtMessageView& m) { updates.append(m); });
        // The caller gets the server's nudge whatever was kept.
        EXPECT_EQ(await(rig.repo->startBuzz(u"20"_s, QList<qint64>{2})).id, c.answer.id);
        const auto kept = await(rig.db.messageById(u"20"_s));
        ASSERT_TRUE(kept && kept->buzz);
        EXPECT_EQ(kept->buzz->id, c.keptId);
        EXPECT_EQ(kept->buzz->ver, c.keptVer);
        ASSERT_TRUE(waitUntil([&] { return updates.size() == 1; }));
        EXPECT_EQ(updates[0].buzz->id, c.keptId);
    }
}

TEST(ChatRepositoryRoomsTest, CallsDuringARefreshFoldIntoOneMorePass) {
    RepoRig rig;
    rig.serverRooms = {room(10), room(20)};
    rig.http.enqueue("GET", u"/api/mirt/rooms"_s, heldReply(TestReply::data(QJsonArray{})));
    auto first = rig.repo->refreshRooms();
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(u"/api/mirt/rooms"_s) == 1; }));
    auto second = rig.repo->refreshRooms();
    auto third = rig.repo->refreshRooms();
    auto fourth = rig.repo->refreshRooms();
    rig.http.release(u"/api/mirt/rooms"_s);
    // Every caller gets the running refresh's answer: the second pass's list.
    EXPECT_EQ(await(std::move(first)).size(), 2);
    EXPECT_EQ(await(std::move(fourth)).size(), 2);
    await(std::move(second));
    await(std::move(third));
    EXPECT_EQ(await(rig.db.roomIds()), (QSet<qint64>{10, 20}));
    // A later call makes exactly one more pass: a third pass still running would have taken it
    // in and gone round again.
    rig.serverRooms = {room(10), room(20), room(30)};
    EXPECT_EQ(await(rig.repo->refreshRooms()).size(), 3);
    EXPECT_EQ(rig.http.requestsTo(u"/api/mirt/rooms"_s).size(), 3) << "two passes for the first four calls";
}

TEST(ChatRepositoryRoomsTest, ARoomChangeDuringAPassMakesItWriteNothingAndRunAgain) {
    RepoRig rig;
    rig.serverRooms = {room(10)};
    rig.connect();
    rig.push({ready(), backlog({})});
    await(rig.repo->refreshRooms());
    await(rig.db.upsertMessages({msg(u"5"_s, 10)}, 1));
    const auto before = rig.http.requestsTo(u"/api/mirt/rooms"_s).size();

    // The pass's snapshot lacks room 10; written, it would delete the room and its messages.
    rig.http.enqueue("GET", u"/api/mirt/rooms"_s, heldReply(TestReply::data(QJsonArray{})));
    auto refresh = rig.repo->refreshRooms();
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(u"/api/mirt/rooms"_s) == 1; }));
    // Meanwhile the room is archived: the epoch moves.
    auto archived = room(10);
    archived.archivedAt = u"2026-01-01T00:00:03.000Z"_s;
    rig.serveDetail(archived);
    rig.serverRooms = {archived, room(30)};
    rig.push({frame(MirtWsRoom{archived, 10, false})});
    rig.http.release(u"/api/mirt/rooms"_s);
    EXPECT_EQ(await(std::move(refresh)).size(), 2);
    EXPECT_EQ(rig.http.requestsTo(u"/api/mirt/rooms"_s).size(), before + 2);
    EXPECT_EQ(rig.storedIds(10), QStringList{u"5"_s});
    EXPECT_TRUE(rig.storedRoom(10)->archivedAt);
    EXPECT_TRUE(rig.storedRoom(30));
}

TEST(ChatRepositoryRoomsTest, AListWithoutARoomDeletesItUnlessHiddenOrPending) {
    RepoRig rig;
    auto hidden = room(30);
    hidden.hidden = true;
    rig.serverRooms = {room(10), room(20), hidden};
    await(rig.db.upsertRoom(hidden));
    await(rig.repo->refreshRooms());
    await(rig.db.upsertMessages({msg(u"5"_s, 10), msg(u"6"_s, 20)}, 1));
    PendingSendsCompanion outbox;
    outbox.clientMsgId = u"c1"_s;
    outbox.roomId = 20;
    outbox.kind = u"text"_s;
    outbox.body = u"待送"_s;
    outbox.status = u"queued"_s;
    outbox.createdAt = 1;
    await(rig.db.putPending(outbox));
    rig.serverRooms = {room(40)};
    await(rig.repo->refreshRooms());
    EXPECT_EQ(await(rig.db.roomIds()), (QSet<qint64>{20, 30, 40}));
    EXPECT_TRUE(rig.storedIds(10).isEmpty());
    EXPECT_EQ(rig.storedIds(20), QStringList{u"6"_s});
}

TEST(ChatRepositoryRoomsTest, MergingKeepsWhatTheClientKnowsBetter) {
    RepoRig rig;
    rig.serverRooms = {room(10, MirtRoomType::group, u"20"_s, u"10"_s)};
    await(rig.repo->refreshRooms());
    auto held = *rig.storedRoom(10);
    held.lastMessage = msg(u"25"_s, 10);
    held.unread = 3;
    held.mentionUnread = 2;
    await(rig.db.upsertRoom(held));
    // The server's snapshot is older: the stored last message stays, counts take the larger.
    auto older = room(10, MirtRoomType::group, u"20"_s, u"10"_s);
    older.unread = 5;
    rig.serverRooms = {older};
    await(rig.repo->refreshRooms());
    auto row = *rig.storedRoom(10);
    EXPECT_EQ(row.lastMessage->id, u"25"_s);
    EXPECT_EQ(row.unread, 5);
    EXPECT_EQ(row.mentionUnread, 2);
    // Read further than the server knows, up to the last message: both counts clear.
    row.lastReadId = u"25"_s;
    await(rig.db.upsertRoom(row));
    await(rig.repo->refreshRooms());
    row = *rig.storedRoom(10);
    EXPECT_EQ(row.lastReadId, u"25"_s);
    EXPECT_EQ(row.unread, 0);
    EXPECT_EQ(row.mentionUnread, 0);
}

TEST(ChatRepositoryPageTest, TheGapRuleDecidesWhetherTheWindowRestartsAtThePage) {
    auto range = [](int from, int to) {
        QList<MirtMessageView> out;
        for (int i = from; i <= to; ++i) out.append(msg(QString::number(i), 10));
        return out;
    };
    struct Case {
        const char* name;
        QList<MirtMessageView> stored;
        std::optional<QString> staleMark;
        QList<MirtMessageView> page;
        bool hasMore;
        QStringList expected;
        std::optional<QString> hasOlder;
        bool markKept;
    };
    const QList<Case> cases = {
        {"page above the window, more between", range(1, 5), {}, range(51, 100), true,
         idsOf(range(51, 100)), u"1"_s, false},
        {"page above the window, nothing between", range(1, 5), {}, range(51, 100), false,
         idsOf(range(1, 5)) + idsOf(range(51, 100)), {}, false},
        {"page overlaps the window", range(1, 60), {}, range(51, 100), true, idsOf(range(1, 100)), {}, false},
        {"empty page with more keeps the mark", range(1, 5), u"5"_s, {}, true, idsOf(range(1, 5)), {}, true},
        {"no stored messages", {}, {}, range(51, 100), true, idsOf(range(51, 100)), u"1"_s, false},
        {"no stored messages, all of them", {}, {}, range(1, 3), false, idsOf(range(1, 3)), u"0"_s, false},
        {"stale mark below a stored page", range(1, 60), u"40"_s, range(51, 100), true,
         idsOf(range(51, 100)), u"1"_s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RepoRig rig;
        rig.serverRooms = {room(10)};
        await(rig.repo->refreshRooms());
        if (!c.stored.isEmpty()) await(rig.db.upsertMessages(c.stored, 1));
        if (c.staleMark) await(rig.db.setSync(MirtSyncKeys::staleAfter(10), *c.staleMark));
        rig.servePage(10, c.page, c.hasMore);
        EXPECT_TRUE(await(rig.repo->syncRoomLatest(10)));
        EXPECT_EQ(rig.storedIds(10), c.expected);
        EXPECT_EQ(await(rig.db.getSync(MirtSyncKeys::hasOlder(10))), c.hasOlder);
        EXPECT_EQ(await(rig.db.getSync(MirtSyncKeys::staleAfter(10))).has_value(), c.markKept);
        if (!c.page.isEmpty()) {
            EXPECT_EQ(rig.storedRoom(10)->lastMessage->id, c.page.last().id);
        }
    }
}

TEST(ChatRepositoryPageTest, AFailedPageReportsAndWritesNothing) {
    RepoRig rig;
    rig.http.enqueue("GET", u"/api/mirt/rooms/10/messages"_s, TestReply::error(500, u"壞了"_s));
    EXPECT_FALSE(await(rig.repo->syncRoomLatest(10)));
    EXPECT_EQ(rig.reported, QStringList{u"同步聊天室 10 訊息失敗"_s});
    EXPECT_TRUE(rig.storedIds(10).isEmpty());
}

TEST(ChatRepositoryLifetimeTest, EventsQueuedBeforeDisposeFailQuietly) {
    RepoRig rig;
    rig.serverRooms = {room(10)};
    rig.connect();
    rig.push({ready(), backlog({})});
    int applied = 0;
    const auto sub = rig.repo->events().listen([&](const MirtServerMessage&) { ++applied; });
    // A typing frame after each message keeps every message a queued step of its own (live
    // messages that follow one another would be stored together).
    for (int i = 0; i < 200; ++i) {
        rig.ws.sendToAll(live(msg(QString::number(100 + i), 10)));
        rig.ws.sendToAll(frame(MirtWsTypingEvent{10, 2, u"Ben"_s}));
    }
    // Dispose as soon as the frames start arriving: the rest were queued and never run.
    ASSERT_TRUE(waitUntil([&] { return applied > 0 || !rig.storedIds(10).isEmpty(); }));
    await(rig.repo->dispose());
    EXPECT_TRUE(rig.eventsDone);
    EXPECT_EQ(rig.socket->state(), MirtConnState::offline);
    EXPECT_LT(rig.storedIds(10).size(), 200);
    // After disposal every serial action fails with MirtChatDisposed.
    EXPECT_THROW(await(rig.repo->applyOwnMessage(msg(u"999"_s, 10, 1))), MirtChatDisposed);
    // Counted after that later serial action: the steps queued before it have had their turn.
    EXPECT_TRUE(rig.reported.isEmpty()) << rig.reported.join(u", "_s).toStdString();
    // A second dispose and a late start do nothing.
    await(rig.repo->dispose());
    await(rig.repo->start());
    EXPECT_EQ(rig.socket->state(), MirtConnState::offline);
}

TEST(ChatRepositoryLifetimeTest, DisposalMidRequestAbortsItAndLeavesNothingRunning) {
    RepoRig rig;
    rig.http.enqueue("GET", u"/api/mirt/rooms"_s, heldReply(TestReply::data(QJsonArray{})));
    rig.http.enqueue("GET", u"/api/mirt/rooms/10/messages"_s, heldReply(TestReply::data(QJsonObject{})));
    auto refresh = mirtCapture(rig.repo->refreshRooms());
    auto page = rig.repo->syncRoomLatest(10);
    ASSERT_TRUE(waitUntil([&] {
        return rig.http.heldCount(u"/api/mirt/rooms"_s) == 1 &&
               rig.http.heldCount(u"/api/mirt/rooms/10/messages"_s) == 1;
    }));
    await(rig.repo->dispose());
    ASSERT_TRUE(waitUntil([&] {
        return rig.http.abandonedCount(u"/api/mirt/rooms"_s) == 1 &&
               rig.http.abandonedCount(u"/api/mirt/rooms/10/messages"_s) == 1;
    }));
    EXPECT_FALSE(await(std::move(page)));
    await(std::move(refresh));
    drainEvents();
    EXPECT_TRUE(rig.reported.isEmpty()) << rig.reported.join(u", "_s).toStdString();
    EXPECT_TRUE(await(rig.db.roomIds()).isEmpty());
}

TEST(ChatRepositoryLifetimeTest, FocusFollowsOpenAndCloseAndARemovedRoom) {
    RepoRig rig;
    rig.serverRooms = {room(10), room(20)};
    rig.servePage(10, {}, false);
    rig.servePage(20, {}, false);
    rig.serveDetail(room(10));
    rig.serveDetail(room(20));
    rig.connect();
    rig.push({ready(), backlog({})});
    await(rig.repo->openRoom(10));
    await(rig.repo->openRoom(20));
    rig.repo->closeRoom(10);
    EXPECT_EQ(rig.socket->focusedRoom(), 20);
    rig.push({frame(MirtWsRoom{std::nullopt, 20, true})});
    EXPECT_EQ(rig.socket->focusedRoom(), std::nullopt);
    EXPECT_FALSE(rig.storedRoom(20));
    EXPECT_TRUE(waitUntil([&] { return rig.ws.received().last() == uR"({"type":"focus","roomId":null})"_s; }))
        << rig.ws.received().last().toStdString();
}

TEST(ChatRepositoryLifetimeTest, ServerTimeComesFromReadyAndPong) {
    RepoRig rig;
    rig.serverRooms = {room(10)};
    rig.connect();
    EXPECT_EQ(rig.repo->serverNow(), rig.clock.now());
    rig.push({ready()});
    EXPECT_EQ(rig.repo->serverNow().toMSecsSinceEpoch() - rig.clock.now().toMSecsSinceEpoch(), 5000);
    const auto clockFn = rig.repo->serverClock();
    rig.push({frame(MirtWsPong{u"not a time"_s}), frame(MirtWsPong{u"2026-01-01T00:01:00.000Z"_s})});
    EXPECT_EQ(clockFn().toMSecsSinceEpoch() - rig.clock.now().toMSecsSinceEpoch(), 60000);
}

}  // namespace
}  // namespace chat_repo_test
