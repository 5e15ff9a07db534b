// Feeds arbitrary text to the reader of the stored muted rooms. It must never throw, crash, hang
// or leak; what it accepts is an object that writes and reads back unchanged, and it accepts
// nothing for a text that does not parse.

#include "fuzz_input.h"
#include "features/call/prefs/mirt_muted_rooms_text.h"

#include <QtCore/QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzzInput(data, size);
    const QString text = QString::fromUtf8(bytes);
    std::optional<QJsonObject> read;
    try {
        read = mirtMutedRoomsFromText(text);
    } catch (...) {
        fuzzFail("reader threw", bytes);
    }
    if (!read) return 0;
    if (!QJsonDocument::fromJson(text.toUtf8()).isObject()) fuzzFail("accepted a non-object", bytes);
    const QString again = QString::fromUtf8(QJsonDocument(*read).toJson(QJsonDocument::Compact));
    if (mirtMutedRoomsFromText(again) != read) fuzzFail("written object reads back unequal", bytes);
    return 0;
}
