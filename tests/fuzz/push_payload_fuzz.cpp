// Feeds arbitrary text to the notification payload's decoder, which reads back what a tapped
// notification carried. It must never throw, crash, hang or leak; what it accepts is a JSON
// object marked "mirt": "1", and a payload it accepts writes and reads back unchanged.

#include "features/notifications/models/mirt_push_payload.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void pushPayloadFuzzFail(const char* what, const QByteArray& text) {
    std::fprintf(stderr, "%s\n%s\n", what, text.constData());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    std::optional<MirtPushPayload> read;
    try {
        read = MirtPushPayload::decode(text);
    } catch (...) {
        pushPayloadFuzzFail("decode threw", bytes);
    }
    if (!read) return 0;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) pushPayloadFuzzFail("accepted a non-object", bytes);
    const QJsonValue marker = doc.object().value(QLatin1String("mirt"));
    if (marker.toString() != QLatin1String("1") && marker.toDouble() != 1.0)
        pushPayloadFuzzFail("accepted a payload without the marker", bytes);
    if (!read->roomId && !read->userId && !read->announceId && !read->code)
        pushPayloadFuzzFail("accepted a payload with nothing to open", bytes);
    const QString written = read->encode();
    if (MirtPushPayload::decode(written) != read)
        pushPayloadFuzzFail("written payload reads back unequal", written.toUtf8());
    return 0;
}
