#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <optional>

// The stored muted-rooms text as a JSON object; none when empty, another JSON value or not JSON.
// Kept apart from the store so the fuzz targets reach it without coroutines.
std::optional<QJsonObject> mirtMutedRoomsFromText(const QString& text);
