#include "features/room_info/room_avatar_mime.h"

using namespace Qt::StringLiterals;

namespace {

// The mark at the offset, only when the bytes reach its end.
bool roomAvatarMarkAt(const QByteArray& bytes, qsizetype offset, QByteArrayView mark) {
    return bytes.size() >= offset + mark.size() && QByteArrayView(bytes).sliced(offset, mark.size()) == mark;
}

}  // namespace

std::optional<QString> roomAvatarMimeOf(const QByteArray& bytes) {
    if (roomAvatarMarkAt(bytes, 0, "\xFF\xD8\xFF")) return u"image/jpeg"_s;
    if (roomAvatarMarkAt(bytes, 0, "\x89PNG")) return u"image/png"_s;
    if (roomAvatarMarkAt(bytes, 0, "RIFF") && roomAvatarMarkAt(bytes, 8, "WEBP")) return u"image/webp"_s;
    return std::nullopt;
}
