/*
 * Builds sample messages, rooms and outbox rows, opens databases in a temporary folder and records
 * what their streams emit. A test fixture derives from the base class here, opens its database
 * through it, writes the sample values and awaits each call. What was stored can then be checked
 * through the program's own reads or through a separate SQLite connection to the same file.
 * Watched queries are collected into a vector, so tests can count emissions as well as compare the
 * newest one.
 */
#pragma once

#include "core/utils/console.h"
#include "features/chat/data/local/mirt_database.h"
#include "support/await.h"
#include "support/printers.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace chat_db_test {

using namespace Qt::StringLiterals;

// The text follows from the id, so id "2" carries "text 2" and a lookup can be checked without
// keeping the original. The timestamp is the same for each message, so it can't serve to tell them
// apart.
inline MirtMessageView message(const QString& id, qint64 roomId, qint64 sender = 1,
                               std::optional<QString> clientMsgId = std::nullopt,
                               MirtMessageKind kind = MirtMessageKind::text) {
    MirtMessageView m;
    m.id = id;
    m.roomId = roomId;
    m.senderId = sender;
    m.senderName = u"Ana"_s;
    m.kind = kind;
    m.text = u"text "_s + id;
    m.clientMsgId = std::move(clientMsgId);
    m.createdAt = u"2026-01-02T03:04:05.000Z"_s;
    return m;
}

inline MirtRoomView room(qint64 id, std::optional<QString> pinnedAt = std::nullopt,
                         std::optional<QString> lastMessageAt = std::nullopt, bool hidden = false) {
    MirtRoomView r;
    r.id = id;
    r.type = MirtRoomType::group;
    r.name = u"Room %1"_s.arg(id);
    r.pinnedAt = std::move(pinnedAt);
    r.lastMessageAt = std::move(lastMessageAt);
    if (hidden) r.hidden = true;
    return r;
}

// Fields left unset here, such as error and attachments, stay out of the write: putting a known
// row again keeps their stored values.
inline PendingSendsCompanion pending(const QString& clientMsgId, qint64 roomId, qint64 createdAt,
                                     const QString& status = u"queued"_s) {
    PendingSendsCompanion row;
    row.clientMsgId = clientMsgId;
    row.roomId = roomId;
    row.kind = u"text"_s;
    row.body = u"hello"_s;
    row.status = status;
    row.createdAt = createdAt;
    return row;
}

inline QStringList idsOf(const QList<MirtMessageView>& messages) {
    QStringList ids;
    for (const auto& m : messages) ids.append(m.id);
    return ids;
}

inline QList<qint64> idsOf(const QList<MirtRoomView>& rooms) {
    QList<qint64> ids;
    for (const auto& r : rooms) ids.append(r.id);
    return ids;
}

// A second, plain connection to a database file on the test's thread, for building fixture
// files and looking at what the program stored.
class RawDb {
public:
    // Qt keeps connections in a registry by name, and adding a name twice replaces the first
    // connection. The random name lets several of these objects exist at once.
    explicit RawDb(const QString& path) : _name(QUuid::createUuid().toString()) {
        auto db = QSqlDatabase::addDatabase(u"QSQLITE"_s, _name);
        db.setDatabaseName(path);
        if (!db.open()) ADD_FAILURE() << db.lastError().text().toStdString();
    }
    ~RawDb() {
        // The temporary handle is gone by the end of this statement, as removeDatabase needs no
        // handle to be in use. Passing false keeps the lookup from reopening the connection.
        QSqlDatabase::database(_name, false).close();
        QSqlDatabase::removeDatabase(_name);
    }
    void exec(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery q(QSqlDatabase::database(_name, false));
        q.prepare(sql);
        for (qsizetype i = 0; i < values.size(); ++i) q.bindValue(int(i), values[i]);
        if (!q.exec()) ADD_FAILURE() << sql.toStdString() << ": " << q.lastError().text().toStdString();
    }
    // The first column of every row, as text ("NULL" for null).
    QStringList column(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery q(QSqlDatabase::database(_name, false));
        q.prepare(sql);
        for (qsizetype i = 0; i < values.size(); ++i) q.bindValue(int(i), values[i]);
        // A failed query marks the test as failed but doesn't stop it; the loop below then finds
        // no rows and the result is empty.
        if (!q.exec()) ADD_FAILURE() << sql.toStdString() << ": " << q.lastError().text().toStdString();
        QStringList out;
        while (q.next()) out.append(q.value(0).isNull() ? u"NULL"_s : q.value(0).toString());
        return out;
    }
    // No rows gives an empty string, while a null in the first row gives "NULL".
    QString scalar(const QString& sql, const QVariantList& values = {}) {
        const auto rows = column(sql, values);
        return rows.isEmpty() ? QString() : rows.first();
    }

private:
    QString _name;
};

// Every emission of a stream, kept while the collector lives.
template <class T>
struct Collected {
    std::vector<T> values;
    int errors = 0;
    Subscription subscription;

    // The callbacks hold this object's address, so it must stay where it was built while
    // subscribed.
    explicit Collected(const Stream<T>& stream) {
        subscription = stream.listen([this](const T& v) { values.push_back(v); },
                                     [this](std::exception_ptr) { ++errors; });
    }
    // Needs at least one emission, so wait for one first. The reference may dangle once another
    // value arrives.
    const T& last() const { return values.back(); }
};

// Console lines (where reports go without a crash-report service) while it lives.
struct ConsoleLines {
    QStringList lines;
    MirtConsole previous;
    ConsoleLines() { previous = mirtSetConsole([this](const QString& l) { lines.append(l); }); }
    ~ConsoleLines() { mirtSetConsole(previous); }
    int containing(const QString& part) const {
        // Counts lines, not occurrences: a line holding the part twice adds one.
        int n = 0;
        for (const auto& l : lines) n += l.contains(part) ? 1 : 0;
        return n;
    }
};

// A database in a temporary application-support folder, closed at the end.
class DatabaseTest : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the databases are closed while their
    // folder still exists.
    void TearDown() override {
        for (auto& db : _opened) await(db.close());
    }
    MirtDatabase open(qint64 userId = 42) {
        auto db = MirtDatabase::forUser(userId, dir());
        _opened.push_back(db);
        return db;
    }
    QString dir() const { return _tmp.path() + u"/support"_s; }
    // Must match the file name the database picks for the user, or raw checks would look at
    // another file. User 42 gives velkin_u42.sqlite.
    QString pathOf(qint64 userId = 42) const { return dir() + u"/velkin_u%1.sqlite"_s.arg(userId); }

    QTemporaryDir _tmp;
    std::vector<MirtDatabase> _opened;
};

}  // namespace chat_db_test
