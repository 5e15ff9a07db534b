#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// The life of a user's database file outside any open connection: its name and place, the
// process-wide record of databases that are being closed, and the deletion of a user's files.
// Everything here runs on the UI event loop. Kept below the session, which deletes a user's
// files after an account deletion.

// "velkin_u" followed by the decimal user id: the file's base name without extension.
QString mirtDbName(qint64 userId);

namespace MirtDatabaseFiles {

// The application-support directory of the platform.
QString defaultDir();
// dir (the application-support directory when empty) joined with the user's base name and
// ".sqlite".
QString databasePath(qint64 userId, const QString& dir = {});
// The suffixes of the file and of SQLite's companions, in the order they are deleted.
QStringList fileSuffixes();

// Records that the user's database is closing; `closing` is the whole shutdown (dispose the
// repository, then close the database). Its failure is swallowed: waiting for it never fails.
// A newer closing of the same user replaces the entry and stays recorded after an older one
// ends.
void trackClosing(qint64 userId, QCoro::Task<void> closing);
// Completes when every closing recorded at the moment of the call has completed.
QCoro::Task<void> waitAllClosing();
// Completes when the closing recorded for the user (if any) has completed.
QCoro::Task<void> waitClosingOf(qint64 userId);
bool isClosing(qint64 userId);

// Waits for the user's recorded closing, then deletes the database file and its "-wal", "-shm"
// and "-journal" companions in dir (the application-support directory when empty), each only
// where it exists. A failure to resolve the directory or to delete a file fails the task; files
// deleted before it stay deleted.
QCoro::Task<void> deleteFilesFor(qint64 userId, QString dir = {});

}  // namespace MirtDatabaseFiles
