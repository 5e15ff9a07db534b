#pragma once

#include "foundation/records/json_error.h"
#include "foundation/records/json_text.h"
#include "foundation/records/record.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <gtest/gtest.h>

// JSON fixtures of the chat records and small parsing helpers for inline cases.

inline QJsonValue loadFixture(const char* name) {
    QFile file(QStringLiteral(VELKIN_FIXTURES "/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << name;
        return {};
    }
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) ADD_FAILURE() << "bad fixture " << name;
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

inline QJsonObject jsonObject(const char* text) {
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(QByteArray(text), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        ADD_FAILURE() << "bad inline JSON " << text;
    }
    return doc.object();
}

// A value of any JSON type, written inline.
inline QJsonValue jsonValue(const char* text) {
    const auto doc = QJsonDocument::fromJson(QByteArray("[") + text + QByteArray("]"));
    return doc.array().at(0);
}

// What a reader read, as the JSON its record writes (also for a record that is only read).
template <MirtRecord R>
QJsonValue readBack(const R& record) {
    return QJsonDocument::fromJson(mirtJsonText(record)).object();
}

// The member of value at a dotted path ("files.0.kind": member, list index, member); undefined
// when there is none.
inline QJsonValue jsonAt(QJsonValue value, const QString& path) {
    for (const auto& step : path.split(u'.')) {
        bool isIndex = false;
        const int index = step.toInt(&isIndex);
        if (isIndex && value.isArray()) {
            value = value.toArray().at(index);
        } else if (value.isObject()) {
            value = value.toObject().value(step);
        } else {
            return QJsonValue(QJsonValue::Undefined);
        }
    }
    return value;
}

inline std::string jsonText(const QJsonValue& value) {
    if (value.isUndefined()) return "(absent)";
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

// Runs the reader over a fixture table of {"why", "ok", "json", "read"} cases: each case must
// fail with MirtJsonError, or read, as it says; what a case reads is compared with its "read"
// object, whose keys are dotted paths into the record as written back (readBack), so every case
// that reads names the values it is about.
template <class Read>
void expectReadTable(const char* fixture, Read read) {
    const auto cases = loadFixture(fixture).toArray();
    ASSERT_FALSE(cases.isEmpty());
    for (const auto& entry : cases) {
        const auto c = entry.toObject();
        SCOPED_TRACE(c.value(QStringLiteral("why")).toString().toStdString());
        const QJsonValue json = c.value(QStringLiteral("json"));
        if (!c.value(QStringLiteral("ok")).toBool()) {
            EXPECT_THROW(read(json), MirtJsonError);
            continue;
        }
        QJsonValue got;
        try {
            got = read(json);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the case did not read: " << e.what();
            continue;
        }
        const auto want = c.value(QStringLiteral("read")).toObject();
        EXPECT_FALSE(want.isEmpty())
            << "a case that reads names what it reads under \"read\"; it read " << jsonText(got);
        for (auto it = want.begin(); it != want.end(); ++it) {
            const QJsonValue value = jsonAt(got, it.key());
            EXPECT_EQ(value, it.value()) << it.key().toStdString() << ": read " << jsonText(value)
                                         << ", expected " << jsonText(it.value());
        }
    }
}
