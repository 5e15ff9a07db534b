#pragma once

#include "foundation/records/json_error.h"
#include "foundation/records/json_text.h"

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

// Runs the reader over a fixture table of {"why", "ok", "json"} cases: each case must read, or
// fail with MirtJsonError, as it says.
template <class Read>
void expectReadTable(const char* fixture, Read read) {
    const auto cases = loadFixture(fixture).toArray();
    ASSERT_FALSE(cases.isEmpty());
    for (const auto& entry : cases) {
        const auto c = entry.toObject();
        SCOPED_TRACE(c.value(QStringLiteral("why")).toString().toStdString());
        if (c.value(QStringLiteral("ok")).toBool()) {
            EXPECT_NO_THROW(read(c.value(QStringLiteral("json"))));
        } else {
            EXPECT_THROW(read(c.value(QStringLiteral("json"))), MirtJsonError);
        }
    }
}
