// The chat REST client and the realtime socket end to end against the development back end,
// run in-process on a FakeClock with the test team.
#include "devserver/dev_server.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_socket.h"
#include "features/chat/logic/chat_errors.h"
#include "support/await.h"
#include "support/fake_clock.h"

#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class DevServerEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_TEAM);
        options.clock = &clock;
        server = std::make_unique<DevServer>(options);
        server->start();
        api = apiFor(u"ana"_s);
    }

    std::unique_ptr<MirtChatApi> apiFor(const QString& user) {
        ApiClient control(ApiClientSettings{server->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, server->controlToken());
        const auto answer =
            await(control.post(u"/_dev/sessions"_s, QJsonValue(QJsonObject{{u"user"_s, user}}), options));
        const auto token = answer.data[u"data"_s][u"token"_s].toString();
        ApiClientSettings settings{server->baseUrl()};
        settings.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + token);
        return std::make_unique<MirtChatApi>(std::make_shared<ApiClient>(settings, clock));
    }

    MirtSendRes sendText(MirtChatApi& as, qint64 roomId, const QString& text) {
        static int n = 0;
        return await(as.send(roomId, MirtSendBody{.clientMsgId = u"e2e-"_s + QString::number(++n),
                                                  .text = text}));
    }

    FakeClock clock;
    std::unique_ptr<DevServer> server;
    std::unique_ptr<MirtChatApi> api;
};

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
    EXPECT_EQ(reacted.reactions[0].userIds, QList<qint64>{reacted.senderId.value_or(0)});

    const auto todo = await(api->setTodo(sent.id, MirtSetTodoBody{.state = MirtTodoState::open, .ver = 0}));
    ASSERT_TRUE(todo.todo);
    EXPECT_EQ(todo.todoVer, 1);
    // A change based on the old version is refused with the server's copy.
    try {
        await(api->setTodo(sent.id, MirtSetTodoBody{.state = MirtTodoState::done, .ver = 0}));
        FAIL() << "no conflict";
    } catch (const MirtTodoConflict& e) {
        EXPECT_EQ(e.message(), u"待辦已被其他人更新，請重新確認"_s);
        ASSERT_TRUE(e.current());
        EXPECT_EQ(e.current()->todoVer, 1);
    }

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
        EXPECT_EQ(e.statusCode(), 403);
    }
}

TEST_F(DevServerEndToEndTest, CategoriesKeepTheirOrder) {
    const auto work = await(api->createCategory(u" 工作  專案 "_s));
    EXPECT_EQ(work.name, u"工作 專案"_s);
    const auto home = await(api->createCategory(u"家"_s));
    const auto ordered = await(api->reorderCategories({home.id, work.id}, 1));
    ASSERT_EQ(ordered.size(), 2);
    EXPECT_EQ(ordered[0].id, home.id);
    const auto state = await(api->categoryState());
    EXPECT_EQ(state.categories.size(), 2);
    EXPECT_EQ(state.uncategorizedAfter, 1);
    EXPECT_EQ(await(api->renameCategory(home.id, u"家裡"_s)).name, u"家裡"_s);
    await(api->deleteCategory(work.id));
    EXPECT_EQ(await(api->categories()).size(), 1);
    EXPECT_THROW(await(api->createCategory(u"家裡"_s)), ApiError);
}

TEST_F(DevServerEndToEndTest, AnArchivedRoomIsReportedToTheListener) {
    const auto archiveAt = clock.now().addSecs(60).toString(Qt::ISODateWithMs);
    const auto room = await(api->createRoom(MirtCreateGroupRoom{
        u"臨時"_s, {2}, true, MirtOmittable<QString>(archiveAt)}));
    sendText(*api, room.id, u"還開著"_s);
    clock.advance(61'000);
    QList<std::optional<qint64>> archived;
    const auto remove = api->listenRoomArchived([&](std::optional<qint64> id) { archived.append(id); });
    try {
        sendText(*api, room.id, u"已封存"_s);
        FAIL() << "sent into an archived room";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.statusCode(), 409);
    }
    EXPECT_EQ(archived, QList<std::optional<qint64>>{room.id});
    remove();
}

TEST_F(DevServerEndToEndTest, TheSocketConnectsAndDeliversWhatOthersSend) {
    MirtSocket::Inputs in;
    auto* chat = api.get();
    in.fetchTicket = [chat](CancelToken cancel) { return chat->wsTicket(cancel); };
    QStringList logs;
    in.log = [&](const QString& line) { logs.append(line); };
    MirtSocket socket(in, clock);
    QList<MirtSocketEvent> events;
    const auto sub = socket.events().listen([&](const MirtSocketEvent& e) { events.append(e); });
    socket.start();
    ASSERT_TRUE(waitUntil([&] { return socket.state() == MirtConnState::connected; }));
    EXPECT_TRUE(events.front().message.is<MirtWsReady>());

    const auto ben = apiFor(u"ben"_s);
    const auto sent = sendText(*ben, 10, u"即時"_s).message;
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(events.begin(), events.end(), [&](const MirtSocketEvent& e) {
            const auto* m = e.message.as<MirtWsMsg>();
            return m && m->message.id == sent.id;
        });
    }));
    EXPECT_TRUE(socket.sendTyping(10));
    EXPECT_TRUE(socket.send(MirtWsRead{10, sent.id}));

    // The server's answers to pings keep the connection alive past a minute.
    const auto pongs = [&] {
        return std::count_if(events.begin(), events.end(),
                             [](const MirtSocketEvent& e) { return e.message.is<MirtWsPong>(); });
    };
    for (int i = 1; i <= 3; ++i) {
        clock.advance(25'000);
        ASSERT_TRUE(waitUntil([&] { return pongs() == i; }));
    }
    drainEvents();
    EXPECT_EQ(socket.state(), MirtConnState::connected);
    await(socket.dispose());
    EXPECT_EQ(socket.state(), MirtConnState::offline);
    for (const auto& line : logs) EXPECT_FALSE(line.contains(u"ticket="_s)) << line.toStdString();
}

}  // namespace
