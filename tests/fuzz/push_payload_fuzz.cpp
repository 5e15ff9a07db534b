// Feeds arbitrary text to the notification payload's decoder, which reads back what a tapped
// notification carried. It must never throw, crash, hang or leak; what it accepts is a JSON
// object marked "mirt": "1", and a payload it accepts writes and reads back unchanged.

#include "fuzz_input.h"
#include "features/notifications/models/mirt_push_payload.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzzInput(data, size);
    const QString text = QString::fromUtf8(bytes);
    std::optional<MirtPushPayload> read;
    try {
        read = MirtPushPayload::decode(text);
    } catch (...) {
        fuzzFail("decode threw", bytes);
    }
    if (!read) return 0;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) fuzzFail("accepted a non-object", bytes);
    const QJsonValue marker = doc.object().value(QLatin1String("mirt"));
    if (marker.toString() != QLatin1String("1") && marker.toDouble() != 1.0)
        fuzzFail("accepted a payload without the marker", bytes);
    if (!read->roomId && !read->userId && !read->announceId && !read->code)
        fuzzFail("accepted a payload with nothing to open", bytes);
    const QString written = read->encode();
    if (MirtPushPayload::decode(written) != read)
        fuzzFail("written payload reads back unequal", written.toUtf8());
    return 0;
}
