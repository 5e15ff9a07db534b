// Room and member changes stored from the server's answer, leaving a room, the board detail's two
// requests, disposal during a request, the contacts provider, and the actions against the
// development back end.
#include "chat_repository_rig.h"
#include "chat_data/devserver_e2e_support.h"

#include "features/chat/providers/chat_repository_providers.h"
#include "foundation/state/provider_container.h"

#include <functional>

namespace chat_repo_test {
namespace {

// The server's copy of room 20 as changed by an action.
MirtRoomView changedRoom() {
    // Differs from room(20) in name and member count, so a stored copy shows whether it came from
    // the answer or from before.
    auto r = room(20);
    r.name = u"Changed"_s;
    r.memberCount = 4;
    return r;
}

// The room's JSON with its hidden flag set, or left out when none.
QJsonObject roomJson(MirtRoomView r, std::optional<bool> hidden) {
    r.hidden = hidden;
    auto json = r.toJson().toJsonObject();
    // Removing the key makes the client see an absent field, whatever toJson writes for an empty
    // flag.
    if (!hidden) json.remove(u"hidden"_s);
    return json;
}

// Gives 0 when the call succeeds, the HTTP status of an ApiError, or -1 when that error carries no
// status. Exceptions of other types pass through and fail the test.
int statusOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ApiError& e) {
        return e.statusCode().value_or(-1);
    }
    return 0;
}

// Each row of the table runs one action on a fresh rig whose server answers with changedRoom().
// The returned room and the stored one are then compared with that answer, both for rooms that
// were stored before and for rooms that were not.
TEST(ChatRepositoryRoomActionsTest, EveryRoomChangeStoresTheServersAnswer) {
    using Call = std::function<QCoro::Task<MirtRoomView>(MirtChatRepository&)>;
    // The eight signature bytes of a PNG, with the length given so that the literal's closing zero
    // is left out, then sixteen bytes of filler. The scripted handler never looks at the upload,
    // so no real picture is needed.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(16, 'x');
    const struct {
        const char* what;
        QByteArray method;
        QString path;
        bool stored;  // room 20 was stored before with another name
        Call call;
    } cases[] = {
        {"createRoom", "POST", u"/api/mirt/rooms"_s, false,
         [](MirtChatRepository& r) {
             return r.createRoom(MirtCreateGroupRoom{.name = u"Changed"_s});
         }},
        {"addMembers", "POST", u"/api/mirt/rooms/20/members"_s, true,
         [](MirtChatRepository& r) {
             return r.addMembers(20, {3, 4});
         }},
        {"updateRoom", "PATCH", u"/api/mirt/rooms/20"_s, true,
         [](MirtChatRepository& r) {
             return r.updateRoom(20, MirtUpdateRoomBody{.name = u"Changed"_s});
         }},
        {"updateMyRoom of a room not stored yet", "PATCH", u"/api/mirt/rooms/20/me"_s, false,
         [](MirtChatRepository& r) {
             return r.updateMyRoom(20, MirtUpdateMyRoomBody{.pinned = true});
         }},
        {"uploadRoomAvatar", "POST", u"/api/mirt/rooms/20/avatar"_s, true,
         [png](MirtChatRepository& r) { return r.uploadRoomAvatar(20, png, u"image/png"_s); }},
        {"setRoomAvatarFromMember", "POST", u"/api/mirt/rooms/20/avatar-from-member"_s, true,
         [](MirtChatRepository& r) { return r.setRoomAvatarFromMember(20, 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RepoRig rig;
        // With the old row present the action has to replace "Room 20"; without it the action has
        // to insert the room.
        if (c.stored) await(rig.db.upsertRoom(room(20)));
        // The route ties the action to its method and path. The request body is not examined here.
        rig.http.on(c.method, c.path, [](const TestRequest&) {
            return TestReply::data(changedRoom().toJson().toJsonObject());
        });
        const auto answer = await(c.call(*rig.repo));
        EXPECT_EQ(answer.name, u"Changed"_s);
        const auto stored = rig.storedRoom(20);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->name, u"Changed"_s);
        EXPECT_EQ(stored->memberCount, 4);
        // One row in total: the answer replaced the old row rather than adding another room beside
        // it.
        const auto listed = await(rig.db.allRooms());
        EXPECT_EQ(listed.size(), 1);
    }
}

// The 403 comes out of the repository as an ApiError, and the row keeps the name it had before the
// request, so nothing is written ahead of the server's answer and left behind.
TEST(ChatRepositoryRoomActionsTest, ARefusedChangeLeavesTheStoredRoomAlone) {
    RepoRig rig;
    await(rig.db.upsertRoom(room(20)));
    rig.http.enqueue("PATCH", u"/api/mirt/rooms/20"_s,
                     TestReply::error(403, u"只有群組管理員可以這麼做"_s, u"mirt-not-admin"_s));
    EXPECT_EQ(
        statusOf([&] { await(rig.repo->updateRoom(20, MirtUpdateRoomBody{.name = u"x"_s})); }),
        403);
    EXPECT_EQ(rig.storedRoom(20)->name, u"Room 20"_s);
}

// The stored flag is settled in three steps: the answer's value, else the requested one, else the
// one already stored. In the third case the request says true and the answer false, so false is
// stored; in the last both are silent and the stored true survives.
TEST(ChatRepositoryRoomActionsTest, UpdateMyRoomTakesTheHiddenFlagFromTheAnswerElseTheRequest) {
    const struct {
        const char* what;
        bool storedHidden;
        std::optional<bool> requested;
        std::optional<bool> answered;
        bool expectHidden;
    } cases[] = {
        {"hiding, the answer says nothing", false, true, std::nullopt, true},
        {"showing, the answer says nothing", true, false, std::nullopt, false},
        {"the answer wins over the request", false, true, false, false},
        {"neither says: the room keeps its state", true, std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RepoRig rig;
        auto before = room(20);
        before.hidden = c.storedHidden;
        await(rig.db.upsertRoom(before));
        // The rest of the answer is the same in each case; only the hidden key varies, and it is
        // left out where the case has no answered value.
        rig.http.on("PATCH", u"/api/mirt/rooms/20/me"_s,
                    [answered = c.answered](const TestRequest&) {
                        return TestReply::data(roomJson(changedRoom(), answered));
                    });
        const auto answer =
            await(rig.repo->updateMyRoom(20, MirtUpdateMyRoomBody{.hidden = c.requested}));
        // The settled flag goes only to the database. A caller who needs it must read the stored
        // room, since the returned one stays empty where the server was silent.
        EXPECT_EQ(answer.hidden, c.answered) << "the caller gets the answer unchanged";
        ASSERT_TRUE(rig.storedRoom(20));
        // An unset flag counts as not hidden.
        EXPECT_EQ(rig.storedRoom(20)->hidden.value_or(false), c.expectHidden);
    }
}

// User 1 is the rig's own user, so removing 1 means leaving the room, while removing 2 changes
// nothing stored locally in this test. Focus is dropped only if it was on the room being left:
// focus 11 survives leaving room 10.
TEST(ChatRepositoryRoomActionsTest, RemovingOneselfDropsTheRoomLocallyAndItsFocus) {
    const struct {
        const char* what;
        qint64 removed;
        qint64 focused;
        bool roomKept;
        std::optional<qint64> focusAfter;
    } cases[] = {
        {"another member", 2, 10, true, 10},
        {"oneself, in the focused room", 1, 10, false, std::nullopt},
        {"oneself, another room focused", 1, 11, false, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RepoRig rig;
        // Three kinds of local state hang on the room: its row, its messages and its paging mark
        // under a sync key. Leaving must clear them all, or a later return to the room would start
        // from stale data.
        await(rig.db.upsertRoom(room(10, MirtRoomType::group, u"5"_s)));
        await(rig.db.upsertMessages({msg(u"4"_s, 10), msg(u"5"_s, 10)}, 1));
        await(rig.db.setSync(MirtSyncKeys::hasOlder(10), u"0"_s));
        // Focus is set on the socket directly; the repository is never started in this test.
        rig.socket->setFocus(c.focused);
        rig.http.on("DELETE", u"/api/mirt/rooms/10/members/%1"_s.arg(c.removed),
                    [](const TestRequest&) { return TestReply::data(QJsonObject{}); });

        await(rig.repo->removeMember(10, c.removed));
        EXPECT_EQ(rig.storedRoom(10).has_value(), c.roomKept);
        // The two messages stored above, or none once the room is gone.
        EXPECT_EQ(rig.storedIds(10).size(), c.roomKept ? 2 : 0);
        EXPECT_EQ(await(rig.db.getSync(MirtSyncKeys::hasOlder(10))).has_value(), c.roomKept);
        EXPECT_EQ(rig.socket->focusedRoom(), c.focusAfter);
    }
}

// The local clean-up depends on the server's consent: after a 400 both the row and the focus are
// as before.
TEST(ChatRepositoryRoomActionsTest, ARefusedRemovalOfOneselfKeepsTheRoom) {
    RepoRig rig;
    await(rig.db.upsertRoom(room(10)));
    rig.socket->setFocus(10);
    rig.http.enqueue("DELETE", u"/api/mirt/rooms/10/members/1"_s,
                     TestReply::error(400, u"私人對話不能移除成員"_s));
    EXPECT_EQ(statusOf([&] { await(rig.repo->removeMember(10, 1)); }), 400);
    EXPECT_TRUE(rig.storedRoom(10));
    EXPECT_EQ(rig.socket->focusedRoom(), 10);
}

// Holding both replies shows that the two requests overlap. If the second were sent only after the
// first had been answered, the wait for two held requests would time out, because nothing is
// released until both have arrived.
TEST(ChatRepositoryRoomActionsTest, TheBoardDetailAsksBothTogetherAndFailsWhenEitherFails) {
    const QString groups = u"/api/boards/7/groups"_s;
    const QString members = u"/api/boards/7/members"_s;
    const auto groupList = QJsonArray{QJsonObject{{u"id"_s, 11}, {u"name"_s, u"待辦"_s}}};
    const auto memberList = QJsonArray{QJsonObject{{u"id_usr"_s, 2}, {u"name"_s, u"Ben"_s}}};
    const struct {
        const char* what;
        TestReply groupsReply;
        TestReply membersReply;
        int failure;  // 0: the detail
    } cases[] = {
        {"both answer", TestReply::data(groupList), TestReply::data(memberList), 0},
        {"the groups fail", TestReply::error(500, u"壞了"_s), TestReply::data(memberList), 500},
        {"the members fail", TestReply::data(groupList), TestReply::error(403, u"不行"_s), 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RepoRig rig;
        // A held reply stays at the server until release() is called for its path.
        rig.http.enqueue("GET", groups, heldReply(c.groupsReply));
        rig.http.enqueue("GET", members, heldReply(c.membersReply));
        // A QCoro task starts running when it is created, so the requests go out before anyone
        // awaits the detail.
        auto detail = rig.repo->taskBoardDetail(7);
        // Neither waits for the other's answer.
        ASSERT_TRUE(waitUntil(
            [&] { return rig.http.heldCount(groups) == 1 && rig.http.heldCount(members) == 1; }));
        // The members are released first, so in the case where the groups fail a good answer is
        // let go before the failure, and the failure must still come out.
        rig.http.release(members);
        rig.http.release(groups);
        if (c.failure == 0) {
            const auto got = await(std::move(detail));
            ASSERT_EQ(got.groups.size(), 1);
            EXPECT_EQ(got.groups[0].name, u"待辦"_s);
            ASSERT_EQ(got.members.size(), 1);
            EXPECT_EQ(got.members[0].userId, 2);
        } else {
            // The status is that of the request that failed: 500 from the groups or 403 from the
            // members.
            EXPECT_EQ(statusOf([&] { await(std::move(detail)); }), c.failure);
        }
    }
}

// Two requests are caught in flight, one that writes and one that reads, and the same pair of
// kinds is tried again once the repository is disposed.
TEST(ChatRepositoryRoomActionsTest, DisposalAbortsRunningRequestsAndLaterCallsSendNothing) {
    RepoRig rig;
    rig.http.enqueue("POST", u"/api/mirt/rooms"_s,
                     heldReply(TestReply::data(changedRoom().toJson().toJsonObject())));
    rig.http.enqueue("GET", u"/api/mirt/contacts"_s, heldReply(TestReply::data(QJsonArray{})));
    auto created = rig.repo->createRoom(MirtCreateDirectRoom{2});
    auto contacts = rig.repo->contacts();
    // Disposal has to wait until the server holds both requests. Otherwise they might be dropped
    // before they were sent, and the abandoned counts below would not be reached.
    ASSERT_TRUE(waitUntil([&] {
        return rig.http.heldCount(u"/api/mirt/rooms"_s) == 1 &&
               rig.http.heldCount(u"/api/mirt/contacts"_s) == 1;
    }));
    await(rig.repo->dispose());
    // Tasks begun before disposal still finish; they end in MirtChatDisposed instead of hanging.
    EXPECT_THROW(await(std::move(created)), MirtChatDisposed);
    EXPECT_THROW(await(std::move(contacts)), MirtChatDisposed);
    // Their requests were aborted, not left to answer a repository that is gone.
    EXPECT_TRUE(waitUntil([&] {
        return rig.http.abandonedCount(u"/api/mirt/rooms"_s) == 1 &&
               rig.http.abandonedCount(u"/api/mirt/contacts"_s) == 1;
    }));

    // Emptying the log first lets the final check see only what the calls after disposal sent.
    rig.http.clearRequests();
    EXPECT_THROW(await(rig.repo->search(u"x"_s)), MirtChatDisposed);
    EXPECT_THROW(await(rig.repo->updateMyRoom(20, MirtUpdateMyRoomBody{.hidden = true})),
                 MirtChatDisposed);
    EXPECT_TRUE(rig.http.requests().isEmpty());
}

// Without an override the container stands for a signed-out user, and the provider yields an empty
// list instead of failing. With the rig's repository in place the query travels to the server as
// the parameter q.
TEST(ChatRepositoryRoomActionsTest, TheContactsProviderAsksByQueryAndIsEmptyWhenSignedOut) {
    {
        ProviderContainer signedOut;
        EXPECT_TRUE(await(signedOut.future(mirtContactsProvider(u"ben"_s))).isEmpty());
    }
    RepoRig rig;
    rig.http.on("GET", u"/api/mirt/contacts"_s, [](const TestRequest& request) {
        MirtUserView ben;
        ben.id = 2;
        // The server echoes the query as the contact's name, so the name found shows what was
        // asked. Without q the value is an empty string.
        ben.name = request.query.queryItemValue(u"q"_s, QUrl::FullyDecoded);
        return TestReply::data(QJsonArray{ben.toJson().toJsonObject()});
    });
    ProviderContainer container({mirtChatRepositoryProvider.overrideWithValue(rig.repo)});
    // The case without a query must come last, because the check after the loop looks at the last
    // request.
    for (const std::optional<QString>& query :
         {std::optional<QString>(u"ben"_s), std::optional<QString>()}) {
        const auto found = await(container.future(mirtContactsProvider(query)));
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0].name, query.value_or(QString()));
    }
    // An absent q and an empty one would both give an empty name, so the request itself is
    // inspected.
    EXPECT_FALSE(rig.http.requests().last().query.hasQueryItem(u"q"_s));
}

// The room actions run in sequence on one room against a server that keeps real state, and after
// the steps the stored copy is read back. The scripted tests above fix the answers; here the
// answers follow from the earlier actions.
TEST(ChatRepositoryRoomActionsTest, ActionsAgainstTheDevelopmentServerReachTheStoredRooms) {
    FakeClock clock;
    DevServerOptions options;
    options.seedPath = QStringLiteral(VELKIN_DEVSERVER_TEAM);
    options.clock = &clock;
    DevServer server(options);
    server.start();
    std::shared_ptr<MirtChatApi> api = devserver_e2e::apiFor(server, clock, u"ana"_s);
    const MirtUserView me = await(api->me()).user;
    // The ids are looked up by name so that the test does not depend on the numbers in the seed.
    // They stay 0 if a name is missing.
    qint64 ben = 0;
    qint64 dan = 0;
    for (const auto& user : await(api->contacts())) {
        if (user.name == u"Ben"_s) ben = user.id;
        if (user.name == u"Dan"_s) dan = user.id;
    }
    QTemporaryDir dir;
    auto db = MirtDatabase::forUser(me.id, dir.path());
    QStringList reported;
    auto [socket, repo] = makeRepository(api, db, me, clock, reported);

    const auto created =
        await(repo->createRoom(MirtCreateGroupRoom{.name = u"新群組"_s, .memberIds = {ben}}));
    // Ana, who creates the room, and Ben make 2; adding Dan below brings the count to 3.
    EXPECT_EQ(await(db.roomById(created.id))->memberCount, 2);
    await(repo->updateRoom(created.id, MirtUpdateRoomBody{.name = u"改名"_s}));
    await(repo->addMembers(created.id, {dan}));
    auto stored = await(db.roomById(created.id));
    EXPECT_EQ(stored->name, u"改名"_s);
    EXPECT_EQ(stored->memberCount, 3);
    await(repo->updateMyRoom(created.id, MirtUpdateMyRoomBody{.hidden = true}));
    EXPECT_EQ(await(db.roomById(created.id))->hidden, true);

    // The two groups and three members are what the seed file holds for board 1, so a change to
    // the seed must be matched here.
    const auto detail = await(repo->taskBoardDetail(1));
    EXPECT_EQ(detail.groups.size(), 2);
    EXPECT_EQ(detail.members.size(), 3);

    // Focusing the room first makes the cleared focus below a result of leaving.
    socket->setFocus(created.id);
    await(repo->removeMember(created.id, me.id));
    EXPECT_FALSE(await(db.roomById(created.id)));
    EXPECT_EQ(socket->focusedRoom(), std::nullopt);
    // The server agrees: the room is no longer the user's.
    for (const auto& room : await(api->rooms())) EXPECT_NE(room.id, created.id);

    // Disposal comes before the close, so the repository no longer uses the database when it goes.
    // Only then is the list of background failures complete enough to judge.
    await(repo->dispose());
    await(db.close());
    EXPECT_TRUE(reported.isEmpty()) << reported.join(u'\n').toStdString();
}

}  // namespace
}  // namespace chat_repo_test
