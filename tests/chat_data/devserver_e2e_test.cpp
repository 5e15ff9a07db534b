// The chat REST client and the realtime socket end to end against the development back end,
// run in-process on a FakeClock with the test team.
#include "devserver/dev_server.h"
#include "devserver_e2e_support.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/socket/mirt_socket.h"
#include "features/chat/logic/chat_errors.h"
#include "support/await.h"
#include "support/fake_clock.h"

#include <QtCore/QJsonObject>

#include <functional>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Each test gets its own server with the seeded team, so changes do not carry over between tests.
// The member api acts as ana; apiFor opens further sessions on the same server for other handles.
// Time moves on the fake clock, which a test advances itself to reach deadlines and rate limits.
class DevServerEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = devserver_e2e::startTeamServer(clock);
        api = apiFor(u"ana"_s);
    }

    std::unique_ptr<MirtChatApi> apiFor(const QString& user) {
        return devserver_e2e::apiFor(*server, clock, user);
    }

    // The counter is static and shared by all senders and tests in the process, giving e2e-1,
    // e2e-2 and so on, so no two texts carry the same clientMsgId.
    MirtSendRes sendText(MirtChatApi& as, qint64 roomId, const QString& text) {
        static int n = 0;
        return await(as.send(roomId, MirtSendBody{.clientMsgId = u"e2e-"_s + QString::number(++n),
                                                  .text = text}));
    }

    // Looks a person up by display name, such as "Ben", where apiFor takes the handle "ben". The
    // directory search may return other matches, so the name is compared exactly. An unknown name
    // records a failure and gives 0, and the test goes on.
    qint64 idOf(const QString& name) {
        for (const auto& user : await(api->contacts(name))) {
            if (user.name == name) return user.id;
        }
        // Guests stand outside the staff directory; the team's group (room 10) holds one.
        for (const auto& member : await(api->room(10)).members) {
            if (member.name == name) return member.id;
        }
        ADD_FAILURE() << "no contact " << name.toStdString();
        return 0;
    }

    // Declared first and so destroyed last: the server is given its address and the API clients a
    // reference to it.
    FakeClock clock;
    std::unique_ptr<DevServer> server;
    std::unique_ptr<MirtChatApi> api;
};

using devserver_e2e::Refusal;
using devserver_e2e::refusalOf;

TEST_F(DevServerEndToEndTest, MessagesAreSentChangedAndPinned) {
    const auto rooms = await(api->rooms());
    ASSERT_TRUE(std::any_of(rooms.begin(), rooms.end(), [](const auto& r) { return r.id == 10; }));
    const auto page = await(api->messages(10, 50));
    EXPECT_EQ(page.messages.size(), 3);

    const auto sent = sendText(*api, 10, u"第一版"_s).message;
    const auto edited = await(api->edit(sent.id, u"第二版"_s));
    EXPECT_EQ(edited.text, u"第二版"_s);
    EXPECT_TRUE(edited.editedAt);

    const auto reacted = await(api->react(sent.id, MirtReactBody{u"👍"_s, true}));
    ASSERT_EQ(reacted.reactions.size(), 1);
    // Ana both sent the message and reacted to it, so its sender id is the one expected reactor.
    EXPECT_EQ(reacted.reactions[0].userIds, QList<qint64>{reacted.senderId.value_or(0)});

    // Version 0 stands for a message that has never been a to-do; the accepted change raises it to
    // 1. The second call sends 0 again and is therefore out of date.
    const auto todo = await(api->setTodo(sent.id, MirtSetTodoBody{.state = MirtTodoState::open, .ver = 0}));
    ASSERT_TRUE(todo.todo);
    EXPECT_EQ(todo.todoVer, 1);
    // A change based on the old version is refused with the server's copy.
    try {
        await(api->setTodo(sent.id, MirtSetTodoBody{.state = MirtTodoState::done, .ver = 0}));
        // FAIL records the failure and returns from the test. It does not throw, so the catch
        // below cannot hide it.
        FAIL() << "no conflict";
    } catch (const MirtTodoConflict& e) {
        EXPECT_EQ(e.message(), u"待辦已被其他人更新，請重新確認"_s);
        ASSERT_TRUE(e.current());
        // The version is still 1, so the refused change did not count as one.
        EXPECT_EQ(e.current()->todoVer, 1);
    }

    // Pinning answers with the room's pins and unpinning with those that remain. The room detail
    // is read in between to show that the pin was stored and not just echoed.
    const auto pins = await(api->pin(10, sent.id));
    ASSERT_EQ(pins.size(), 1);
    EXPECT_EQ(pins[0].id, sent.id);
    EXPECT_EQ(await(api->room(10)).pins.size(), 1);
    EXPECT_TRUE(await(api->unpin(10, sent.id)).isEmpty());

    const auto recalled = await(api->recall(sent.id));
    EXPECT_TRUE(recalled.recalledAt);
    // Someone else's message cannot be edited.
    const auto ben = apiFor(u"ben"_s);
    const auto bens = sendText(*ben, 10, u"ben here"_s).message;
    try {
        await(api->edit(bens.id, u"hijack"_s));
        FAIL() << "edited another's message";
    } catch (const ApiError& e) {
        // Ben and Ana are both members of room 10, so the refusal is about who wrote the message,
        // not about access to the room.
        EXPECT_EQ(e.statusCode(), 403);
    }
}

TEST_F(DevServerEndToEndTest, CategoriesKeepTheirOrder) {
    const auto work = await(api->createCategory(u" 工作  專案 "_s));
    // Outer blanks are trimmed and the two inner ones become one, so the stored name differs from
    // the text sent.
    EXPECT_EQ(work.name, u"工作 專案"_s);
    const auto home = await(api->createCategory(u"家"_s));
    // The answer lists the categories in the order given. The 1 is the place of the uncategorized
    // rooms, after the first category, and is read back below as uncategorizedAfter.
    const auto ordered = await(api->reorderCategories({home.id, work.id}, 1));
    ASSERT_EQ(ordered.size(), 2);
    EXPECT_EQ(ordered[0].id, home.id);
    const auto state = await(api->categoryState());
    EXPECT_EQ(state.categories.size(), 2);
    EXPECT_EQ(state.uncategorizedAfter, 1);
    EXPECT_EQ(await(api->renameCategory(home.id, u"家裡"_s)).name, u"家裡"_s);
    await(api->deleteCategory(work.id));
    EXPECT_EQ(await(api->categories()).size(), 1);
    // The name was free until the rename above gave it to the remaining category, so a second one
    // of that name is refused.
    EXPECT_THROW(await(api->createCategory(u"家裡"_s)), ApiError);
}

TEST_F(DevServerEndToEndTest, AnArchivedRoomIsReportedToTheListener) {
    // The room is due to be archived 60 seconds from now on the fake clock. The first text goes
    // out before that, and advancing 61 seconds passes the deadline without any real waiting.
    const auto archiveAt = clock.now().addSecs(60).toString(Qt::ISODateWithMs);
    const auto room = await(api->createRoom(MirtCreateGroupRoom{
        u"臨時"_s, {2}, true, MirtOmittable<QString>(archiveAt)}));
    sendText(*api, room.id, u"還開著"_s);
    clock.advance(61'000);
    QList<std::optional<qint64>> archived;
    // The callback writes to a local list, while api belongs to the fixture and outlives it. That
    // is why the listener is removed before the test ends.
    const auto remove = api->listenRoomArchived([&](std::optional<qint64> id) { archived.append(id); });
    try {
        sendText(*api, room.id, u"已封存"_s);
        FAIL() << "sent into an archived room";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.statusCode(), 409);
    }
    // The refused send is what tells the client that the room is archived. The listener has been
    // called once, with the room's id, by the time the error has been caught.
    EXPECT_EQ(archived, QList<std::optional<qint64>>{room.id});
    remove();
}

TEST_F(DevServerEndToEndTest, RoomsAreChangedForAllAndForOneself) {
    auto updated = await(api->updateRoom(10, MirtUpdateRoomBody{.name = u" 新名字 "_s, .boardId = 7}));
    EXPECT_EQ(updated.name, u"新名字"_s);
    EXPECT_EQ(updated.boardId, 7);
    // A field left out and a field set to null mean different things: boardId is cleared by the
    // null, and the name, which is not sent, stays.
    updated = await(api->updateRoom(10, MirtUpdateRoomBody{.boardId = nullptr}));
    EXPECT_EQ(updated.boardId, std::nullopt);
    EXPECT_EQ(updated.name, u"新名字"_s);

    const auto home = await(api->createCategory(u"家"_s));
    const auto mine = await(api->updateMyRoom(
        10, MirtUpdateMyRoomBody{.mutedUntil = u"forever"_s, .pinned = true, .nickname = u"小組"_s,
                                 .categoryId = home.id, .notifyMode = MirtNotifyMode::mention}));
    // The word "forever" is not stored as such; it comes back as a date at the end of the year
    // 9999, so readers of mutedUntil can treat it like any other time.
    EXPECT_EQ(mine.mutedUntil, u"9999-12-31T23:59:59.000Z"_s);
    EXPECT_TRUE(mine.pinnedAt);
    EXPECT_EQ(mine.nickname, u"小組"_s);
    EXPECT_EQ(mine.categoryId, home.id);
    EXPECT_EQ(mine.notifyMode, MirtNotifyMode::mention);
    // Another member's view of the room keeps none of it; the list shows the caller's own.
    const auto bens = await(apiFor(u"ben"_s)->room(10)).room;
    EXPECT_EQ(bens.nickname, std::nullopt);
    EXPECT_EQ(bens.name, u"新名字"_s);
    const auto listed = await(api->rooms());
    const auto it = std::find_if(listed.begin(), listed.end(), [](const auto& r) { return r.id == 10; });
    ASSERT_NE(it, listed.end());
    EXPECT_EQ(it->nickname, u"小組"_s);
    const auto unmuted = await(api->updateMyRoom(10, MirtUpdateMyRoomBody{.mutedUntil = nullptr}));
    EXPECT_EQ(unmuted.mutedUntil, std::nullopt);
    EXPECT_EQ(unmuted.nickname, u"小組"_s);

    const qint64 dan = idOf(u"Dan"_s);
    // The group starts with three members, so Dan is the fourth. Removing him brings it back to
    // three.
    EXPECT_EQ(await(api->addMembers(10, {dan})).memberCount, 4);
    await(api->removeMember(10, dan));
    EXPECT_EQ(await(api->room(10)).members.size(), 3);

    // The length is given with the bytes so that the literal's ending zero is left out. The filler
    // behind the signature is no real image data, so the upload check passes on the leading bytes
    // alone.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(100, 'x');
    const auto pictured = await(api->uploadRoomAvatar(10, png, u"image/png"_s));
    ASSERT_TRUE(pictured.avatar);
    EXPECT_TRUE(pictured.avatar->startsWith(u"/api/mirt/files/"_s)) << pictured.avatar->toStdString();
    // The bytes must be the picture the type names; the room keeps its picture.
    const QByteArray jpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(100, 'x');
    const QByteArray gif = QByteArray("GIF89a", 6) + QByteArray(100, 'x');
    // A WebP picture also starts with RIFF, so a check of the first four bytes alone would take
    // this sound file. The explicit length of 16 is needed because the zero bytes inside would
    // otherwise end the text after "RIFF".
    const QByteArray wave = QByteArray("RIFF\0\0\0\0WAVEfmt ", 16);
    const std::pair<QByteArray, QString> mismatched[] = {
        {jpeg, u"image/png"_s}, {gif, u"image/png"_s}, {png, u"image/webp"_s}, {wave, u"image/webp"_s}};
    for (const auto& [bytes, type] : mismatched) {
        try {
            await(api->uploadRoomAvatar(10, bytes, type));
            // A wrongly accepted picture is recorded without leaving the loop, so the remaining
            // pairs are still tried.
            ADD_FAILURE() << "took " << bytes.left(4).toHex().constData() << " as " << type.toStdString();
        } catch (const ApiError& e) {
            EXPECT_EQ(e.statusCode(), 415);
        }
    }
    EXPECT_EQ(await(api->room(10)).room.avatar, pictured.avatar);
    // The same JPEG bytes that were refused as a PNG are taken under their own type, so it was the
    // mismatch that was refused, not the format.
    EXPECT_TRUE(await(api->uploadRoomAvatar(10, jpeg, u"image/jpeg"_s)).avatar);
}

TEST_F(DevServerEndToEndTest, PeopleStatusAndSwitches) {
    const qint64 ben = idOf(u"Ben"_s);
    EXPECT_EQ(await(api->contacts()).size(), 2);  // ben and dan; cleo is a guest
    await(api->block(ben));
    const auto blocked = await(api->blocks());
    ASSERT_EQ(blocked.size(), 1);
    EXPECT_EQ(blocked[0].id, ben);
    EXPECT_EQ(await(api->me()).blockedUserIds, QList<qint64>{ben});
    // Either side of a direct room with a block is refused as no longer friends.
    const auto benApi = apiFor(u"ben"_s);
    // Ana set the block, but the direct room 20 must refuse both sides, so the sends are tried
    // from each client in turn.
    for (auto* sender : {api.get(), benApi.get()}) {
        try {
            sendText(*sender, 20, u"還在嗎"_s);
            ADD_FAILURE() << "sent past a block";
        } catch (const ApiError& e) {
            EXPECT_TRUE(isMirtNotFriend(e));
            EXPECT_EQ(e.response()->data[u"message"_s].toString(), u"你們目前不是好友，無法傳送訊息"_s);
        }
    }
    // The block closes the direct room between the two, not a group they share. This send has no
    // catch around it, so a refusal would fail the test.
    sendText(*api, 10, u"群組仍可傳"_s);
    await(api->unblock(ben));
    EXPECT_TRUE(await(api->blocks()).isEmpty());
    sendText(*api, 20, u"又可以了"_s);

    const auto status = await(api->setStatus(MirtSetStatusBody{MirtUserState::busy, u"開會中"_s}));
    EXPECT_EQ(status.state, MirtUserState::busy);
    EXPECT_EQ(status.statusText, u"開會中"_s);
    EXPECT_EQ(await(api->setNotifyMode(MirtNotifyMode::mention)), MirtNotifyMode::mention);
    EXPECT_FALSE(await(api->setMeetRoomNotify(false)));
    // Read back from the server, because the answers above might merely repeat what was sent.
    const auto me = await(api->me());
    EXPECT_EQ(me.notifyMode, MirtNotifyMode::mention);
    EXPECT_FALSE(me.meetRoomNotify);
    EXPECT_EQ(me.user.statusText, u"開會中"_s);

    const auto page = await(api->messages(10, 1));
    // Nothing is returned to compare; the step passes if the call does not throw.
    await(api->reportMessage(page.messages[0].id, MirtReportBody{MirtReportReason::spam, u"廣告"_s}));
}

TEST_F(DevServerEndToEndTest, SearchAndMyTodos) {
    const auto older = sendText(*api, 10, u"找得到 甲"_s).message;
    // Moves the clock by a second, so the two messages have different times and the newest-first
    // order below is well defined.
    clock.advance(1000);
    const auto newer = sendText(*api, 10, u"找得到 乙"_s).message;
    sendText(*api, 20, u"別處也找得到"_s);
    // The search is limited to room 10, so the match in room 20 is not counted.
    auto found = await(api->search(u"找得到"_s, std::nullopt, 10));
    ASSERT_EQ(found.messages.size(), 2);
    EXPECT_EQ(found.messages[0].id, newer.id);
    // The id of the newer hit works as a cursor: the page holds what comes before it, which leaves
    // the older message. Without a cursor or a room, all three matches are found.
    EXPECT_EQ(await(api->search(u"找得到"_s, newer.id, 10)).messages.size(), 1);
    EXPECT_EQ(await(api->search(u"找得到"_s)).messages.size(), 3);
    // An edit is found by its new text, a recalled message no longer.
    await(api->edit(older.id, u"改過的字"_s));
    EXPECT_EQ(await(api->search(u"改過"_s)).messages.size(), 1);
    await(api->recall(newer.id));
    // Both hits in room 10 are gone by now, one edited to other words and the other recalled. The
    // match in room 20 still exists but is outside this search.
    EXPECT_EQ(await(api->search(u"找得到"_s, std::nullopt, 10)).messages.size(), 0);

    const qint64 me = await(api->me()).user.id;
    const auto task = sendText(*apiFor(u"ben"_s), 10, u"請處理"_s).message;
    // Ben wrote the message and Ana assigns it to herself, which is what brings it into her own
    // list. Dan, who is not assigned, sees nothing of it at the end.
    await(api->setTodo(task.id, MirtSetTodoBody{.state = MirtTodoState::open,
                                                .assignees = QList<qint64>{me}}));
    auto todos = await(api->myTodos());
    ASSERT_EQ(todos.open.size(), 1);
    EXPECT_EQ(todos.open[0].id, task.id);
    ASSERT_EQ(todos.rooms.size(), 1);
    EXPECT_EQ(todos.rooms[0].name, u"Team"_s);
    await(api->setTodo(task.id, MirtSetTodoBody{.state = MirtTodoState::done}));
    todos = await(api->myTodos());
    EXPECT_TRUE(todos.open.isEmpty());
    EXPECT_EQ(todos.done.size(), 1);
    EXPECT_TRUE(await(apiFor(u"dan"_s)->myTodos()).open.isEmpty());
}

TEST_F(DevServerEndToEndTest, PollsTakeVotesUntilClosed) {
    const auto ben = apiFor(u"ben"_s);
    MirtSendBody body{.clientMsgId = u"poll-1"_s, .kind = MirtMessageKind::poll};
    body.poll = MirtPollInput{u"午餐吃什麼？"_s, {u"麵"_s, u"飯"_s}, false, true, std::nullopt};
    const auto sent = await(api->send(10, body)).message;
    ASSERT_TRUE(sent.poll);
    EXPECT_EQ(sent.kind, MirtMessageKind::poll);
    EXPECT_EQ(sent.poll->options.size(), 2);

    // Ben did not create the poll, yet his option is accepted. It goes to the end, at index 2, and
    // carries his id.
    const auto added = await(ben->addPollOption(sent.id, u"餃子"_s));
    ASSERT_EQ(added.poll->options.size(), 3);
    EXPECT_EQ(added.poll->options[2].addedBy, idOf(u"Ben"_s));
    auto voted = await(ben->votePoll(sent.id, {added.poll->options[2].id}));
    EXPECT_EQ(voted.poll->options[2].voters.size(), 1);
    // A new choice replaces the earlier one; a single-choice poll takes one option.
    voted = await(ben->votePoll(sent.id, {voted.poll->options[0].id}));
    EXPECT_EQ(voted.poll->options[0].voters.size(), 1);
    EXPECT_TRUE(voted.poll->options[2].voters.isEmpty());
    // Both ids are written out and belong to the poll's first two options, so the refusal is about
    // their number. The vote for o2 alone further down is refused for another reason, the closed
    // poll.
    EXPECT_EQ(refusalOf(ben->votePoll(sent.id, {u"o1"_s, u"o2"_s})), (Refusal{400, u"mirt-bad-request"_s}));

    EXPECT_EQ(refusalOf(ben->closePoll(sent.id)), (Refusal{403, u"mirt-not-creator"_s}));
    const auto closed = await(api->closePoll(sent.id));
    EXPECT_TRUE(closed.poll->closed);
    // The version must grow with each change, so that a client can tell the closed poll from an
    // earlier copy with votes.
    EXPECT_GT(closed.poll->ver, voted.poll->ver);
    EXPECT_EQ(refusalOf(ben->votePoll(sent.id, {u"o2"_s})), (Refusal{409, u"mirt-poll-closed"_s}));

    MirtSendBody bad{.clientMsgId = u"poll-2"_s, .kind = MirtMessageKind::poll};
    bad.poll = MirtPollInput{u"只有一個選項"_s, {u"好"_s}, false, false, std::nullopt};
    EXPECT_EQ(refusalOf(api->send(10, bad)), (Refusal{400, u"mirt-bad-request"_s}));
}

TEST_F(DevServerEndToEndTest, NudgesRingTheirTargetsUntilAnswered) {
    const auto ben = apiFor(u"ben"_s);
    const auto cleo = apiFor(u"cleo"_s);
    const auto sent = sendText(*ben, 10, u"請看"_s).message;

    // Any member may nudge about a message; a list names the targets, who must be other members.
    EXPECT_EQ(refusalOf(api->buzz(sent.id, QList<qint64>{idOf(u"Dan"_s)})), (Refusal{400, u"mirt-bad-request"_s}));
    const auto started = await(api->buzz(sent.id, QList<qint64>{idOf(u"Ben"_s)}));
    ASSERT_EQ(started.targets.size(), 1);
    EXPECT_EQ(started.targets[0].id, idOf(u"Ben"_s));
    // The nudge to Ben is still unanswered, so the message cannot carry a second one, even though
    // this call names no targets.
    EXPECT_EQ(refusalOf(api->buzz(sent.id)), (Refusal{409, u"mirt-buzz-exists"_s}));
    const auto pending = await(ben->pendingBuzzes());
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].message.id, sent.id);
    EXPECT_TRUE(await(cleo->pendingBuzzes()).isEmpty());

    const auto acked = await(ben->ackBuzz(started.id, MirtBuzzAckAction::reply));
    EXPECT_EQ(acked.targets[0].action, MirtBuzzAckAction::reply);
    EXPECT_TRUE(acked.targets[0].ackedAt);
    EXPECT_TRUE(await(ben->pendingBuzzes()).isEmpty());
    // Cleo was not a target, and for her the nudge does not exist: the answer is 404, not a
    // refusal that would confirm it.
    EXPECT_EQ(refusalOf(cleo->ackBuzz(started.id, MirtBuzzAckAction::ack)), (Refusal{404, u"mirt-buzz-not-found"_s}));

    // Without a list: every other member; a recalled message takes none.
    const auto second = sendText(*api, 10, u"再看"_s).message;
    // Room 10 has three members, and the one who starts the nudge is not among its targets, which
    // leaves two.
    EXPECT_EQ(await(api->buzz(second.id)).targets.size(), 2);
    const auto third = sendText(*api, 10, u"收回"_s).message;
    await(api->recall(third.id));
    EXPECT_EQ(refusalOf(api->buzz(third.id)), (Refusal{409, u"mirt-message-recalled"_s}));
}

TEST_F(DevServerEndToEndTest, AnAnswerReachesTheStarterAndTheTargetsAndStartingIsRateLimited) {
    const auto ben = apiFor(u"ben"_s);
    // Ana's socket: she started the nudge and hears the answer as a "buzz" frame.
    MirtSocket::Inputs in;
    auto* chat = api.get();
    // The socket asks for its ticket through Ana's signed-in client, so it connects as her. The
    // plain pointer stays valid because the fixture's api outlives the local socket.
    in.fetchTicket = [chat](CancelToken cancel) { return chat->wsTicket(cancel); };
    MirtSocket socket(in, clock);
    QList<MirtBuzzView> heard;
    const auto sub = socket.events().listen([&](const MirtSocketEvent& e) {
        if (const auto* b = e.message.as<MirtWsBuzz>()) heard.append(b->buzz);
    });
    socket.start();
    // The nudge is started after the connection stands; a frame sent earlier would have no socket
    // to arrive on.
    ASSERT_TRUE(waitUntil([&] { return socket.state() == MirtConnState::connected; }));
    const auto sent = sendText(*api, 10, u"請確認"_s).message;
    const auto started = await(api->buzz(sent.id, QList<qint64>{idOf(u"Ben"_s), idOf(u"Cleo"_s)}));
    const auto acked = await(ben->ackBuzz(started.id, MirtBuzzAckAction::ack));
    ASSERT_TRUE(waitUntil([&] { return !heard.isEmpty(); }));
    EXPECT_EQ(heard.last().id, started.id);
    // The frame carries the same version as Ben's REST answer, which ties it to his answer and not
    // to the start of the nudge.
    EXPECT_EQ(heard.last().ver, acked.ver);
    EXPECT_GT(acked.ver, started.ver);
    ASSERT_TRUE(heard.last().targetOf(idOf(u"Ben"_s)));
    EXPECT_TRUE(heard.last().targetOf(idOf(u"Ben"_s))->ackedAt);
    EXPECT_FALSE(heard.last().targetOf(idOf(u"Cleo"_s))->ackedAt);
    // The socket is closed here, before the clock is moved on by a minute below, so its timers
    // play no part in the rate-limit steps.
    await(socket.dispose());

    // Two nudges a minute: the third is refused until the window has passed.
    ApiClient control(ApiClientSettings{server->baseUrl()}, clock);
    ApiOptions options;
    options.headers.set(u"x-dev-token"_s, server->controlToken());
    // Sets the limit over the control route, with the control token and not a user's session: two
    // starts in 60,000 ms.
    await(control.post(u"/_dev/buzz/rate-limit"_s, QJsonValue(QJsonObject{{u"limit"_s, 2}, {u"windowMs"_s, 60'000}}),
                       options));
    // An empty Refusal means the call went through. Each nudge gets a message of its own, since a
    // second one on the same message would be refused as already existing and never reach the
    // limit.
    EXPECT_EQ(refusalOf(ben->buzz(sendText(*ben, 10, u"一"_s).message.id)), Refusal{});
    EXPECT_EQ(refusalOf(ben->buzz(sendText(*ben, 10, u"二"_s).message.id)), Refusal{});
    const auto third = sendText(*ben, 10, u"三"_s).message;
    EXPECT_EQ(refusalOf(ben->buzz(third.id)), (Refusal{429, u"mirt-buzz-rate-limited"_s}));
    // Ben's refused attempt left no nudge on the third message, so Ana can start one there.
    EXPECT_EQ(refusalOf(api->buzz(third.id)), Refusal{}) << "the limit is each user's own";
    // Advancing by exactly the window's length is enough for Ben's earlier starts to stop
    // counting.
    clock.advance(60'000);
    const auto fourth = sendText(*ben, 10, u"四"_s).message;
    EXPECT_EQ(refusalOf(ben->buzz(fourth.id)), Refusal{});
    // Forced: every nudge is refused.
    await(control.post(u"/_dev/buzz/rate-limit"_s, QJsonValue(QJsonObject{{u"limit"_s, 0}}), options));
    const auto fifth = sendText(*api, 10, u"五"_s).message;
    EXPECT_EQ(refusalOf(api->buzz(fifth.id)), (Refusal{429, u"mirt-buzz-rate-limited"_s}));
}

TEST_F(DevServerEndToEndTest, MessagesBecomeTasksOnce) {
    const auto boards = await(api->taskBoards());
    ASSERT_EQ(boards.size(), 2);  // the view-only board is left out
    const auto groups = await(api->taskBoardGroups(boards[0].id));
    ASSERT_EQ(groups.size(), 2);  // and the archived group
    const auto members = await(api->taskBoardMembers(boards[0].id));
    EXPECT_EQ(members.size(), 3);  // the staff

    const auto sent = sendText(*api, 10, u"修好登入"_s).message;
    const MirtMessageToTaskBody body{boards[0].id, groups[0].id, u"修好登入"_s, {members[0].userId}};
    const auto made = await(api->messageToTask(sent.id, body));
    EXPECT_FALSE(made.existed);
    // The same message and body again give no second task but the first one's address, with
    // existed set.
    const auto again = await(api->messageToTask(sent.id, body));
    EXPECT_TRUE(again.existed);
    EXPECT_EQ(again.url, made.url);
    // The message already has a task, yet the answer is 403 and not existed: the right to write to
    // the board is checked before the earlier task is looked at.
    EXPECT_EQ(refusalOf(api->messageToTask(sent.id, MirtMessageToTaskBody{2, 21, u"x"_s, {}})),
              (Refusal{403, u"mirt-board-read-only"_s}));
    EXPECT_EQ(refusalOf(api->taskBoardGroups(99)), (Refusal{404, u"mirt-board-not-found"_s}));

    // No project system stands behind this server: cards are answered as unavailable.
    const auto cards = await(api->zavoCards({MirtZavoCardRef{MirtZavoRefType::ani, 7, std::nullopt}}));
    EXPECT_TRUE(cards.unavailable);
    EXPECT_TRUE(cards.cards.isEmpty());
    EXPECT_TRUE(await(api->searchZavo(MirtZavoRefType::ani, u"12"_s)).isEmpty());
}

TEST_F(DevServerEndToEndTest, StickerPacksMineAndImported) {
    // Without a scope the call gives the user's own packs, and a new user has none. The scope all
    // gives the whole catalogue.
    EXPECT_TRUE(await(api->stickerPacks()).isEmpty());
    const auto all = await(api->stickerPacks(MirtStickerScope::all));
    // Sticker and emoji packs, an animated one and one without pictures yet.
    ASSERT_EQ(all.size(), 5);
    EXPECT_TRUE(all[2].animated);
    EXPECT_TRUE(all[4].stickers.isEmpty());
    // The packs are chosen in reverse order, so the check on mine[0] shows that the user's order
    // is kept and not the catalogue's.
    const auto mine = await(api->setMyStickerPacks({all[1].id, all[0].id}));
    ASSERT_EQ(mine.size(), 2);
    EXPECT_EQ(mine[0].id, all[1].id);
    EXPECT_TRUE(mine[0].inMine);
    // Having a pack in one's collection does not make it one's own. Ana may drop it from her list
    // but not delete it, as the 403 below confirms.
    EXPECT_FALSE(mine[0].canDelete);
    EXPECT_EQ(refusalOf(api->deleteStickerPack(all[0].id)), (Refusal{403, u"mirt-not-owner"_s}));

    const QString address = u"https://store.line.me/stickershop/product/12345/zh-Hant"_s;
    const auto imported = await(api->importLineStickers(address));
    EXPECT_FALSE(imported.existed);
    EXPECT_EQ(imported.pack.lineProductId, u"12345"_s);
    EXPECT_TRUE(imported.pack.canDelete);
    // Importing also adds the pack to the importer's collection: two chosen before and one
    // imported make three.
    EXPECT_EQ(await(api->stickerPacks()).size(), 3);
    // Ben gives the same address and gets existed, so an import is shared by the whole server and
    // not repeated for each user.
    EXPECT_TRUE(await(apiFor(u"ben"_s)->importLineStickers(address)).existed);
    EXPECT_EQ(refusalOf(api->importLineStickers(u"https://example.com/x"_s)),
              (Refusal{400, u"mirt-sticker-host-not-allowed"_s}));

    // The pictures are served; a pack id that names another path never reaches one.
    const auto picture = await(api->http()->get(imported.pack.stickers[0].url));
    EXPECT_EQ(picture.statusCode, 200);
    await(api->deleteStickerPack(imported.pack.id));
    EXPECT_EQ(await(api->stickerPacks()).size(), 2);
    EXPECT_EQ(refusalOf(api->deleteStickerPack(u"a/../b"_s)), (Refusal{404, u"mirt-not-found"_s}));
}

TEST_F(DevServerEndToEndTest, RefusalsCarryTheirStatusAndCode) {
    const auto ben = apiFor(u"ben"_s);
    const qint64 benId = idOf(u"Ben"_s);
    // Each call is kept as a function and made when the loop reaches its row, so building the
    // table sends nothing. The lambdas refer to ben and benId, which must stay declared before the
    // table.
    struct Case {
        const char* what;
        std::function<Refusal()> call;
        Refusal expected;
    };
    const Case cases[] = {
        {"a member who is no admin renames",
         [&] { return refusalOf(ben->updateRoom(10, MirtUpdateRoomBody{.name = u"x"_s})); },
         {403, u"mirt-not-admin"_s}},
        {"a direct room is renamed",
         [&] { return refusalOf(api->updateRoom(20, MirtUpdateRoomBody{.name = u"x"_s})); },
         {400, u"mirt-bad-request"_s}},
        {"an empty name", [&] { return refusalOf(api->updateRoom(10, MirtUpdateRoomBody{.name = u"  "_s})); },
         {400, u"mirt-bad-request"_s}},
        {"a room of others is changed",
         [&] { return refusalOf(api->updateMyRoom(30, MirtUpdateMyRoomBody{.pinned = true})); },
         {403, u"mirt-not-member"_s}},
        {"another user's category",
         [&] { return refusalOf(api->updateMyRoom(10, MirtUpdateMyRoomBody{.categoryId = 999})); },
         {404, u"mirt-category-not-found"_s}},
        {"a member's picture that does not exist",
         [&] { return refusalOf(api->setRoomAvatarFromMember(10, benId)); },
         {400, u"mirt-bad-request"_s}},
        {"a non-member's picture", [&] { return refusalOf(api->setRoomAvatarFromMember(10, idOf(u"Dan"_s))); },
         {404, u"mirt-member-not-found"_s}},
        {"an unknown member is added", [&] { return refusalOf(api->addMembers(10, {9999})); },
         {404, u"mirt-user-not-found"_s}},
        {"a member removes another", [&] { return refusalOf(ben->removeMember(10, idOf(u"Cleo"_s))); },
         {403, u"mirt-not-admin"_s}},
        {"blocking oneself", [&] { return refusalOf(api->block(await(api->me()).user.id)); },
         {400, u"mirt-bad-request"_s}},
        {"an unknown user is blocked", [&] { return refusalOf(api->block(9999)); },
         {404, u"mirt-user-not-found"_s}},
        {"a message of another room is reported",
         [&] {
             // Ben fetches the id, because Ana, who is not in room 30, could not read it. Her
             // report then uses an id that does exist, and the answer still says that there is no
             // such message.
             const auto other = await(ben->messages(30, 1)).messages[0].id;
             return refusalOf(api->reportMessage(other, MirtReportBody{}));
         },
         {404, u"mirt-message-not-found"_s}},
        {"a blank search", [&] { return refusalOf(api->search(u" "_s)); }, {400, u"mirt-bad-request"_s}},
        {"a search in another's room", [&] { return refusalOf(api->search(u"not"_s, std::nullopt, 30)); },
         {403, u"mirt-not-member"_s}},
        {"a status that does not exist",
         [&] {
             // Sent as raw JSON, because the typed status body takes a MirtUserState and cannot
             // hold a state that does not exist.
             const QJsonValue body(QJsonObject{{u"state"_s, u"asleep"_s}});
             return refusalOf(api->http()->put(u"/api/mirt/status"_s, body));
         },
         {400, u"mirt-bad-request"_s}},
    };
    // A mismatch does not stop the loop, so one run reports each failing row by its description.
    for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
}

TEST_F(DevServerEndToEndTest, TheSocketConnectsAndDeliversWhatOthersSend) {
    MirtSocket::Inputs in;
    auto* chat = api.get();
    in.fetchTicket = [chat](CancelToken cancel) { return chat->wsTicket(cancel); };
    QStringList logs;
    // The log lines are collected for the last check of the test. The list is declared before the
    // socket and so outlives it.
    in.log = [&](const QString& line) { logs.append(line); };
    MirtSocket socket(in, clock);
    QList<MirtSocketEvent> events;
    const auto sub = socket.events().listen([&](const MirtSocketEvent& e) { events.append(e); });
    socket.start();
    ASSERT_TRUE(waitUntil([&] { return socket.state() == MirtConnState::connected; }));
    // The ready frame must be the first event, ahead of any message.
    EXPECT_TRUE(events.front().message.is<MirtWsReady>());

    const auto ben = apiFor(u"ben"_s);
    const auto sent = sendText(*ben, 10, u"即時"_s).message;
    ASSERT_TRUE(waitUntil([&] {
        // Searches all events so far, as other frames may arrive before or after the one wanted.
        return std::any_of(events.begin(), events.end(), [&](const MirtSocketEvent& e) {
            const auto* m = e.message.as<MirtWsMsg>();
            return m && m->message.id == sent.id;
        });
    }));
    // Both calls return whether the frame could be sent, which is expected to be true while the
    // socket is connected.
    EXPECT_TRUE(socket.sendTyping(10));
    EXPECT_TRUE(socket.send(MirtWsRead{10, sent.id}));
    // A nudge rings its target at once.
    await(ben->buzz(sent.id, QList<qint64>{await(api->me()).user.id}));
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(events.begin(), events.end(), [&](const MirtSocketEvent& e) {
            const auto* b = e.message.as<MirtWsBuzz>();
            return b && b->message.id == sent.id;
        });
    }));

    // The server's answers to pings keep the connection alive past a minute.
    const auto pongs = [&] {
        return std::count_if(events.begin(), events.end(),
                             [](const MirtSocketEvent& e) { return e.message.is<MirtWsPong>(); });
    };
    // Three steps of 25 seconds make 75. Each waits for its pong before the clock moves again;
    // advancing in one go would leave the server no chance to answer in between, and the silence
    // could end the connection.
    for (int i = 1; i <= 3; ++i) {
        clock.advance(25'000);
        ASSERT_TRUE(waitUntil([&] { return pongs() == i; }));
    }
    // Lets events that are already queued run first, so that a pending disconnect would show in
    // the state check.
    drainEvents();
    EXPECT_EQ(socket.state(), MirtConnState::connected);
    await(socket.dispose());
    EXPECT_EQ(socket.state(), MirtConnState::offline);
    // The ticket lets its holder open the socket, so it must not end up in the log, for instance
    // as part of a logged address.
    for (const auto& line : logs) EXPECT_FALSE(line.contains(u"ticket="_s)) << line.toStdString();
}

}  // namespace

TEST_F(DevServerEndToEndTest, RoomDetailListsItsToDosAndOnlyMembersTouchThem) {
    const auto ben = apiFor(u"ben"_s);
    const auto task = sendText(*ben, 30, u"買咖啡"_s).message;
    sendText(*ben, 30, u"順便買茶"_s);
    // Just one of the two texts becomes a to-do, so the single entry in the room detail shows that
    // ordinary messages are left out.
    await(ben->setTodo(task.id, MirtSetTodoBody{.state = MirtTodoState::open, .ver = 0}));
    const auto detail = await(ben->room(30));
    ASSERT_EQ(detail.todos.size(), 1);
    EXPECT_EQ(detail.todos[0].id, task.id);
    EXPECT_EQ(detail.todos[0].todoVer, 1);

    // Ana is not in room 30: its messages do not exist for her.
    const Refusal hidden{404, u"mirt-message-not-found"_s};
    // Ana sends the current version 1, so a conflict cannot be the reason for the refusal. She
    // gets the same 404 as for a message that was never there.
    EXPECT_EQ(refusalOf(api->setTodo(task.id, MirtSetTodoBody{.state = MirtTodoState::done, .ver = 1})), hidden);
    EXPECT_EQ(refusalOf(api->react(task.id, MirtReactBody{u"👍"_s, true})), hidden);
    // Any refusal will do here, since status 0 stands for a call that went through.
    EXPECT_NE(refusalOf(api->room(30)).status, 0);
    // Read again through Ben, to show that Ana's refused change did not mark the to-do as done.
    EXPECT_FALSE(await(ben->room(30)).todos[0].isTodoDone());
}
