/*
 * Keeps one SQLite connection with its cached statements, nested transactions and a record of what
 * was changed. ensureOpen() opens the file and runs the set-up; after that, reads go through
 * select() and done(), and writes through the write functions or the raw statements. SQLite
 * failures in running statements reach fail(), which reads the error code and notices when SQLite
 * has ended the transaction by itself. Writes collect marks in _changed, which a rollback of the
 * outermost level clears and takeCommittedChanges() hands out after a commit. The begin(),
 * commit() and rollback() calls must pair up, since _depth alone decides between a real
 * transaction and a savepoint.
 */
#include "features/chat/data/local/mirt_db_connection.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtSql/QSqlDriver>
#include <QtSql/QSqlError>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

MirtDatabaseError::MirtDatabaseError(QString message, int sqliteCode)
    : MirtError(std::move(message)), _code(sqliteCode) {}

bool MirtDatabaseError::isStorageFault() const {
    // An extended code keeps its primary code in the low byte: SQLITE_IOERR_WRITE is 778, and 778
    // & 0xff is 10, SQLITE_IOERR. Code 0 ends in the default case.
    switch (_code & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CORRUPT:
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
        return true;
    default:
        return false;
    }
}

MirtDbConnection::MirtDbConnection(QString path, QString connectionName, SetUp setUp)
    : _path(std::move(path)), _name(std::move(connectionName)), _setUp(std::move(setUp)) {
    // This only registers the connection under its name; the file is opened later, by openFile().
    _db = QSqlDatabase::addDatabase(u"QSQLITE"_s, _name);
}

MirtDbConnection::~MirtDbConnection() {
    shutDown();
}

void MirtDbConnection::ensureOpen() {
    if (_open) return;
    openFile();
    try {
        if (_setUp) _setUp(*this);
    } catch (...) {
        // A half set-up file must not stay open, or the next ensureOpen() would return at once and
        // skip the set-up.
        closeFile();
        throw;
    }
    // Marks left by the set-up are dropped, so they are not handed out as changes of the first
    // job.
    _changed = {};
}

void MirtDbConnection::openFile() {
    if (_open) return;
    if (!_db.isValid()) throw MirtDatabaseError(u"the database connection was shut down"_s);
    const QString dir = QFileInfo(_path).absolutePath();
    if (!QDir().mkpath(dir)) {
        throw MirtDatabaseError(u"could not create the folder %1"_s.arg(dir), SQLITE_CANTOPEN);
    }
    _db.setDatabaseName(_path);
    if (!_db.open()) {
        const QString detail = _db.lastError().text();
        _db.close();
        throw MirtDatabaseError(u"could not open the database: %1"_s.arg(detail), SQLITE_CANTOPEN);
    }
    _open = true;
}

// Ends the statements of both caches. SQLite cannot fully close a connection that still has live
// statements, so this runs before the close. References from prepare() and pointers from
// prepareRaw() are invalid afterwards.
void MirtDbConnection::dropStatements() {
    for (auto* query : std::as_const(_statements)) delete query;
    _statements.clear();
    for (auto* statement : std::as_const(_rawStatements)) sqlite3_finalize(statement);
    _rawStatements.clear();
}

void MirtDbConnection::closeFile() {
    dropStatements();
    if (_db.isValid()) _db.close();
    _open = false;
    _depth = 0;
    _broken = false;
    _changed = {};
}

// A second call finds _db invalid and returns, so the destructor may follow an explicit
// shutDown(). Each rollback() lowers _depth by one, which ends the loop.
void MirtDbConnection::shutDown() {
    if (!_db.isValid()) return;
    while (_open && _depth > 0) rollback();
    closeFile();
    // Qt expects no QSqlDatabase copy to hold the connection when it is removed, so the member
    // lets go first.
    _db = QSqlDatabase();
    QSqlDatabase::removeDatabase(_name);
}

sqlite3* MirtDbConnection::handle() const {
    const QVariant v = _db.driver() ? _db.driver()->handle() : QVariant();
    if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0) {
        // The variant stores the pointer itself, so constData() is the address of a sqlite3* and
        // is dereferenced once.
        return *static_cast<sqlite3* const*>(v.constData());
    }
    return nullptr;
}

void MirtDbConnection::fail(const QString& what, const QString& detail) {
    sqlite3* h = handle();
    // The code belongs to the latest call on the handle, so it must be read before anything else
    // runs there.
    fail(what, detail, h ? sqlite3_extended_errcode(h) : 0);
}

void MirtDbConnection::fail(const QString& what, const QString& detail, int code) {
    sqlite3* h = handle();
    // A full disk or an I/O error can end the whole transaction inside SQLite; what is left of
    // it must not run on as single statements.
    if (_depth > 0 && h && sqlite3_get_autocommit(h)) _broken = true;
    throw MirtDatabaseError(u"%1: %2"_s.arg(what, detail), code);
}

void MirtDbConnection::checkUsable() {
    if (!_open) throw MirtDatabaseError(u"the database is not open"_s);
    if (_broken) {
        throw MirtDatabaseError(u"the transaction was already rolled back by an earlier failure"_s);
    }
}

// The SQL text is the key, so two users of the same text share one query: finish reading its rows
// before running that text again. The hash holds pointers, so references stay good when it grows.
QSqlQuery& MirtDbConnection::prepare(const QString& sql) {
    if (auto* found = _statements.value(sql)) return *found;
    if (!_open) throw MirtDatabaseError(u"the database is not open"_s);
    auto query = std::make_unique<QSqlQuery>(_db);
    query->setForwardOnly(true);
    if (!query->prepare(sql)) fail(u"could not prepare a statement"_s, query->lastError().text());
    auto* kept = query.release();
    _statements.insert(sql, kept);
    return *kept;
}

void MirtDbConnection::step(QSqlQuery& query) {
    checkUsable();
    if (!query.exec()) fail(u"statement failed"_s, query.lastError().text());
}

QSqlQuery& MirtDbConnection::select(const QString& sql, const QVariantList& values) {
    auto& query = prepare(sql);
    for (qsizetype i = 0; i < values.size(); ++i) query.bindValue(int(i), values[i]);
    step(query);
    return query;
}

void MirtDbConnection::done(QSqlQuery& query) {
    // finish() clears the query's error, so it is copied first.
    const QSqlError error = query.lastError();
    query.finish();
    if (error.type() != QSqlError::NoError) fail(u"reading failed"_s, error.text());
}

int MirtDbConnection::write(unsigned tables, const QString& sql, const QVariantList& values) {
    const int rows = writeUnmarked(sql, values);
    // A write that matches no row marks nothing, so watchers of these tables are not woken for it.
    if (rows > 0) touch(tables);
    return rows;
}

int MirtDbConnection::writeRoom(unsigned tables, qint64 roomId, const QString& sql,
                                const QVariantList& values) {
    const int rows = writeUnmarked(sql, values);
    if (rows > 0) touch(tables, roomId);
    return rows;
}

int MirtDbConnection::writeUnmarked(const QString& sql, const QVariantList& values) {
    auto& query = select(sql, values);
    const int rows = query.numRowsAffected();
    query.finish();
    return rows;
}

void MirtDbConnection::execute(const QString& sql) {
    checkUsable();
    // A throwaway query keeps one-off text out of the statement cache.
    QSqlQuery query(_db);
    if (!query.exec(sql)) fail(u"statement failed"_s, query.lastError().text());
}

sqlite3_stmt* MirtDbConnection::prepareRaw(const char* sql) {
    if (auto* found = _rawStatements.value(sql)) return found;
    if (!_open) throw MirtDatabaseError(u"the database is not open"_s);
    sqlite3* h = handle();
    if (!h) throw MirtDatabaseError(u"the SQL driver gives no SQLite handle"_s);
    sqlite3_stmt* statement = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long; -1 reads the text
    // up to its terminating zero.
    const int rc = sqlite3_prepare_v3(h, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        fail(u"could not prepare a statement"_s, QString::fromUtf8(sqlite3_errmsg(h)),
             sqlite3_extended_errcode(h));
    }
    _rawStatements.insert(sql, statement);
    return statement;
}

void MirtDbConnection::checkBind(int rc) {
    if (rc == SQLITE_OK) return;
    sqlite3* h = handle();
    fail(u"could not bind a value"_s, QString::fromUtf8(sqlite3_errstr(rc)),
         h ? sqlite3_extended_errcode(h) : rc);
}

void MirtDbConnection::stepRaw(sqlite3_stmt* statement) {
    checkUsable();
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) {
        // The reset makes the statement ready for new values. It does not clear the old bindings,
        // which stay until they are replaced.
        sqlite3_reset(statement);
        return;
    }
    sqlite3* h = handle();
    // The message and code are copied before the reset, because a later SQLite call may overwrite
    // them.
    const QString detail = QString::fromUtf8(sqlite3_errmsg(h));
    const int code = sqlite3_extended_errcode(h);
    sqlite3_reset(statement);
    // A row from a write is a mistake in the statement, not an SQLite error, so it gets code 0 and
    // does not count as a storage fault.
    fail(u"statement failed"_s, rc == SQLITE_ROW ? u"a write gave rows"_s : detail,
         rc == SQLITE_ROW ? 0 : code);
}

bool MirtDbConnection::stepRawRow(sqlite3_stmt* statement) {
    checkUsable();
    const int rc = sqlite3_step(statement);
    // The statement stays on this row, and its column values are valid only until the next step or
    // reset.
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) {
        sqlite3_reset(statement);
        return false;
    }
    sqlite3* h = handle();
    const QString detail = QString::fromUtf8(sqlite3_errmsg(h));
    const int code = sqlite3_extended_errcode(h);
    sqlite3_reset(statement);
    fail(u"statement failed"_s, detail, code);
}

bool MirtDbConnection::control(const QString& sql) {
    QSqlQuery query(_db);
    return query.exec(sql);
}

void MirtDbConnection::begin() {
    checkUsable();
    // Depth 0 gives BEGIN, depth 1 gives SAVEPOINT mirt_sp_1 and depth 2 gives mirt_sp_2. _depth
    // rises only after success, so a failed begin() needs no rollback().
    const QString sql = _depth == 0 ? u"BEGIN"_s : u"SAVEPOINT mirt_sp_%1"_s.arg(_depth);
    QSqlQuery query(_db);
    if (!query.exec(sql)) fail(u"could not start a transaction"_s, query.lastError().text());
    ++_depth;
}

void MirtDbConnection::commit() {
    if (_depth == 0) throw MirtDatabaseError(u"no transaction to commit"_s);
    // Nothing is left to commit here, so the caller gets an error instead of a false success.
    if (_broken) {
        if (--_depth == 0) {
            _broken = false;
            _changed = {};
        }
        throw MirtDatabaseError(u"the transaction was rolled back by an earlier failure"_s);
    }
    if (_depth > 1) {
        QSqlQuery query(_db);
        // The savepoint was named before _depth rose, hence the minus one: at depth 2 this
        // releases mirt_sp_1. If it fails, _depth stays, so the following rollback() still undoes
        // this level.
        if (!query.exec(u"RELEASE mirt_sp_%1"_s.arg(_depth - 1))) {
            fail(u"could not end a nested transaction"_s, query.lastError().text());
        }
        --_depth;
        return;
    }
    QSqlQuery query(_db);
    if (!query.exec(u"COMMIT"_s)) {
        const QString detail = query.lastError().text();
        sqlite3* h = handle();
        const int code = h ? sqlite3_extended_errcode(h) : 0;
        // A failed COMMIT can leave the transaction open, for example when the file is busy. It is
        // ended here, after the error was read, so that the next begin() can start.
        if (h && !sqlite3_get_autocommit(h)) control(u"ROLLBACK"_s);
        _depth = 0;
        _broken = false;
        _changed = {};
        throw MirtDatabaseError(u"could not commit: %1"_s.arg(detail), code);
    }
    _depth = 0;
}

void MirtDbConnection::rollback() {
    // transaction() also calls this after a failed outermost commit(), which has already set
    // _depth to 0.
    if (_depth == 0) return;
    if (_depth == 1) {
        sqlite3* h = handle();
        // ROLLBACK is itself an error when SQLite has already ended the transaction, hence the
        // check.
        if (h && !sqlite3_get_autocommit(h)) control(u"ROLLBACK"_s);
        _depth = 0;
        _broken = false;
        _changed = {};
        return;
    }
    const int level = _depth - 1;
    if (!_broken) {
        // ROLLBACK TO undoes the writes but leaves the savepoint in place, so RELEASE must follow.
        // Marks of the undone writes stay in _changed, so the outer commit may name more than it
        // changed, but not less.
        control(u"ROLLBACK TO mirt_sp_%1"_s.arg(level));
        control(u"RELEASE mirt_sp_%1"_s.arg(level));
    }
    --_depth;
}

MirtDbChange MirtDbConnection::takeCommittedChanges() {
    if (_depth > 0) return {};
    return std::exchange(_changed, {});
}

void MirtDbConnection::report(std::exception_ptr error, QString reason) {
    _reports.append({std::move(error), std::move(reason)});
}

void MirtDbConnection::noteFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MirtDatabaseError& e) {
        // Faults are told apart by extended code, so a read error (266) and a write error (778)
        // are each reported once. Closing and reopening the file does not empty the set.
        if (!e.isStorageFault() || _reportedFaults.contains(e.sqliteCode())) return;
        _reportedFaults.insert(e.sqliteCode());
        report(error, u"本機聊天資料庫存取失敗"_s);
    } catch (...) {
        // Other failures (a row the model cannot read) go to the caller only.
    }
}

// Needs only an open file, so the set-up can call it after openFile(). SQLite gives 0 for a file
// whose version was not set.
int MirtDbConnection::userVersion() {
    auto& query = select(u"PRAGMA user_version"_s);
    const int version = query.next() ? query.value(0).toInt() : 0;
    done(query);
    return version;
}
