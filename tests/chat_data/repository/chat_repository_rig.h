/*
 * Builds chat messages, rooms and socket frames from short arguments and wires a repository to
 * local servers, so that a test can play the server's side. The rig's ticket route answers with
 * the address of its own WebSocket server, which is how the repository's socket finds it. A test
 * scripts HTTP replies, calls connect(), then sends frames with push(), which counts the
 * repository's events to learn when they have been handled. Stored results are read through the
 * same database object the repository was given.
 */
#pragma once

// A chat repository for user 1 over a temporary database file, against a scripted HTTP server
// (rooms, pages, room details, tickets) and a scripted WebSocket server whose frames the test
// pushes, on a FakeClock.
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "chat_data/database/database_test_support.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"
#include "support/test_socket_server.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <tuple>

namespace chat_repo_test {

using namespace Qt::StringLiterals;

// The default sender 2 is someone other than the rig's own user 1. All messages share one creation
// time, so tests that depend on order must express it through the ids.
inline MirtMessageView msg(const QString& id, qint64 roomId, qint64 sender = 2) {
    MirtMessageView m;
    m.id = id;
    m.roomId = roomId;
    m.senderId = sender;
    m.senderName = sender == 1 ? u"Ana"_s : u"Ben"_s;
    m.text = u"text "_s + id;
    m.createdAt = u"2026-01-01T00:00:00.000Z"_s;
    return m;
}

// With lastId the room gets a last message from user 2 and the matching lastMessageAt; without it
// both stay unset.
inline MirtRoomView room(qint64 id, MirtRoomType type = MirtRoomType::group,
                         std::optional<QString> lastId = std::nullopt, QString lastReadId = u"0"_s) {
    MirtRoomView r;
    r.id = id;
    r.type = type;
    r.name = u"Room %1"_s.arg(id);
    r.lastReadId = std::move(lastReadId);
    if (lastId) {
        r.lastMessage = msg(*lastId, id);
        r.lastMessageAt = r.lastMessage->createdAt;
    }
    return r;
}

inline QString frame(const MirtServerMessage& message) { return QString::fromUtf8(message.encode()); }
inline QString ready() { return frame(MirtWsReady{1, u"2026-01-01T00:00:05.000Z"_s}); }
inline QString live(const MirtMessageView& m) { return frame(MirtWsMsg{m}); }
inline QString backlog(const QList<MirtMessageView>& list) { return frame(MirtWsBacklog{list}); }

// A text outbox row of room 10.
inline PendingSendsCompanion outboxRow(const QString& id, qint64 createdAt,
                                       const QString& status = u"queued"_s) {
    auto row = chat_db_test::pending(id, 10, createdAt, status);
    row.body = u"hello "_s + id;
    row.attachments = u"[]"_s;
    return row;
}

using chat_db_test::idsOf;

// A socket whose since comes from the repository, and the repository over it; background
// failures are collected in reported by their reasons.
inline std::pair<std::shared_ptr<MirtSocket>, std::shared_ptr<MirtChatRepository>> makeRepository(
    std::shared_ptr<MirtChatApi> api, MirtDatabase db, MirtUserView me, MirtClock& clock,
    QStringList& reported) {
    // The socket needs the repository for since and the repository needs the socket, so the
    // closure gets a holder that is filled once both exist. The pointer is weak so that the
    // closure does not keep the repository alive.
    auto holder = std::make_shared<std::weak_ptr<MirtChatRepository>>();
    MirtSocket::Inputs in;
    in.fetchTicket = [api](CancelToken cancel) { return api->wsTicket(cancel); };
    // May run only while the repository exists: after the holder is filled below and before the
    // last owner lets go.
    in.since = [holder] { return holder->lock()->sinceForHello(); };
    // A constant instead of random numbers keeps what the socket derives from them the same on
    // every run.
    in.random = [] { return 0.0; };
    in.log = [](const QString&) {};
    auto socket = std::make_shared<MirtSocket>(in, clock);
    MirtChatReports reports;
    // The list is captured by reference, so it must outlive the last report. Non-fatal reports go
    // into the same list, told apart by their prefix.
    reports.caught = [&reported](std::exception_ptr, const QString& reason) { reported.append(reason); };
    reports.nonFatal = [&reported](std::exception_ptr, const QString& reason) {
        reported.append(u"nonFatal: "_s + reason);
    };
    auto repo = std::make_shared<MirtChatRepository>(std::move(api), std::move(db), std::move(me),
                                                     socket, clock, reports);
    *holder = repo;
    return {socket, repo};
}

class RepoRig {
public:
    RepoRig() : db(MirtDatabase::forUser(1, dir.path())) {
        http.on("POST", u"/api/mirt/ws-ticket"_s, [this](const TestRequest&) {
            return TestReply::data(QJsonObject{
                {u"ticket"_s, u"tk"_s}, {u"wsUrl"_s, ws.url(u"/api/mirt/ws?ticket=tk"_s).toString()}});
        });
        // Reads serverRooms at request time, so a test may fill or change the list after the rig
        // is built.
        http.on("GET", u"/api/mirt/rooms"_s, [this](const TestRequest&) {
            QJsonArray list;
            for (const auto& r : serverRooms) list.append(r.toJson().toJsonObject());
            return TestReply::data(list);
        });
        // The user's own to-dos, preloaded at every ready: none.
        http.on("GET", u"/api/mirt/todos"_s, [](const TestRequest&) {
            return TestReply::data(MirtMyTodosRes{}.toJson().toJsonObject());
        });
        // Records the since of each hello. A missing since and a JSON null both become the text
        // "null"; frames of other types are ignored.
        ws.onText([this](QWebSocket*, const QString& text) {
            const auto hello = QJsonDocument::fromJson(text.toUtf8()).object();
            if (hello.value(u"type"_s) != u"hello"_s) return;
            hellos.append(hello.value(u"since"_s).isString() ? hello.value(u"since"_s).toString()
                                                             : u"null"_s);
        });
        api = std::make_shared<MirtChatApi>(std::make_shared<ApiClient>(ApiClientSettings{http.url()}, clock));
        MirtUserView me;
        me.id = 1;
        me.name = u"Ana"_s;
        std::tie(socket, repo) = makeRepository(api, db, me, clock, reported);
        // Listening begins before connect() can start the repository, so push() counts from the
        // first event on.
        eventsSub = repo->events().listen([this](const MirtServerMessage& m) { events.append(m); },
                                          {}, [this] { eventsDone = true; });
    }

    ~RepoRig() {
        // The repository stops before its database closes, and the drain lets callbacks already
        // queued run while the members they refer to still exist.
        await(repo->dispose());
        await(db.close());
        drainEvents();
    }

    // Starts the repository and waits for its hello.
    void connect() {
        // A hello seen earlier also satisfies this wait, so it proves a fresh hello only on the
        // first call.
        await(repo->start());
        ASSERT_TRUE(waitUntil([&] { return !hellos.isEmpty() && ws.connectionCount() == 1; }));
    }

    // Pushes frames and waits until the repository has applied them all.
    void push(const QStringList& frames) {
        // Counts on each frame bringing one event: with 2 events so far and 3 frames, it waits for
        // 5. A frame that brings none makes the wait fail.
        const auto target = events.size() + frames.size();
        for (const auto& f : frames) ws.sendToAll(f);
        ASSERT_TRUE(waitUntil([&] { return events.size() >= target; })) << events.size();
    }

    // Serves the room's page; counts requests.
    void servePage(qint64 roomId, QList<MirtMessageView> page, bool hasMore) {
        http.on("GET", u"/api/mirt/rooms/%1/messages"_s.arg(roomId), [page, hasMore](const TestRequest&) {
            return TestReply::data(MirtMessagesRes{page, hasMore}.toJson().toJsonObject());
        });
    }
    void serveDetail(const MirtRoomView& r) {
        // The handler keeps a copy of the room; later changes to the caller's object do not reach
        // the reply.
        http.on("GET", u"/api/mirt/rooms/%1"_s.arg(r.id), [r](const TestRequest&) {
            MirtRoomDetailRes detail;
            detail.room = r;
            return TestReply::data(detail.toJson().toJsonObject());
        });
    }

    std::optional<QString> mark() { return await(db.maxSeenId()); }
    std::optional<MirtRoomView> storedRoom(qint64 id) { return await(db.roomById(id)); }
    QStringList storedIds(qint64 roomId) { return idsOf(await(db.latestMessages(roomId))); }

    FakeClock clock;
    // Declared before db, which is opened on its path in the constructor and is destroyed before
    // the directory goes.
    QTemporaryDir dir;
    TestHttpServer http;
    TestSocketServer ws;
    MirtDatabase db;
    std::shared_ptr<MirtChatApi> api;
    std::shared_ptr<MirtSocket> socket;
    std::shared_ptr<MirtChatRepository> repo;
    QList<MirtRoomView> serverRooms;
    QStringList hellos;
    QStringList reported;
    QList<MirtServerMessage> events;
    bool eventsDone = false;
    Subscription eventsSub;
};

}  // namespace chat_repo_test
