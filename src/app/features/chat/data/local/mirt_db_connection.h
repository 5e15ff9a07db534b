#pragma once

#include "foundation/errors/mirt_error.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtSql/QSqlDatabase>
#include <QtSql/QSqlQuery>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

// The tables a write touched, as bits, so that watched queries re-run after the commit.
namespace MirtDbTable {
inline constexpr unsigned rooms = 1;
inline constexpr unsigned messages = 2;
inline constexpr unsigned pendingSends = 4;
inline constexpr unsigned syncState = 8;
// Tables whose every row belongs to one room: their writes name the rooms they changed.
// sync_state rows belong to none.
inline constexpr unsigned roomScoped = rooms | messages | pendingSends;
}  // namespace MirtDbTable

// What a commit changed: the tables, and the rooms whose rows in the room-scoped ones changed.
// A write that cannot say which rooms it changed (many at once, or unknown ones) marks all.
struct MirtDbChange {
    unsigned tables = 0;
    bool allRooms = false;
    QSet<qint64> rooms;  // empty when allRooms

    bool touches(qint64 roomId) const { return allRooms || rooms.contains(roomId); }
    void addAllRooms(unsigned changed) {
        tables |= changed;
        if (!(changed & MirtDbTable::roomScoped)) return;
        allRooms = true;
        rooms.clear();
    }
    void addRoom(unsigned changed, qint64 roomId) {
        tables |= changed;
        if (!allRooms) rooms.insert(roomId);
    }
    void merge(const MirtDbChange& other) {
        tables |= other.tables;
        if (allRooms) return;
        if (other.allRooms) {
            allRooms = true;
            rooms.clear();
        } else {
            rooms.unite(other.rooms);
        }
    }
};

// A failed statement, open or transaction of the local database.
class MirtDatabaseError : public MirtError {
public:
    // sqliteCode: SQLite's extended result code, 0 when the failure is not SQLite's.
    explicit MirtDatabaseError(QString message, int sqliteCode = 0);

    int sqliteCode() const { return _code; }
    // The file or the disk failed (full, I/O error, read-only, corrupt, cannot be opened), as
    // opposed to a statement the program got wrong.
    bool isStorageFault() const;

private:
    int _code = 0;
};

// One SQLite connection. Created, used and destroyed on the database worker's thread only.
// Statements are prepared once per text and kept. Every value is bound, never spliced in.
class MirtDbConnection {
public:
    using SetUp = std::function<void(MirtDbConnection&)>;

    MirtDbConnection(QString path, QString connectionName, SetUp setUp);
    ~MirtDbConnection();
    MirtDbConnection(const MirtDbConnection&) = delete;
    MirtDbConnection& operator=(const MirtDbConnection&) = delete;

    const QString& path() const { return _path; }

    // Opens the file and runs the set-up on the first call, and again after a failed one.
    void ensureOpen();
    // For the set-up: the file itself, without the set-up.
    void openFile();
    void closeFile();
    bool isOpen() const { return _open; }

    // A prepared statement, forward only; its bound values stay until rebound.
    QSqlQuery& prepare(const QString& sql);
    // Runs a prepared statement with its bound values; throws MirtDatabaseError.
    void step(QSqlQuery& query);
    // Prepares, binds in order and runs. Read the rows, then call done(query), which throws
    // when reading stopped on a failure.
    QSqlQuery& select(const QString& sql, const QVariantList& values = {});
    void done(QSqlQuery& query);
    // Runs a write; marks `tables` changed, in every room, when a row changed. Gives the rows
    // changed.
    int write(unsigned tables, const QString& sql, const QVariantList& values = {});
    // The same for a write that changes rows of one room only.
    int writeRoom(unsigned tables, qint64 roomId, const QString& sql,
                  const QVariantList& values = {});
    // A write that marks nothing: its caller marks the rooms it changed with touch().
    int writeUnmarked(const QString& sql, const QVariantList& values = {});
    // Runs a statement that is neither a read nor a data write (schema, transaction control).
    void execute(const QString& sql);

    // The same kind of prepared statement on SQLite's own interface, for bulk writes where the
    // SQL driver's bookkeeping per bound value (a QVariant, a UTF-16 copy) costs more than the
    // row itself. Prepared once per text on this connection's handle, so it runs inside the
    // open transaction. Bind with sqlite3_bind_*, checked by checkBind, then stepRaw.
    // sql is a string literal: statements are kept by its address.
    sqlite3_stmt* prepareRaw(const char* sql);
    void checkBind(int rc);
    // Runs the statement once (it must give no rows) and resets it; throws MirtDatabaseError.
    void stepRaw(sqlite3_stmt* statement);
    // Steps a raw read: true with a row to read by sqlite3_column_*, false (and reset) at its
    // end; throws MirtDatabaseError. A reader that stops early resets the statement itself.
    bool stepRawRow(sqlite3_stmt* statement);

    // fn inside a transaction: the outermost level is BEGIN ... COMMIT, inner levels are
    // savepoints, so an inner failure undoes only its own writes and the outer commit takes
    // the rest. fn's failure rolls back its level and is rethrown.
    template <class F>
    decltype(auto) transaction(F&& fn) {
        begin();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
                fn();
                commit();
            } else {
                auto result = fn();
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }
    void begin();
    void commit();
    // Never throws: the failure that led here is the one that matters.
    void rollback();
    int depth() const { return _depth; }

    // Marks tables changed by the running transaction (or the single statement), in every
    // room or in one.
    void touch(unsigned tables) { _changed.addAllRooms(tables); }
    void touch(unsigned tables, qint64 roomId) { _changed.addRoom(tables, roomId); }
    // What changed since the last commit, once the connection is back outside a transaction;
    // nothing inside one. Taking it clears it.
    MirtDbChange takeCommittedChanges();

    // A failure the UI side reports (the set-up's notices).
    void report(std::exception_ptr error, QString reason);
    // A failed job: a fault of the file or the disk is reported, the first of each kind per
    // connection (a full disk fails every write until space is freed).
    void noteFailure(const std::exception_ptr& error);
    QList<std::pair<std::exception_ptr, QString>> takeReports() { return std::exchange(_reports, {}); }

    // The SQLite user version of the file.
    int userVersion();

    // Closes the connection for good (rolling back an open transaction).
    void shutDown();

private:
    [[noreturn]] void fail(const QString& what, const QString& detail);
    [[noreturn]] void fail(const QString& what, const QString& detail, int code);
    void checkUsable();
    // Transaction control: runs even in a broken transaction.
    bool control(const QString& sql);
    void dropStatements();
    sqlite3* handle() const;

    QString _path;
    QString _name;
    SetUp _setUp;
    QSqlDatabase _db;
    bool _open = false;
    QHash<QString, QSqlQuery*> _statements;  // owned
    QHash<const char*, sqlite3_stmt*> _rawStatements;  // finalized before the file closes
    int _depth = 0;
    // SQLite ended the transaction by itself after a failure (a full disk, an I/O error): the
    // statements left in it must fail instead of running outside it.
    bool _broken = false;
    MirtDbChange _changed;
    QList<std::pair<std::exception_ptr, QString>> _reports;
    QSet<int> _reportedFaults;
};
