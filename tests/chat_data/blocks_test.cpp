// The blocked set: at-once changes, one ordered request chain per user, roll-back, and server
// lists that never undo a newer local change.
#include "features/chat/providers/mirt_blocks.h"

#include "session/session_fixture.h"

namespace {

// Builds the answer of the profile request: the usual account JSON plus the blocked ids, which is
// where the blocked set gets its first content.
QJsonObject profileBlocking(qint64 id, const QList<qint64>& blocked) {
    auto me = meJson(id);
    QJsonArray ids;
    for (const auto b : blocked) ids.append(b);
    me.insert(u"blockedUserIds"_s, ids);
    return me;
}

class BlocksTest : public SessionFixture {
protected:
    // Token and profile answer must both be in place before the session is settled. The ASSERT
    // ends just this helper, not the calling test.
    void signIn(qint64 id, const QList<qint64>& blocked) {
        tokens->token = u"tok-current"_s;
        server.enqueue("GET", u"/api/mirt/me"_s, TestReply::data(profileBlocking(id, blocked)));
        ASSERT_TRUE(settled().isAuthenticated());
    }
    std::shared_ptr<MirtBlocks> blocks() { return container->notifier(mirtBlocksProvider); }
    QSet<qint64> blocked() { return container->read(mirtBlocksProvider); }
    QSet<qint64> pending() { return container->read(mirtBlockPendingProvider); }
    // Method and path of each block request, in the order the server got them.
    QStringList blockRequests() {
        // The trailing slash in the filter keeps out the plain GET of the whole list, so changes
        // to single users remain.
        QStringList out;
        for (const auto& r : server.requests()) {
            if (r.path.startsWith(u"/api/mirt/blocks/"_s)) out.append(QString::fromLatin1(r.method) + u' ' + r.path);
        }
        return out;
    }
    // Blocking and unblocking share one path per user, so release(user) answers whichever of the
    // two is being held at that moment.
    void holdBlock(const QByteArray& method, qint64 user, TestReply reply = TestReply::data({})) {
        server.enqueue(method, u"/api/mirt/blocks/%1"_s.arg(user), heldReply(reply));
    }
    // A request reaches the local server some time after the call that started it, so tests wait
    // here before they look at the requests or release them.
    bool waitHeld(qint64 user) {
        return waitUntil([&] { return server.heldCount(u"/api/mirt/blocks/%1"_s.arg(user)) > 0; });
    }
    int release(qint64 user) { return server.release(u"/api/mirt/blocks/%1"_s.arg(user)); }
};

TEST_F(BlocksTest, StartsFromTheProfile) {
    signIn(7, {3, 4});
    EXPECT_EQ(blocked(), (QSet<qint64>{3, 4}));
    EXPECT_TRUE(pending().isEmpty());
}

TEST_F(BlocksTest, BlockThenUnblockBeforeTheAnswerSendsTwoOrderedRequests) {
    signIn(7, {});
    holdBlock("PUT", 9);
    holdBlock("DELETE", 9);
    // The task starts at once and changes the set before its first wait, which is why the next
    // line sees user 9 with no await in between.
    auto block = blocks()->block(9);
    EXPECT_EQ(blocked(), QSet<qint64>{9}) << "shown at once";
    auto unblock = blocks()->unblock(9);
    ASSERT_TRUE(waitHeld(9));
    EXPECT_EQ(blockRequests(), QStringList{u"PUT /api/mirt/blocks/9"_s}) << "the unblock waits its turn";
    EXPECT_EQ(blocked(), QSet<qint64>{9});
    EXPECT_EQ(pending(), QSet<qint64>{9});

    // Answering the PUT ends the block and lets the waiting DELETE go out, which is then held
    // under the same path.
    release(9);
    await(std::move(block));
    ASSERT_TRUE(waitHeld(9));
    EXPECT_EQ(blocked(), QSet<qint64>{}) << "the unblock started";
    EXPECT_EQ(pending(), QSet<qint64>{9}) << "until the unblock has ended";
    release(9);
    await(std::move(unblock));
    EXPECT_EQ(blockRequests(),
              (QStringList{u"PUT /api/mirt/blocks/9"_s, u"DELETE /api/mirt/blocks/9"_s}));
    EXPECT_TRUE(pending().isEmpty());
}

TEST_F(BlocksTest, TheSameWishJoinsTheRunningRequest) {
    signIn(7, {});
    holdBlock("PUT", 9, TestReply::error(500, u"壞了"_s));
    auto first = blocks()->block(9);
    // The second call comes while the first still runs and wants the same state, so it shares that
    // request. Only one answer was queued for it.
    auto second = blocks()->block(9);
    ASSERT_TRUE(waitHeld(9));
    release(9);
    EXPECT_THROW(await(std::move(first)), ApiError);
    EXPECT_THROW(await(std::move(second)), ApiError) << "both callers get the one outcome";
    EXPECT_EQ(blockRequests().size(), 1);
}

TEST_F(BlocksTest, AFailedBlockPutsBackOnlyThatUser) {
    signIn(7, {3});
    holdBlock("PUT", 9, TestReply::error(500, u"壞了"_s));
    server.enqueue("PUT", u"/api/mirt/blocks/8"_s, TestReply::data({}));
    auto failing = blocks()->block(9);
    // User 8 has a chain of its own and finishes while the request for user 9 is still held.
    await(blocks()->block(8));
    ASSERT_TRUE(waitHeld(9));
    release(9);
    EXPECT_THROW(await(std::move(failing)), ApiError);
    // The roll-back takes out user 9 alone. Restoring the set as it was before that block, {3},
    // would also lose user 8, who was blocked in the meantime.
    EXPECT_EQ(blocked(), (QSet<qint64>{3, 8}));
    EXPECT_TRUE(pending().isEmpty());
}

TEST_F(BlocksTest, AServerListReadBeforeABlockDoesNotUndoIt) {
    signIn(7, {});
    QJsonArray listed;
    listed.append(QJsonObject{{u"id"_s, 5}, {u"name"_s, u"Eve"_s}, {u"email"_s, u"eve@example.com"_s}});
    // The list is requested before the block below and answered after it, so its content, user 5
    // alone, is older than the local set.
    server.enqueue("GET", u"/api/mirt/blocks"_s, heldReply(TestReply::data(QJsonObject{{u"users"_s, listed}})));
    auto users = container->future(mirtBlockedUsersProvider);
    ASSERT_TRUE(waitUntil([&] { return server.heldCount(u"/api/mirt/blocks"_s) == 1; }));
    server.enqueue("PUT", u"/api/mirt/blocks/9"_s, TestReply::data({}));
    await(blocks()->block(9));

    server.release(u"/api/mirt/blocks"_s);
    // Refusing the list concerns the blocked set; the caller who asked for the users still gets
    // them.
    EXPECT_EQ(await(std::move(users)).size(), 1);
    EXPECT_EQ(blocked(), QSet<qint64>{9}) << "the older server list was refused";

    // A list read with nothing changed since is taken.
    const auto token = blocks()->syncToken();
    // The token marks the state the list was read against. Nothing changed since it was taken, so
    // the list replaces the whole set and user 9 goes.
    EXPECT_TRUE(blocks()->syncFromServer(token, {5}));
    EXPECT_EQ(blocked(), QSet<qint64>{5});
}

TEST_F(BlocksTest, AProfileListIsNotTakenWhileARequestRuns) {
    signIn(7, {3});
    holdBlock("PUT", 9);
    auto block = blocks()->block(9);
    ASSERT_TRUE(waitHeld(9));
    // This profile lacks user 9 and adds user 5. Taking it now would make the running block vanish
    // from view, so neither difference may show below.
    server.enqueue("GET", u"/api/mirt/me"_s, TestReply::data(profileBlocking(7, {3, 5})));
    await(auth()->refresh());
    EXPECT_EQ(blocked(), (QSet<qint64>{3, 9}));
    release(9);
    await(std::move(block));

    // The next profile changes offer the list again; once no request ran since the last one, it
    // is taken.
    for (int i = 0; i < 2; ++i) {
        server.enqueue("GET", u"/api/mirt/me"_s, TestReply::data(profileBlocking(7, {3, 5})));
        await(auth()->refresh());
    }
    // User 9 is gone because the accepted profile does not name it; the list replaces the set and
    // is not merged into it.
    EXPECT_EQ(blocked(), (QSet<qint64>{3, 5}));
}

TEST_F(BlocksTest, AnotherUserStartsFromTheirProfileAndOldRequestsLeaveItAlone) {
    signIn(7, {3});
    holdBlock("PUT", 9, TestReply::error(500, u"壞了"_s));
    auto old = blocks()->block(9);
    ASSERT_TRUE(waitHeld(9));

    server.on("POST", u"/api/auth/logout"_s, [](const TestRequest&) { return TestReply::data({}); });
    await(auth()->signOut());
    EXPECT_TRUE(blocked().isEmpty());
    // Signed out there is no account to block for, so the call throws and leaves the set empty.
    EXPECT_THROW(await(blocks()->block(4)), MirtBlocksStateError) << "signed out";
    EXPECT_TRUE(blocked().isEmpty());

    server.enqueue("GET", u"/api/mirt/me"_s, TestReply::data(profileBlocking(8, {4})));
    await(auth()->signInWithToken(u"tok-other"_s));
    EXPECT_EQ(blocked(), QSet<qint64>{4});
    EXPECT_TRUE(pending().isEmpty());

    // The failure for user 7's session arrives while user 8 is signed in. Its caller still gets
    // the error, but the set now belongs to someone else.
    release(9);
    EXPECT_THROW(await(std::move(old)), ApiError);
    EXPECT_EQ(blocked(), QSet<qint64>{4}) << "the old session's roll-back is skipped";
    EXPECT_TRUE(pending().isEmpty());
}

}  // namespace
