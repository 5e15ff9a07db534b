#pragma once

#include "foundation/errors/mirt_error.h"

// A JSON value that a reader refused: names the record and field ("MirtRoomView.name").
class MirtJsonError : public MirtError {
public:
    MirtJsonError(QString record, QString field, QString detail);

    const QString& record() const { return _record; }
    const QString& field() const { return _field; }
    const QString& detail() const { return _detail; }

private:
    QString _record;
    QString _field;
    QString _detail;
};
