// Feeds arbitrary text to the notification payload's decoder, which reads back what a tapped
// notification carried, to the reader of a notification action's answer and to the name keys of
// meet-room entries (names come from the server). None may throw, crash, hang or leak; the
// decoder accepts only a JSON object marked "mirt": "1", and a payload it accepts writes and
// reads back unchanged; an answer succeeds only as an object whose "success" is true; a name
// key is at most 50 units and never ends in half a surrogate pair.

#include "fuzz_input.h"
#include "features/notifications/models/mirt_action_rules.h"
#include "features/notifications/models/mirt_meet_enter_keys.h"
#include "features/notifications/models/mirt_push_payload.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzzInput(data, size);
    const QString text = QString::fromUtf8(bytes);
    if (mirtActionAnswerSucceeded(bytes)) {
        const QJsonDocument answer = QJsonDocument::fromJson(bytes);
        if (!answer.isObject() || answer.object().value(QLatin1String("success")) != QJsonValue(true))
            fuzzFail("an answer without success true succeeded", bytes);
    }
    const QString key = mirtMeetEnterNameKey(text);
    if (key.size() > 50 || (!key.isEmpty() && key.back().isHighSurrogate()))
        fuzzFail("a name key out of shape", bytes);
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
