#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

// A room picture is at most 5 MiB; exactly 5 MiB still goes.
inline constexpr qint64 kRoomAvatarMaxBytes = 5'242'880;

// "image/jpeg", "image/png" or "image/webp" as the first bytes say, whatever the file is called;
// none for anything else or for bytes too short to hold the mark.
std::optional<QString> roomAvatarMimeOf(const QByteArray& bytes);
