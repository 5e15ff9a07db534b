// The repository's watched conversation: stored messages and outbox rows as one list that follows
// both, built synchronously per change, stopped by cancelling and ended at disposal.
#include "chat_repository_rig.h"

#include "features/chat/models/mirt_inline_emoji.h"

namespace chat_repo_test {
namespace {

// Sharing clientMsgId with an outbox row is what pairs the two: once this message is stored, the
// row with the same id counts as delivered and leaves the list.
MirtMessageView watchOwn(const QString& id, const QString& clientId) {
    auto m = msg(id, 10, 1);
    m.clientMsgId = clientId;
    return m;
}

// Keys tell the two sources apart within one list: a stored message gives its plain id, such as
// "10", while an outbox row gives "local:" plus its client id.
QStringList keysOf(const QList<ChatMessage>& items) {
    QStringList keys;
    for (const auto& i : items) keys.append(i.key());
    return keys;
}

// Every list the watch gives, and how it ended.
struct WatchLog {
    QList<QList<ChatMessage>> lists;
    int errors = 0;
    bool done = false;
    Subscription sub;

    // The callbacks capture this, so a log must stay at the same address for as long as its stream
    // can still deliver to it.
    void listen(const Stream<QList<ChatMessage>>& stream) {
        sub = stream.listen([this](const QList<ChatMessage>& l) { lists.append(l); },
                            [this](std::exception_ptr) { ++errors; }, [this] { done = true; });
    }
    // Gives an empty list while nothing has arrived, because last() needs a non-empty QList. That
    // lets waitUntil poll it from the start.
    QStringList lastKeys() const { return lists.isEmpty() ? QStringList{} : keysOf(lists.last()); }
};

TEST(ChatRepositoryWatchTest, StoredMessagesByIdThenUnsentItemsAndADeliveredRowLeavesAtOnce) {
    RepoRig rig;
    // The ids are picked so that text order and number order differ: as strings "10" sorts before
    // "9", so the expected 9, 10 proves ordering by value. Message 7 lies in room 11 and must not
    // show up.
    await(rig.db.upsertMessages({msg(u"10"_s, 10), msg(u"9"_s, 10), msg(u"7"_s, 11)}, 1));
    // Older than the newest stored message, still listed after it.
    await(rig.db.putPending(outboxRow(u"b"_s, 2000)));
    // Written after b but with the earlier time, so the expected a, b can come from the creation
    // time and not from the order of insertion.
    await(rig.db.putPending(outboxRow(u"a"_s, 1000)));

    WatchLog log;
    log.listen(rig.repo->watchMessages(10, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return !log.lists.isEmpty(); }));
    EXPECT_EQ(log.lastKeys(), (QStringList{u"9"_s, u"10"_s, u"local:a"_s, u"local:b"_s}));
    EXPECT_EQ(log.lists.last().at(2).message.senderId, 1);
    // The row's time of 1000 ms since the epoch comes out as ISO text in UTC, one second past
    // midnight.
    EXPECT_EQ(log.lists.last().at(2).message.createdAt, u"1970-01-01T00:00:01.000Z"_s);

    // The message that row "a" became is stored: the row leaves in that same list, never both.
    await(rig.db.upsertMessages({watchOwn(u"11"_s, u"a"_s)}, 1));
    ASSERT_TRUE(waitUntil([&] { return log.lastKeys().contains(u"11"_s); }));
    EXPECT_EQ(log.lastKeys(), (QStringList{u"9"_s, u"10"_s, u"11"_s, u"local:b"_s}));
    // Looks through each list received so far, not just the last: a short moment with both the
    // message and its row would be gone again by the time the final list is read.
    for (const auto& list : log.lists) {
        const auto keys = keysOf(list);
        EXPECT_FALSE(keys.contains(u"11"_s) && keys.contains(u"local:a"_s)) << keys.join(u","_s).toStdString();
    }
    // A row left behind for a stored message (its deletion not yet written) stays hidden.
    await(rig.db.putPending(outboxRow(u"a"_s, 1000)));
    // Row c doubles as a marker. It is written after the leftover row a, so once local:c is
    // listed, the absence of local:a is a result and not just a change that has yet to arrive.
    await(rig.db.putPending(outboxRow(u"c"_s, 3000)));
    ASSERT_TRUE(waitUntil([&] { return log.lastKeys().contains(u"local:c"_s); }));
    EXPECT_EQ(log.lastKeys(), (QStringList{u"9"_s, u"10"_s, u"11"_s, u"local:b"_s, u"local:c"_s}));

    // A floor keeps the older stored messages out.
    WatchLog floored;
    // The floor is inclusive: with "10" message 10 stays and 9 goes. It applies to stored messages
    // alone, so the unsent rows are listed as before.
    floored.listen(rig.repo->watchMessages(10, u"10"_s));
    ASSERT_TRUE(waitUntil([&] { return !floored.lists.isEmpty(); }));
    EXPECT_EQ(floored.lastKeys(), (QStringList{u"10"_s, u"11"_s, u"local:b"_s, u"local:c"_s}));
    EXPECT_EQ(log.errors + floored.errors, 0);
}

TEST(ChatRepositoryWatchTest, OutboxRowsBecomeItemsWithTheirStatusAndReadableParts) {
    RepoRig rig;
    struct Case {
        QString id;
        QString status;
        ChatSendStatus expected;
    };
    // Just the exact texts "sending" and "failed" map to their own status. Anything else,
    // including the unknown "paused" and the differently cased "Sending", falls back to queued.
    const QList<Case> statuses = {{u"s1"_s, u"sending"_s, ChatSendStatus::sending},
                                  {u"s2"_s, u"failed"_s, ChatSendStatus::failed},
                                  {u"s3"_s, u"queued"_s, ChatSendStatus::queued},
                                  {u"s4"_s, u"paused"_s, ChatSendStatus::queued},
                                  {u"s5"_s, u"Sending"_s, ChatSendStatus::queued}};
    qint64 at = 1000;
    for (const auto& c : statuses) await(rig.db.putPending(outboxRow(c.id, at++, c.status)));

    auto emojiRow = outboxRow(u"emoji"_s, at++);
    emojiRow.body = u"hi [表情]"_s;
    // Offset 3 is the position of the opening bracket in "hi [表情]", after "h", "i" and the space.
    // The same number must come back as "start" in the meta below.
    emojiRow.emojis = MirtPendingInlineEmoji::encodeList({{3, MirtPendingSticker{u"st1"_s, u"p1"_s, 0, 0}}});
    await(rig.db.putPending(emojiRow));

    auto stickerRow = outboxRow(u"sticker"_s, at++);
    stickerRow.kind = u"sticker"_s;
    stickerRow.body = QString();
    stickerRow.sticker = u"{\"id\":\"st2\",\"packId\":\"p2\",\"width\":64,\"height\":64}"_s;
    await(rig.db.putPending(stickerRow));

    ChatLocalAttachment first{u"/tmp/a.png"_s, u"a.png"_s, u"image/png"_s, 10, {}, {}};
    ChatLocalAttachment second{u"/tmp/b.png"_s, u"b.png"_s, u"image/png"_s, 20, {}, {}};
    // Only the second attachment carries an uploaded reference, so both are listed as local
    // attachments but just this one can appear among the message's files.
    second.uploaded = MirtFileRef{};
    second.uploaded->id = u"f2"_s;
    second.uploaded->name = u"b.png"_s;
    auto filesRow = outboxRow(u"files"_s, at++);
    filesRow.kind = u"image"_s;
    // The bare number 42 is valid JSON but not an attachment object, which makes it the entry that
    // has to be skipped without losing its two neighbours.
    filesRow.attachments = QString::fromUtf8(
        QJsonDocument(QJsonArray{first.toJson().toJsonObject(), second.toJson().toJsonObject(), 42})
            .toJson(QJsonDocument::Compact));
    await(rig.db.putPending(filesRow));

    auto pollRow = outboxRow(u"poll"_s, at++);
    pollRow.kind = u"poll"_s;
    pollRow.poll = u"{\"question\":\"Lunch?\",\"options\":[\"A\",\"B\"]}"_s;
    await(rig.db.putPending(pollRow));
    auto brokenPoll = outboxRow(u"poll-broken"_s, at++);
    brokenPoll.kind = u"poll"_s;
    // Cut off in the middle of the object, so parsing fails. The row must still be listed with its
    // kind, only without a poll.
    brokenPoll.poll = u"{\"question\":"_s;
    await(rig.db.putPending(brokenPoll));
    auto oddKind = outboxRow(u"odd"_s, at++);
    oddKind.kind = u"hologram"_s;
    await(rig.db.putPending(oddKind));

    WatchLog log;
    log.listen(rig.repo->watchMessages(10, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return !log.lists.isEmpty(); }));
    QHash<QString, ChatMessage> byId;
    // Dereferencing clientMsgId relies on every item here coming from an outbox row; a stored
    // message without one would break this. Two items with the same id would collapse and fail the
    // size check, which expects 5 status rows plus 6 special ones.
    for (const auto& item : log.lists.last()) byId.insert(*item.message.clientMsgId, item);
    ASSERT_EQ(byId.size(), statuses.size() + 6);

    for (const auto& c : statuses) EXPECT_EQ(byId[c.id].status, c.expected) << c.status.toStdString();

    const auto emoji = byId[u"emoji"_s].message;
    ASSERT_TRUE(emoji.meta.has_value());
    EXPECT_FALSE(emoji.meta->contains(u"sticker"_s));
    const auto emojis = emoji.meta->value(u"emojis"_s).toArray();
    ASSERT_EQ(emojis.size(), 1);
    EXPECT_EQ(emojis.at(0).toObject().value(u"id"_s).toString(), u"st1"_s);
    EXPECT_EQ(emojis.at(0).toObject().value(u"start"_s).toInt(), 3);

    const auto sticker = byId[u"sticker"_s].message;
    EXPECT_EQ(sticker.kind, MirtMessageKind::sticker);
    ASSERT_TRUE(sticker.meta.has_value());
    // Comparing the whole key list also proves that no "emojis" entry is added for a sticker, the
    // counterpart of the check on the emoji row.
    EXPECT_EQ(sticker.meta->keys(), QStringList{u"sticker"_s});
    EXPECT_FALSE(byId[u"s1"_s].message.meta.has_value()) << "a plain text row has no meta";

    const auto files = byId[u"files"_s];
    EXPECT_EQ(files.attachments.size(), 2) << "the unreadable entry is left out";
    ASSERT_EQ(files.message.files.size(), 1);
    EXPECT_EQ(files.message.files.at(0).id, u"f2"_s);

    const auto poll = byId[u"poll"_s].message;
    ASSERT_TRUE(poll.poll.has_value());
    EXPECT_EQ(poll.poll->question, u"Lunch?"_s);
    EXPECT_FALSE(byId[u"poll-broken"_s].message.poll.has_value());
    EXPECT_EQ(byId[u"poll-broken"_s].message.kind, MirtMessageKind::poll);
    // An unknown kind is shown as text, so the row stays visible in the conversation.
    EXPECT_EQ(byId[u"odd"_s].message.kind, MirtMessageKind::text);
}

// Flattens reactions to text that keeps the order of both emojis and users: 👍 from user 2 and then
// user 1 reads "👍:2+1".
QStringList reactionsOf(const ChatMessage& item) {
    QStringList out;
    for (const auto& r : item.message.reactions) {
        QStringList users;
        for (auto u : r.userIds) users.append(QString::number(u));
        out.append(r.emoji + u":"_s + users.join(u"+"_s));
    }
    return out;
}

TEST(ChatRepositoryWatchTest, ReactionWishesShowOverStoredMessagesUntilDropped) {
    RepoRig rig;
    auto shown = msg(u"5"_s, 10);
    shown.reactions = {{u"👍"_s, {2}}, {u"❤"_s, {1}}, {u"🎉"_s, {1}}};
    auto full = msg(u"6"_s, 10);
    // Fills message 6 with 20 different emojis, the most the list accepts, so that one more kind
    // can be tried against the limit.
    for (int i = 0; i < 20; ++i) full.reactions.append({u"e%1"_s.arg(i), {2}});
    auto recalled = msg(u"7"_s, 10);
    recalled.recalledAt = u"2026-01-01T00:00:01.000Z"_s;
    await(rig.db.upsertMessages({shown, full, recalled}, 1));

    WatchLog log;
    log.listen(rig.repo->watchMessages(10, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return !log.lists.isEmpty(); }));

    // From here to the count check nothing waits: a wish has to reach the listener before the call
    // that puts it returns.
    const auto lists = log.lists.size();
    rig.repo->putReactionWish(10, u"5"_s, u"👍"_s, true);
    rig.repo->putReactionWish(10, u"5"_s, u"❤"_s, false);  // the last user of ❤
    rig.repo->putReactionWish(10, u"5"_s, u"🎉"_s, true);  // already shown
    rig.repo->putReactionWish(10, u"6"_s, u"new"_s, true);  // a 21st kind
    rig.repo->putReactionWish(10, u"7"_s, u"👍"_s, true);
    rig.repo->putReactionWish(11, u"9"_s, u"👍"_s, true);  // another room's wish
    // Five of the six wishes are for room 10. Those that change nothing visible, such as the
    // repeated 🎉, still give a list, while the one for room 11 gives none.
    EXPECT_EQ(log.lists.size(), lists + 5) << "each wish of the room rebuilds the list at once";

    auto items = log.lists.last();
    ASSERT_EQ(items.size(), 3);
    // User 1 is appended after user 2 on 👍, ❤ disappears with its last user, and 🎉 does not list
    // user 1 twice.
    EXPECT_EQ(reactionsOf(items[0]), (QStringList{u"👍:2+1"_s, u"🎉:1"_s}));
    EXPECT_EQ(items[1].message.reactions.size(), 20);
    EXPECT_TRUE(items[2].message.reactions.isEmpty()) << "a recalled message ignores its wishes";
    // A wish is only laid over the stored copy, so the version of the reactions stays that of the
    // stored message.
    EXPECT_EQ(items[0].message.reactVer, shown.reactVer);

    // A later wish for the same emoji replaces the earlier one; a dropped wish shows the stored copy.
    rig.repo->putReactionWish(10, u"5"_s, u"👍"_s, false);
    EXPECT_EQ(reactionsOf(log.lists.last()[0]), (QStringList{u"👍:2"_s, u"🎉:1"_s}));
    rig.repo->dropReactionWish(10, u"5"_s, u"👍"_s);
    rig.repo->dropReactionWish(10, u"5"_s, u"❤"_s);
    // With both wishes dropped ❤ returns to its stored place between the other two, which shows
    // that the stored message was never altered.
    EXPECT_EQ(reactionsOf(log.lists.last()[0]), (QStringList{u"👍:2"_s, u"❤:1"_s, u"🎉:1"_s}));
}

TEST(ChatRepositoryWatchTest, WatchedPinsGiveTheCacheOnListenThenEachChangeOfTheRoom) {
    RepoRig rig;
    QList<QStringList> pins;
    bool done = false;
    const auto sub = rig.repo->watchPins(10).listen(
        [&](const QList<MirtMessageView>& list) { pins.append(idsOf(list)); }, {}, [&] { done = true; });
    ASSERT_EQ(pins, (QList<QStringList>{{}})) << "an empty list at once without a cached one";

    MirtRoomDetailRes other;
    other.room = room(11);
    other.pins = {msg(u"8"_s, 11)};
    rig.http.on("GET", u"/api/mirt/rooms/11"_s, [other](const TestRequest&) {
        return TestReply::data(other.toJson().toJsonObject());
    });
    MirtRoomDetailRes detail;
    detail.room = room(10);
    detail.pins = {msg(u"3"_s, 10), msg(u"5"_s, 10)};
    rig.http.on("GET", u"/api/mirt/rooms/10"_s, [detail](const TestRequest&) {
        return TestReply::data(detail.toJson().toJsonObject());
    });
    // Room 11 is loaded first, so a list wrongly given for it would arrive ahead of room 10's and
    // spoil the expected sequence.
    await(rig.repo->roomDetail(11));
    await(rig.repo->roomDetail(10));
    ASSERT_TRUE(waitUntil([&] { return pins.size() == 2; }));
    // Runs what is still queued, so a surplus list would be recorded before the comparison and not
    // slip in after it.
    drainEvents();
    EXPECT_EQ(pins, (QList<QStringList>{{}, {u"3"_s, u"5"_s}})) << "another room's change gives nothing";

    QList<QStringList> latePins;
    const auto lateSub = rig.repo->watchPins(10).listen(
        [&](const QList<MirtMessageView>& list) { latePins.append(idsOf(list)); });
    // Checked without any waiting: a later listener gets the cached pins during listen itself,
    // with no new change of the room.
    EXPECT_EQ(latePins, (QList<QStringList>{{u"3"_s, u"5"_s}}));

    await(rig.repo->dispose());
    EXPECT_TRUE(done);
}

TEST(ChatRepositoryWatchTest, CancellingStopsTheWatchAndDisposalEndsIt) {
    RepoRig rig;
    await(rig.db.upsertMessages({msg(u"1"_s, 10)}, 1));
    WatchLog cancelled;
    cancelled.listen(rig.repo->watchMessages(10, std::nullopt));
    // The second watch is the witness. When it has received the new row, the change has gone
    // through the repository, and the silence of the cancelled watch means something.
    WatchLog kept;
    kept.listen(rig.repo->watchMessages(10, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return !cancelled.lists.isEmpty() && !kept.lists.isEmpty(); }));

    cancelled.sub.cancel();
    const auto seen = cancelled.lists.size();
    await(rig.db.putPending(outboxRow(u"c1"_s, 1000)));
    ASSERT_TRUE(waitUntil([&] { return kept.lastKeys().contains(u"local:c1"_s); }));
    drainEvents();
    EXPECT_EQ(cancelled.lists.size(), seen);
    // Cancelling is not an end of the stream: the done callback belongs to disposal and must not
    // run here.
    EXPECT_FALSE(cancelled.done);

    await(rig.repo->dispose());
    EXPECT_TRUE(kept.done);
    const auto before = kept.lists.size();
    // The database outlives the disposed repository, so it can still take a write that a watch
    // left running would react to.
    await(rig.db.putPending(outboxRow(u"c2"_s, 2000)));
    // A later statement, behind which a run of the ended watch would have come back.
    EXPECT_TRUE(await(rig.db.pendingById(u"c2"_s)).has_value());
    drainEvents();
    EXPECT_EQ(kept.lists.size(), before);

    WatchLog late;
    late.listen(rig.repo->watchMessages(10, std::nullopt));
    EXPECT_TRUE(late.done) << "a watch asked for after disposal is already over";
}

}  // namespace
}  // namespace chat_repo_test
