// The repository's outbox: the send queue it owns starts with it, delivers through it (own
// messages applied, refusals told), resumes on a socket connect and stops at disposal.
#include "chat_repository_rig.h"

namespace chat_repo_test {
namespace {

// Rows are written straight into the pending table before the repository starts, and the fake
// server's post handler decides their fate: delivered rows leave the table and become stored
// messages, a refusal for friendship marks the row failed, and one for sign-in puts it back to
// queued and pauses the queue. The tests follow a row by its clientMsgId, which is the row's id,
// through the recorded posts. Time stands still on the fake clock, so a resend has to be caused by
// an event and not by a delay running out.
const QString kOutboxPostPath = u"/api/mirt/rooms/10/messages"_s;

void outboxPutRow(MirtDatabase& db, const QString& id, const QString& status, qint64 createdAt) {
    await(db.putPending(outboxRow(id, createdAt, status)));
}

// Answers each post with the stored message, ids counting from 500.
void outboxServePosts(RepoRig& rig) {
    // The counter is shared with the handler because the handler outlives this call.
    auto next = std::make_shared<int>(500);
    rig.http.on("POST", kOutboxPostPath, [next](const TestRequest& request) {
        auto m = msg(QString::number((*next)++), 10, 1);
        // Echoing the clientMsgId ties the stored message to the row it was posted for; the sender
        // is user 1, the repository's own user.
        m.clientMsgId = request.json().toObject().value(u"clientMsgId"_s).toString();
        return TestReply::data(MirtSendRes{m, false}.toJson().toJsonObject());
    });
}

QStringList outboxPostedIds(const RepoRig& rig) {
    QStringList ids;
    for (const auto& r : rig.http.requestsTo(kOutboxPostPath)) {
        ids.append(r.json().toObject().value(u"clientMsgId"_s).toString());
    }
    return ids;
}

// A failed row stays in the table, so empty means delivered and not merely tried.
bool outboxIsEmpty(RepoRig& rig) { return await(rig.db.allPending()).isEmpty(); }

TEST(ChatRepositoryOutboxTest, StartDeliversRowsOfAnEarlierRunOnceAndStoresThemAsOwn) {
    RepoRig rig;
    rig.serverRooms = {room(10)};
    rig.serveDetail(room(10));
    outboxServePosts(rig);
    // A row still marked sending stands for a run that ended before its answer came. It must be
    // posted again, and first, as 1000 is before 2000; it therefore gets id 500 and the queued row
    // 501.
    outboxPutRow(rig.db, u"left-sending"_s, u"sending"_s, 1000);
    outboxPutRow(rig.db, u"queued"_s, u"queued"_s, 2000);
    rig.connect();

    ASSERT_TRUE(waitUntil([&] { return outboxIsEmpty(rig); }));
    ASSERT_TRUE(waitUntil([&] { return rig.storedIds(10).size() == 2; }));
    // Gives a surplus post the chance to show up before the posts are compared.
    drainEvents();
    EXPECT_EQ(outboxPostedIds(rig), (QStringList{u"left-sending"_s, u"queued"_s})) << "oldest first, each once";
    auto stored = rig.storedIds(10);
    stored.sort();
    EXPECT_EQ(stored, (QStringList{u"500"_s, u"501"_s}));
    EXPECT_EQ(rig.storedRoom(10)->unread, 0) << "own messages are not unread";
    EXPECT_TRUE(rig.reported.isEmpty()) << rig.reported.join(u", "_s).toStdString();
}

TEST(ChatRepositoryOutboxTest, ANotFriendRefusalReachesNotFriendRoomsUntilDisposal) {
    RepoRig rig;
    rig.http.on("POST", kOutboxPostPath, [](const TestRequest&) {
        return TestReply::error(403, u"你們目前不是好友，無法傳送訊息"_s, u"mirt-not-friend"_s);
    });
    QList<qint64> refused;
    bool ended = false;
    // The subscription must stay in scope, and its last callback records the end of the stream,
    // which disposal brings about.
    const auto sub = rig.repo->notFriendRooms().listen([&](qint64 id) { refused.append(id); }, {},
                                                       [&] { ended = true; });
    outboxPutRow(rig.db, u"c1"_s, u"queued"_s, 1000);
    rig.connect();
    ASSERT_TRUE(waitUntil([&] { return refused == QList<qint64>{10}; })) << refused.size();
    // The refused row is kept as failed, not deleted.
    EXPECT_EQ(await(rig.db.pendingById(u"c1"_s))->status, u"failed"_s);
    await(rig.repo->dispose());
    EXPECT_TRUE(ended);
}

TEST(ChatRepositoryOutboxTest, ASocketConnectEndsThePauseOfTheQueue) {
    RepoRig rig;
    rig.serverRooms = {room(10)};
    rig.serveDetail(room(10));
    // The first post is refused for sign-in, which pauses the queue on the fake clock; the socket
    // connects only after that.
    rig.http.enqueue("POST", kOutboxPostPath, TestReply::error(401, u"unauthorized"_s));
    outboxServePosts(rig);
    const QString ticketPath = u"/api/mirt/ws-ticket"_s;
    // Holding the ticket keeps the socket from connecting, so the refusal is sure to be handled
    // first. Otherwise the connect could come before the pause and there would be nothing to
    // resume.
    rig.http.enqueue("POST", ticketPath,
                     heldReply(TestReply::data(QJsonObject{
                         {u"ticket"_s, u"tk"_s},
                         {u"wsUrl"_s, rig.ws.url(u"/api/mirt/ws?ticket=tk"_s).toString()}})));
    outboxPutRow(rig.db, u"c1"_s, u"queued"_s, 1000);
    await(rig.repo->start());
    ASSERT_TRUE(waitUntil([&] {
        const auto row = await(rig.db.pendingById(u"c1"_s));
        // The count alone is not enough, since a post is counted before its answer is handled; the
        // row being queued again shows that the refusal was processed.
        return rig.http.requestsTo(kOutboxPostPath).size() == 1 && row && row->status == u"queued"_s;
    }));

    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(ticketPath) == 1; }));
    rig.http.release(ticketPath);
    ASSERT_TRUE(waitUntil([&] { return !rig.hellos.isEmpty(); }));
    // The ticket's round trip and the socket's hello came after the refusal was handled; the
    // queue, paused on a clock that has not moved, sent nothing meanwhile.
    EXPECT_EQ(rig.http.requestsTo(kOutboxPostPath).size(), 1) << "paused, the clock has not moved";
    // The hello alone did not wake the queue; the ready completes the connect, and that triggers
    // the second post.
    rig.ws.sendToAll(ready());
    ASSERT_TRUE(waitUntil([&] { return rig.socket->state() == MirtConnState::connected; }));
    EXPECT_TRUE(waitUntil([&] { return outboxIsEmpty(rig); })) << "sent again at the connect";
    // The retry reuses the same clientMsgId, so both posts name one message.
    EXPECT_EQ(outboxPostedIds(rig), (QStringList{u"c1"_s, u"c1"_s}));
}

TEST(ChatRepositoryOutboxTest, DisposalStopsADeliveryMidPost) {
    RepoRig rig;
    // This answer is never released, so the post is still open when the repository is disposed.
    rig.http.enqueue("POST", kOutboxPostPath, heldReply(TestReply::data(QJsonObject{})));
    outboxPutRow(rig.db, u"c1"_s, u"queued"_s, 1000);
    rig.connect();
    ASSERT_TRUE(waitUntil([&] { return rig.http.heldCount(kOutboxPostPath) == 1; }));
    await(rig.repo->dispose());
    // The server sees the request given up, so disposal cancels the post and does not wait for its
    // answer.
    EXPECT_TRUE(waitUntil([&] { return rig.http.abandonedCount(kOutboxPostPath) == 1; }));
    drainEvents();
    EXPECT_EQ(rig.http.requestsTo(kOutboxPostPath).size(), 1);
    EXPECT_TRUE(rig.storedIds(10).isEmpty());
    // Giving up the post through disposal is not reported as an error.
    EXPECT_TRUE(rig.reported.isEmpty()) << rig.reported.join(u", "_s).toStdString();
}

}  // namespace
}  // namespace chat_repo_test
