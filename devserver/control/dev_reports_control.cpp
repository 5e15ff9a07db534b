/*
 * Adds the control route that reads the reports table and returns it as a list.
 */
#include "devserver/control/dev_reports_control.h"

#include "devserver/http/dev_http.h"
#include "devserver/http/dev_router.h"
#include "devserver/store/dev_store.h"

#include <QtCore/QCborArray>
#include <QtCore/QCborMap>
#include <QtSql/QSqlQuery>

using namespace Qt::StringLiterals;

void devRegisterReportsControl(DevRouter& controlRouter, DevStore& store) {
    controlRouter.add("GET", u"/_dev/reports"_s, [&store](const DevRequest&) {
        QCborArray list;
        // SQLite's rowid grows with insertion here, which puts the oldest report first.
        auto& rows = store.query(u"SELECT user_id, message_id, reason, note FROM reports ORDER BY rowid"_s);
        while (rows.next()) {
            // The message id goes as text, because readers that hold numbers as doubles lose
            // digits above 2^53. A database NULL in note stays null and is not turned into an
            // empty string.
            list.append(QCborMap{{u"userId"_s, rows.value(0).toLongLong()},
                                 {u"messageId"_s, QString::number(rows.value(1).toLongLong())},
                                 {u"reason"_s, rows.value(2).toString()},
                                 {u"note"_s, rows.value(3).isNull() ? QCborValue(QCborValue::Null)
                                                                    : QCborValue(rows.value(3).toString())}});
        }
        return DevResponse::data(list);
    });
}
