/*
 * Parses stored text as JSON and yields its root object, or nothing when there is none.
 */
#include "features/call/prefs/mirt_muted_rooms_text.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonParseError>

// "{}" gives an empty object, whereas "[]" gives none.
std::optional<QJsonObject> mirtMutedRoomsFromText(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}
