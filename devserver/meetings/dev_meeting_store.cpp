/*
 * Keeps each meeting as one JSON text in a SQL table, with its id and code repeated in columns of
 * their own for lookup. A write replaces the whole row, so a caller loads a meeting, changes its
 * copy and puts it back. The table has to exist before the other functions run.
 */
#include "devserver/meetings/dev_meeting_store.h"

#include "devserver/store/dev_store.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonDocument>
#include <QtSql/QSqlQuery>

using namespace Qt::StringLiterals;

void devEnsureMeetingTables(DevStore& store) {
    store.execute(
        u"CREATE TABLE IF NOT EXISTS meetings (id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, "
        u"row TEXT NOT NULL)"_s);
}

qint64 devPutMeeting(DevStore& store, DevMeeting meeting) {
    if (meeting.id == 0) {
        auto& q = store.query(u"SELECT COALESCE(MAX(id), 0) + 1 FROM meetings"_s);
        meeting.id = q.next() ? q.value(0).toLongLong() : 1;
        q.finish();
    }
    // REPLACE drops a row that clashes on id or on code, so a new meeting put under a used code
    // would displace the old one.
    store.query(u"INSERT OR REPLACE INTO meetings(id, code, row) VALUES(?, ?, ?)"_s,
                {meeting.id, meeting.code, QString::fromUtf8(mirtJsonText(meeting))});
    return meeting.id;
}

namespace {
QList<DevMeeting> meetingRows(DevStore& store, const QString& sql, const QVariantList& values = {}) {
    QList<DevMeeting> out;
    auto& q = store.query(sql, values);
    while (q.next()) out.append(DevMeeting::fromJson(QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object()));
    q.finish();
    return out;
}
}  // namespace

std::optional<DevMeeting> devMeetingByCode(DevStore& store, const QString& code) {
    const auto rows = meetingRows(store, u"SELECT row FROM meetings WHERE code = ?"_s, {code});
    if (rows.isEmpty()) return std::nullopt;
    return rows.first();
}

QList<DevMeeting> devAllMeetings(DevStore& store) {
    return meetingRows(store, u"SELECT row FROM meetings ORDER BY id DESC"_s);
}

// The code is part of the hashed text, so a stored hash stops matching if the meeting's code
// changes.
QString devMeetingPasscodeHash(const QString& code, const QString& passcode) {
    return QString::fromLatin1(
        QCryptographicHash::hash((code + u':' + passcode).toUtf8(), QCryptographicHash::Sha256).toHex());
}
