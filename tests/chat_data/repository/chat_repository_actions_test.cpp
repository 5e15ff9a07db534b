// Read marks (local first, then the socket or REST), typing, and the user's message, poll, pin
// and nudge actions: their checks before any request and how their answers are applied.
#include "chat_repository_rig.h"

namespace chat_repo_test {
namespace {

// Used both to answer the reports and to find them among the requests, so the two can't drift
// apart.
const QString kReadPath = u"/api/mirt/rooms/10/read"_s;

// Room 10 as stored: its read mark, last message and counts, with the given messages.
void seedRoom(RepoRig& rig, const QString& lastReadId, std::optional<QString> lastId, int unread,
              int mentionUnread, const QStringList& storedIds) {
    // The room's last message is set apart from the stored ones, so a test can name a last message
    // that the database doesn't hold, such as last 7 with only 4 and 5 stored.
    auto row = room(10, MirtRoomType::group, std::move(lastId), lastReadId);
    row.unread = unread;
    row.mentionUnread = mentionUnread;
    await(rig.db.upsertRoom(row));
    QList<MirtMessageView> messages;
    for (const auto& id : storedIds) messages.append(msg(id, 10));
    await(rig.db.upsertMessages(messages, 1));
}

// Answers every read report with the mark it was sent.
void echoReads(RepoRig& rig) {
    // Stays in place for the whole test. Since the answer equals what was sent, it moves the mark
    // no further than the client did itself.
    rig.http.on("POST", kReadPath, [](const TestRequest& r) {
        return TestReply::data(QJsonObject{{u"lastReadId"_s, r.json()[u"lastReadId"_s]}});
    });
}

// Marks in the order they were sent over REST. An empty list means that no report was made, which
// several cases rely on.
QStringList reportedMarks(const RepoRig& rig) {
    QStringList marks;
    for (const auto& r : rig.http.requestsTo(kReadPath)) marks.append(r.json()[u"lastReadId"_s].toString());
    return marks;
}

// Matches the raw text, so it depends on the frame being encoded without a space after the colon.
// Whole frames are returned so that they can be compared exactly.
QStringList readFrames(const RepoRig& rig) {
    QStringList frames;
    for (const auto& text : rig.ws.received()) {
        if (text.contains(u"\"type\":\"read\""_s)) frames.append(text);
    }
    return frames;
}

// Mark and counts are compared as one value, since a wrong step can move the mark correctly and
// still clear the counts too early.
struct StoredMark {
    QString lastReadId;
    qint64 unread = 0;
    qint64 mentionUnread = 0;
    bool operator==(const StoredMark&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// StoredMark.
void PrintTo(const StoredMark& m, std::ostream* os) {
    *os << m.lastReadId.toStdString() << " unread " << m.unread << " mentions " << m.mentionUnread;
}
// A missing room gives the mark "none", which fails the comparison readably instead of reading an
// empty optional.
StoredMark storedMark(RepoRig& rig) {
    const auto row = rig.storedRoom(10);
    return row ? StoredMark{row->lastReadId, row->unread, row->mentionUnread} : StoredMark{u"none"_s};
}

// Before the socket is connected the report goes over REST.
TEST(ChatRepositoryReadTest, TheRoomIsMarkedLocallyAndOnlyNewReadsAreReported) {
    struct Case {
        const char* what;
        QString lastReadId;
        std::optional<QString> lastId;
        QStringList stored;
        StoredMark expected;
        QStringList reported;
    };
    // The mark moves to the newest stored message if that is above the old mark, and only then is
    // a report sent. The counts, seeded as 2 and 1, are cleared only when the mark reaches the
    // room's last message: with last 7 and stored 4 and 5, the mark becomes 5 and the counts stay.
    const Case cases[] = {
        {"the newest stored message is read already", u"5"_s, u"5"_s, {u"4"_s, u"5"_s}, {u"5"_s, 2, 1}, {}},
        {"no message is stored", u"3"_s, u"5"_s, {}, {u"3"_s, 2, 1}, {}},
        {"the last message is reached", u"3"_s, u"5"_s, {u"4"_s, u"5"_s}, {u"5"_s, 0, 0}, {u"5"_s}},
        {"newer messages exist on the server", u"3"_s, u"7"_s, {u"4"_s, u"5"_s}, {u"5"_s, 2, 1}, {u"5"_s}},
        {"a room without a last message", u"3"_s, std::nullopt, {u"4"_s}, {u"4"_s, 0, 0}, {u"4"_s}},
        {"a malformed mark counts lowest", u"x"_s, u"5"_s, {u"5"_s}, {u"5"_s, 0, 0}, {u"5"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig per case keeps requests and stored rows from carrying over into the next one.
        RepoRig rig;
        echoReads(rig);
        seedRoom(rig, c.lastReadId, c.lastId, 2, 1, c.stored);
        await(rig.repo->markRead(10));
        EXPECT_EQ(storedMark(rig), c.expected);
        EXPECT_EQ(reportedMarks(rig), c.reported);
        EXPECT_TRUE(rig.reported.isEmpty()) << rig.reported.join(u", "_s).toStdString();
    }
}

// The answer to a report can move the mark beyond what was sent. Here 5 is reported and 7 comes
// back; 7 is the room's last message, so the counts of 4 and 1 drop to 0.
TEST(ChatRepositoryReadTest, TheServersMarkIsAppliedAndAFailedReportOnlyReported) {
    RepoRig rig;
    seedRoom(rig, u"3"_s, u"7"_s, 4, 1, {u"4"_s, u"5"_s});
    // Read up to 7 elsewhere meanwhile: the server's answer wins and clears the counts.
    rig.http.enqueue("POST", kReadPath, TestReply::data(QJsonObject{{u"lastReadId"_s, u"7"_s}}));
    await(rig.repo->markRead(10));
    EXPECT_EQ(reportedMarks(rig), QStringList{u"5"_s});
    EXPECT_EQ(storedMark(rig), (StoredMark{u"7"_s, 0, 0}));

    // Without a message above the mark of 7, the next call would have nothing new to report and
    // would never meet the failing answer.
    await(rig.db.upsertMessages({msg(u"8"_s, 10)}, 1));
    rig.http.enqueue("POST", kReadPath, TestReply::error(500, u"壞了"_s));
    // The caller doesn't see the failure. It goes to the error reports, and the mark that was
    // already written locally is not rolled back.
    EXPECT_NO_THROW(await(rig.repo->markRead(10)));
    EXPECT_EQ(rig.reported, QStringList{u"已讀上報失敗"_s});
    EXPECT_EQ(storedMark(rig).lastReadId, u"8"_s) << "the local mark stays";
}

// The same call picks its transport by the state of the socket. The REST list and the frame list
// are both checked, so a report sent twice would show.
TEST(ChatRepositoryReadTest, WhileConnectingRestIsUsedAndOnceConnectedTheSocket) {
    RepoRig rig;
    echoReads(rig);
    rig.serverRooms = {room(10, MirtRoomType::group, u"5"_s, u"3"_s)};
    seedRoom(rig, u"3"_s, u"5"_s, 2, 0, {u"4"_s, u"5"_s});
    rig.connect();  // hello sent, no ready yet
    ASSERT_EQ(rig.socket->state(), MirtConnState::connecting);
    await(rig.repo->markRead(10));
    EXPECT_EQ(reportedMarks(rig), QStringList{u"5"_s});
    EXPECT_EQ(storedMark(rig).lastReadId, u"5"_s);

    // The ready frame ends the connecting state, and the live message 6 puts something above mark
    // 5 for the next call to report.
    rig.push({ready(), backlog({}), live(msg(u"6"_s, 10))});
    await(rig.repo->markRead(10));
    // The frame reaches the test's socket server some time after the call returns, so it has to be
    // waited for.
    ASSERT_TRUE(waitUntil([&] { return !readFrames(rig).isEmpty(); }));
    EXPECT_EQ(readFrames(rig), QStringList{QString::fromUtf8(MirtClientMessage(MirtWsRead{10, u"6"_s}).encode())});
    EXPECT_EQ(reportedMarks(rig), QStringList{u"5"_s}) << "no REST report once connected";
    EXPECT_EQ(storedMark(rig), (StoredMark{u"6"_s, 0, 0}));

    // Typing goes out at most once per 3 s per room.
    rig.repo->typing(10);
    // Falls into the window opened by the call before it and is dropped. Room 11 has a window of
    // its own, so three calls give two frames.
    rig.repo->typing(10);
    rig.repo->typing(11);
    // Parses each frame and gives the room ids in order of arrival, so a repeated 10 would show up
    // in the comparison.
    const auto typingFrames = [&] {
        QStringList rooms;
        for (const auto& text : rig.ws.received()) {
            const auto o = QJsonDocument::fromJson(text.toUtf8()).object();
            if (o.value(u"type"_s) == u"typing"_s) rooms.append(QString::number(o.value(u"roomId"_s).toInteger()));
        }
        return rooms;
    };
    ASSERT_TRUE(waitUntil([&] { return typingFrames().size() == 2; }));
    EXPECT_EQ(typingFrames(), (QStringList{u"10"_s, u"11"_s}));
}

// ---- message actions ----

template <class T>
QString rejection(QCoro::Task<T> task) {
    // Turns only a local refusal into text. Other exceptions, such as an error answered by the
    // server, pass through and fail the test.
    try {
        await(std::move(task));
    } catch (const ChatSendRejected& e) {
        return e.message();
    }
    return u"(accepted)"_s;
}

// Each refusal has to come from the repository itself, which the empty request list after the loop
// proves. The second half then sends values exactly at the limits, to show that the checks don't
// refuse too much.
TEST(ChatRepositoryActionsTest, EditAndPollOptionRefusalsComeBeforeAnyRequest) {
    RepoRig rig;
    const QString face = u"😀"_s;  // one code point, two UTF-16 units
    const QString placeholder = u"[表情]"_s;
    struct Case {
        const char* what;
        // Wrapped in a function so that the call is made in the loop, not while the table is being
        // built.
        std::function<QCoro::Task<MirtMessageView>()> call;
        QString text;
    };
    // An inline emoji's position has to point at the placeholder text. Position 0 of "hi there"
    // doesn't, and in the next case the first emoji fits but the second claims the same place.
    const Case cases[] = {
        {"a blank edit", [&] { return rig.repo->edit(u"5"_s, u" \n\t"_s); }, u"訊息內容不可為空"_s},
        {"an edit over 20000 code points", [&] { return rig.repo->edit(u"5"_s, face.repeated(20001)); },
         u"訊息不可超過 20000 字"_s},
        {"an emoji without its placeholder",
         [&] { return rig.repo->edit(u"5"_s, u"hi there"_s, {MirtInlineEmojiInput{0, u"7"_s}}); },
         u"表情貼位置與文字不符"_s},
        {"two emojis at one place",
         [&] {
             return rig.repo->edit(u"5"_s, placeholder + u"!"_s,
                                   {MirtInlineEmojiInput{0, u"7"_s}, MirtInlineEmojiInput{0, u"8"_s}});
         },
         u"表情貼位置重疊"_s},
        {"a blank option", [&] { return rig.repo->addPollOption(u"5"_s, u"   "_s); }, u"請輸入選項內容"_s},
        {"an option over 100 code points",
         [&] { return rig.repo->addPollOption(u"5"_s, u" "_s + face.repeated(101) + u" "_s); },
         u"選項不可超過 100 字"_s},
    };
    for (const auto& c : cases) EXPECT_EQ(rejection(c.call()), c.text) << c.what;
    EXPECT_TRUE(rig.http.requests().isEmpty());

    // At the limits the requests go out: the edit as typed, the option trimmed.
    const auto answer = [](const TestRequest&) {
        return TestReply::data(QJsonObject{{u"message"_s, msg(u"5"_s, 10).toJson().toJsonObject()}});
    };
    rig.http.on("PATCH", u"/api/mirt/messages/5"_s, answer);
    rig.http.on("POST", u"/api/mirt/messages/5/poll/options"_s, answer);
    // A space and 19999 faces make exactly 20000 code points but 39999 UTF-16 units, so a check
    // that counted units would refuse it. The leading space counts towards the limit and is sent.
    await(rig.repo->edit(u"5"_s, u" "_s + face.repeated(19999)));
    // Typed as 103 code points, 100 after trimming: the limit applies to the trimmed label, not to
    // what was typed.
    await(rig.repo->addPollOption(u"5"_s, u"  "_s + face.repeated(100) + u"\n"_s));
    ASSERT_EQ(rig.http.requests().size(), 2);
    EXPECT_EQ(rig.http.requests()[0].json()[u"text"_s].toString(), u" "_s + face.repeated(19999));
    EXPECT_EQ(rig.http.requests()[1].json()[u"label"_s].toString(), face.repeated(100));
}

// Each action gives the server's message back to its caller and writes it to the database. A
// refused action leaves the stored message as the last good answer made it.
TEST(ChatRepositoryActionsTest, AnswersAreStoredAndGivenAndFailuresChangeNothing) {
    RepoRig rig;
    // One message per action, so that no answer overwrites another's. Message 9 is the room's last
    // one, which lets its recall be checked on the room row too.
    seedRoom(rig, u"0"_s, u"9"_s, 0, 0, {u"5"_s, u"6"_s, u"7"_s, u"8"_s, u"9"_s});
    const auto serve = [&rig](const QByteArray& method, const QString& path, MirtMessageView answer) {
        rig.http.enqueue(method, path, TestReply::data(QJsonObject{{u"message"_s, answer.toJson().toJsonObject()}}));
    };
    // The text differs from action to action, so a row that received the wrong answer would be
    // noticed.
    const auto changed = [](const QString& id, const QString& text) {
        auto m = msg(id, 10);
        m.text = text;
        m.editedAt = u"2026-01-01T00:01:00.000Z"_s;
        return m;
    };
    auto recalled = msg(u"9"_s, 10);
    recalled.text = QString();
    recalled.recalledAt = u"2026-01-01T00:02:00.000Z"_s;

    struct Case {
        const char* what;
        QByteArray method;
        QString path;
        MirtMessageView answer;
        std::function<QCoro::Task<MirtMessageView>()> call;
    };
    const Case cases[] = {
        {"edit", "PATCH", u"/api/mirt/messages/5"_s, changed(u"5"_s, u"edited"_s),
         [&] { return rig.repo->edit(u"5"_s, u"edited"_s); }},
        {"closePoll", "POST", u"/api/mirt/messages/6/poll/close"_s, changed(u"6"_s, u"closed"_s),
         [&] { return rig.repo->closePoll(u"6"_s); }},
        {"addPollOption", "POST", u"/api/mirt/messages/7/poll/options"_s, changed(u"7"_s, u"added"_s),
         [&] { return rig.repo->addPollOption(u"7"_s, u"yes"_s); }},
        {"votePoll", "PUT", u"/api/mirt/messages/8/poll/vote"_s, changed(u"8"_s, u"voted"_s),
         [&] { return rig.repo->votePoll(u"8"_s, {u"o1"_s}); }},
        {"recall", "POST", u"/api/mirt/messages/9/recall"_s, recalled,
         [&] { return rig.repo->recall(u"9"_s); }},
    };
    // The answer is queued right before its call. The returned message is compared whole, the
    // stored one by its text and recall time.
    for (const auto& c : cases) {
        serve(c.method, c.path, c.answer);
        EXPECT_EQ(await(c.call()), c.answer) << c.what;
        const auto stored = await(rig.db.messageById(c.answer.id));
        ASSERT_TRUE(stored) << c.what;
        EXPECT_EQ(stored->text, c.answer.text) << c.what;
        EXPECT_EQ(stored->recalledAt, c.answer.recalledAt) << c.what;
    }
    // The room row's last message follows the recall.
    EXPECT_TRUE(rig.storedRoom(10)->lastMessage->recalledAt);

    // Message 5 holds "edited" from the first case, so an edit written before the server agreed
    // would show here as "again".
    rig.http.enqueue("PATCH", u"/api/mirt/messages/5"_s, TestReply::error(403, u"只能編輯自己的訊息"_s, u"mirt-not-sender"_s));
    // A refusal by the server arrives as ApiError, unlike the local checks, which throw
    // ChatSendRejected.
    EXPECT_THROW(await(rig.repo->edit(u"5"_s, u"again"_s)), ApiError);
    EXPECT_EQ(await(rig.db.messageById(u"5"_s))->text, u"edited"_s);
    // The caller has received the error, so it isn't reported a second time. A failed read mark is
    // the opposite: reported, not thrown.
    EXPECT_TRUE(rig.reported.isEmpty());
}

// The client takes the answered list as it stands instead of adding or removing one entry of its
// own.
TEST(ChatRepositoryActionsTest, PinAndUnpinReplaceTheRoomsPins) {
    RepoRig rig;
    QList<qint64> changes;
    const auto sub = rig.repo->pinsChanged().listen([&](qint64 roomId) { changes.append(roomId); });
    const auto pins = [](const QStringList& ids) {
        QList<MirtMessageView> list;
        for (const auto& id : ids) list.append(msg(id, 10));
        return TestReply::data(MirtPinsRes{list}.toJson().toJsonObject());
    };
    // The first answer holds message 3, which this client never pinned. It can only appear in the
    // room's pins if the whole list is taken from the answer.
    rig.http.enqueue("POST", u"/api/mirt/rooms/10/pins"_s, pins({u"3"_s, u"5"_s}));
    rig.http.enqueue("DELETE", u"/api/mirt/rooms/10/pins/3"_s, pins({u"5"_s}));

    EXPECT_EQ(idsOf(await(rig.repo->pin(10, u"5"_s))), (QStringList{u"3"_s, u"5"_s}));
    EXPECT_EQ(idsOf(rig.repo->pinsOf(10)), (QStringList{u"3"_s, u"5"_s}));
    // Pinning names the message in the request body, while unpinning names it in the path.
    EXPECT_EQ(rig.http.requests().last().json()[u"messageId"_s].toString(), u"5"_s);
    EXPECT_EQ(idsOf(await(rig.repo->unpin(10, u"3"_s))), QStringList{u"5"_s});
    EXPECT_EQ(idsOf(rig.repo->pinsOf(10)), QStringList{u"5"_s});
    // Changes may be delivered after the calls return, so they are waited for. One is expected per
    // action, each carrying the room's id.
    ASSERT_TRUE(waitUntil([&] { return changes.size() == 2; }));
    EXPECT_EQ(changes, (QList<qint64>{10, 10}));
}

// ---- nudges ----

TEST(ChatRepositoryActionsTest, AnAnsweredNudgeIsAppliedAndDisposalAbortsAHeldOne) {
    RepoRig rig;
    seedRoom(rig, u"0"_s, u"6"_s, 0, 0, {u"5"_s, u"6"_s});
    // Makes equal nudges for the answer and for the expectation, so they can be compared whole.
    const auto buzzOf = [](qint64 id, const QString& messageId) {
        MirtBuzzView buzz;
        buzz.id = id;
        buzz.roomId = 10;
        buzz.messageId = messageId;
        buzz.startedBy = 2;
        buzz.createdAt = u"2026-01-01T00:00:01.000Z"_s;
        buzz.targets = {MirtBuzzTarget{1, u"Ana"_s, u"2026-01-01T00:00:02.000Z"_s, MirtBuzzAckAction::ack}};
        buzz.ver = 2;
        return buzz;
    };
    const auto answer = [](const MirtBuzzView& buzz) {
        return TestReply::data(QJsonObject{{u"buzz"_s, buzz.toJson().toJsonObject()}});
    };
    // The request names only the nudge. Which message it belongs to is learned from the answer, so
    // nudge 3 ends up on message 5.
    rig.http.enqueue("POST", u"/api/mirt/buzzes/3/ack"_s, answer(buzzOf(3, u"5"_s)));
    EXPECT_EQ(await(rig.repo->ackBuzz(3, MirtBuzzAckAction::ack)), buzzOf(3, u"5"_s));
    EXPECT_EQ(await(rig.db.messageById(u"5"_s))->buzz, buzzOf(3, u"5"_s));
    EXPECT_EQ(rig.http.requests().last().json()[u"action"_s].toString(), u"ack"_s);

    const QString held = u"/api/mirt/buzzes/4/ack"_s;
    rig.http.enqueue("POST", held, heldReply(answer(buzzOf(4, u"6"_s))));
    // The task starts running when it is called, so the request goes out before anything awaits
    // it. It is kept in order to see how it ends after disposal.
    auto late = rig.repo->ackBuzz(4, MirtBuzzAckAction::reply);
    // Disposal has to meet a request that has reached the server. Without this wait it could come
    // before the request was sent, and the abort would go untested.
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(held) == 1; }));
    // Disposal aborts the request: nothing reaches the database or the reports.
    await(rig.repo->dispose());
    EXPECT_THROW(await(std::move(late)), MirtChatDisposed);
    // The server notices the dropped connection a little later than the client gives up, hence the
    // wait.
    ASSERT_TRUE(waitUntil([&] { return rig.http.abandonedCount(held) == 1; }));
    // Message 6 was stored without a nudge and still has none. The abort isn't reported either,
    // since disposal is an expected end and not a failure.
    EXPECT_FALSE(await(rig.db.messageById(u"6"_s))->buzz);
    EXPECT_TRUE(rig.reported.isEmpty());
}

}  // namespace
}  // namespace chat_repo_test
