// Feeds arbitrary text to the reader of the stored muted rooms. It must never throw, crash, hang
// or leak; what it accepts is an object that writes and reads back unchanged, and it accepts
// nothing for a text that does not parse.

#include "features/call/prefs/mirt_muted_rooms_text.h"

#include <QtCore/QJsonDocument>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void mutedRoomsFail(const char* what, const QByteArray& text) {
    std::fprintf(stderr, "%s\n%s\n", what, text.constData());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    std::optional<QJsonObject> read;
    try {
        read = mirtMutedRoomsFromText(text);
    } catch (...) {
        mutedRoomsFail("reader threw", bytes);
    }
    if (!read) return 0;
    if (!QJsonDocument::fromJson(text.toUtf8()).isObject()) mutedRoomsFail("accepted a non-object", bytes);
    const QString again = QString::fromUtf8(QJsonDocument(*read).toJson(QJsonDocument::Compact));
    if (mirtMutedRoomsFromText(again) != read) mutedRoomsFail("written object reads back unequal", bytes);
    return 0;
}
