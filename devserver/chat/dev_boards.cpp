/*
 * Offers a small fixed set of task boards over HTTP and turns chat messages into tasks on them.
 * Boards and their groups are compiled in, members are read from the store's staff users, and the
 * tasks made are rows of message_tasks. A client reads the boards, then one board's groups and
 * members, and posts its choice to the to-task route, which checks it all again because the ids
 * come from the request. The row is keyed by message, so a repeated request finds the first task.
 */
#include "devserver/chat/dev_boards.h"

#include "devserver/chat/dev_routes.h"
#include "features/chat/models/mirt_id.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QCborArray>
#include <QtCore/QCborMap>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtSql/QSqlQuery>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

constexpr int kMaxTaskName = 200;

// An archived group is still listed with its flag, but toTask refuses it as a target.
struct BoardGroup {
    qint64 id;
    const char16_t* name;
    bool archived;
};
// Every board must fill all three group slots: a shorter initialiser would leave a group with id 0
// and a null name, which groups() would list.
struct Board {
    qint64 id;
    const char16_t* name;
    const char16_t* role;  // the team's role on it
    BoardGroup groups[3];
};
// Boards 1 and 3 take tasks; on board 2 the team only views, so the client leaves it out.
// Board 3 has only part of the team as members, so a switch of boards changes both lists.
const Board kBoards[] = {
    {1, u"開發看板", u"editor", {{11, u"待辦", false}, {12, u"進行中", false}, {13, u"舊工作", true}}},
    {2, u"公告看板", u"viewer", {{21, u"公告", false}, {22, u"草稿", false}, {23, u"封存", true}}},
    {3, u"設計看板", u"editor", {{31, u"靈感", false}, {32, u"封存稿", true}, {33, u"定稿", false}}},
};
// Must be the id of an entry in kBoards, as members() compares the requested board with it.
constexpr qint64 kPartTeamBoard = 3;
constexpr int kPartTeamSize = 2;

// The pointer leads into the constant table, so it stays valid for the whole run. An unknown id
// gives nullptr.
const Board* findBoard(qint64 id) {
    for (const auto& b : kBoards) {
        if (b.id == id) return &b;
    }
    return nullptr;
}

}  // namespace

// The primary key on message_id holds the rule of one task per message in the database itself. An
// existing table is kept, so tasks in a reused store are still found.
DevBoards::DevBoards(DevStore& store, MirtClock& clock) : _store(store), _clock(clock) {
    _store.execute(u"CREATE TABLE IF NOT EXISTS message_tasks ("
                   u"message_id INTEGER PRIMARY KEY REFERENCES messages(id), task_id INTEGER NOT NULL UNIQUE, "
                   u"board_id INTEGER NOT NULL, group_id INTEGER NOT NULL, name TEXT NOT NULL, "
                   u"assignees TEXT NOT NULL, created_at INTEGER NOT NULL)"_s);
}

void DevBoards::registerRoutes(DevRouter& router, DevChat::Authenticate auth) {
    // The router is captured by reference because this helper runs only during registration. The
    // handlers keep the DevBoards pointer, so this object must outlive their use.
    const auto route = [&router, auth, this](const QByteArray& method, const QString& path,
                                             auto fn) { devCallerRoute(router, auth, method, path, this, fn); };
    router.add("GET", u"/api/boards"_s, [this, auth](const DevRequest& r) { return boards(auth(r)); });
    route("GET", u"/api/boards/{boardId}/groups"_s, &DevBoards::groups);
    route("GET", u"/api/boards/{boardId}/members"_s, &DevBoards::members);
    route("POST", u"/api/mirt/messages/{messageId}/to-task"_s, &DevBoards::toTask);
}

// Throws for an unknown board, so a caller may look the returned id up again and use the pointer
// without a null check.
qint64 DevBoards::board(const QString& idText) {
    const qint64 id = devParseId(idText, u"boardId"_s);
    if (!findBoard(id)) throw DevHttpError(404, u"找不到看板"_s, u"mirt-board-not-found"_s);
    return id;
}

// View-only boards are included; user_role is what lets the client tell them apart.
DevResponse DevBoards::boards(const DevCaller&) {
    QCborArray list;
    for (const auto& b : kBoards) {
        QCborMap entry;
        entry.insert(u"id"_s, b.id);
        entry.insert(u"name"_s, QString::fromUtf16(b.name));
        entry.insert(u"user_role"_s, QString::fromUtf16(b.role));
        list.append(entry);
    }
    return DevResponse::data(list);
}

DevResponse DevBoards::groups(const DevCaller&, const DevRequest& request) {
    const Board* b = findBoard(board(request.params.at(0)));
    QCborArray list;
    for (const auto& g : b->groups) {
        QCborMap entry;
        entry.insert(u"id"_s, g.id);
        entry.insert(u"name"_s, QString::fromUtf16(g.name));
        entry.insert(u"is_archived"_s, g.archived);
        list.append(entry);
    }
    return DevResponse::data(list);
}

DevResponse DevBoards::members(const DevCaller&, const DevRequest& request) {
    const qint64 id = board(request.params.at(0));
    // The team's staff are the boards' members; the part-team board has the newest few.
    const QString staff = u"SELECT id, name FROM users WHERE access = 'staff' AND id NOT IN "
                          u"(SELECT user_id FROM deleted_users)"_s;
    // The inner query takes the highest ids and the outer one puts them back in ascending order.
    // With staff 1 to 5 and a size of 2, it picks 5 and 4 and answers 4, 5.
    auto& q = _store.query(id == kPartTeamBoard
                               ? u"SELECT id, name FROM (%1 ORDER BY id DESC LIMIT %2) ORDER BY id"_s.arg(staff).arg(kPartTeamSize)
                               : staff + u" ORDER BY id"_s);
    QCborArray list;
    while (q.next()) {
        QCborMap entry;
        entry.insert(u"id_usr"_s, q.value(0).toLongLong());
        entry.insert(u"name"_s, q.value(1).toString());
        list.append(entry);
    }
    q.finish();
    return DevResponse::data(list);
}

// All input is checked before the lookup of an existing task, so even a repeated request needs a
// valid board, group, name and assignees, although the stored task then wins.
DevResponse DevBoards::toTask(const DevCaller& caller, const DevRequest& request) {
    const auto id = parseMirtId(request.params.at(0));
    // The bound keeps the cast to qint64 below from turning a large id into a negative one.
    if (!id || *id > static_cast<MirtIdValue>(std::numeric_limits<qint64>::max())) {
        throw devBadRequest(u"訊息編號格式錯誤"_s);
    }
    const auto message = _store.message(static_cast<qint64>(*id));
    // A message in a room the caller isn't in gets the same 404 as one that doesn't exist, so the
    // answer doesn't reveal it.
    if (!message || !_store.member(message->roomId, caller.userId)) {
        throw DevHttpError(404, u"找不到訊息"_s, u"mirt-message-not-found"_s);
    }
    const QJsonObject body = devJsonBody(request);
    const Board* b = findBoard(devRequiredInteger(body, u"boardId"_s));
    if (!b) throw DevHttpError(404, u"找不到看板"_s, u"mirt-board-not-found"_s);
    if (QStringView(b->role) == u"viewer") {
        throw DevHttpError(403, u"你沒有這個看板的編輯權限"_s, u"mirt-board-read-only"_s);
    }
    const qint64 groupId = devRequiredInteger(body, u"groupId"_s);
    // The search stays within the chosen board: board 1 accepts 11 and 12, but refuses 13 as
    // archived and 21 as another board's group.
    const auto group = std::find_if(std::begin(b->groups), std::end(b->groups),
                                    [&](const BoardGroup& g) { return g.id == groupId && !g.archived; });
    if (group == std::end(b->groups)) throw devBadRequest(u"找不到這個群組"_s);
    const QString name = devRequiredText(body, u"name"_s).trimmed();
    // The length is taken after trimming and counts UTF-16 units, so a name of blanks only is
    // refused.
    if (name.isEmpty() || name.size() > kMaxTaskName) throw devBadRequest(u"任務名稱格式錯誤"_s);
    QJsonArray assignees;
    // A missing or non-array assigneeIds reads as an empty array, which makes a task without
    // assignees.
    for (const auto& v : body.value(u"assigneeIds"_s).toArray()) {
        const auto user = v.isDouble() ? _store.user(v.toInteger()) : std::nullopt;
        if (!user || user->access != u"staff"_s) throw devBadRequest(u"指派對象必須是看板成員"_s);
        assignees.append(user->id);
    }

    bool existed = true;
    auto& found = _store.query(u"SELECT task_id, board_id FROM message_tasks WHERE message_id = ?"_s,
                               {message->id});
    qint64 taskId = 0;
    // Starts as the requested board, but an existing task replaces it with its own, so the link
    // leads to where the task really is.
    qint64 boardId = b->id;
    if (found.next()) {
        taskId = found.value(0).toLongLong();
        boardId = found.value(1).toLongLong();
    }
    found.finish();
    // Zero can stand for "no task yet" because the numbering below starts at 1: an empty table
    // gives 0 + 1, and a highest id of 41 gives 42.
    if (taskId == 0) {
        existed = false;
        auto& next = _store.query(u"SELECT COALESCE(MAX(task_id), 0) + 1 FROM message_tasks"_s);
        next.next();
        taskId = next.value(0).toLongLong();
        next.finish();
        _store.query(u"INSERT INTO message_tasks(message_id, task_id, board_id, group_id, name, assignees, "
                     u"created_at) VALUES(?, ?, ?, ?, ?, ?, ?)"_s,
                     {message->id, taskId, b->id, groupId, name,
                      QString::fromUtf8(QJsonDocument(assignees).toJson(QJsonDocument::Compact)),
                      _clock.nowMs()});
    }
    // The stand-in carries no attachments over.
    QCborMap data;
    data.insert(u"url"_s, u"/boards/%1/tasks/%2"_s.arg(boardId).arg(taskId));
    data.insert(u"taskId"_s, taskId);
    data.insert(u"boardId"_s, boardId);
    data.insert(u"existed"_s, existed);
    data.insert(u"attachedFiles"_s, 0);
    // For a message with 3 files the first answer reports 3 skipped, and later ones report 0
    // because nothing was attempted.
    data.insert(u"skippedFiles"_s, existed ? 0 : message->fileIds.size());
    return DevResponse::data(data);
}
