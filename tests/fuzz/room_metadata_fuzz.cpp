// Feeds arbitrary text, as a peer may set it, to the reader of the avatar in a participant's
// metadata. It must never throw, crash, hang or leak; what it answers is a non-empty text that
// is the "avatar" member of the JSON object the text is.

#include "fuzz_input.h"
#include "features/call/logic/mirt_call_rules.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzzInput(data, size);
    const QString text = QString::fromUtf8(bytes);
    std::optional<QString> avatar;
    try {
        avatar = mirtCallAvatarOfMetadata(text);
    } catch (...) {
        fuzzFail("reader threw", bytes);
    }
    if (!avatar) return 0;
    if (avatar->isEmpty()) fuzzFail("answered an empty avatar", bytes);
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) fuzzFail("accepted a non-object", bytes);
    if (doc.object().value(QStringLiteral("avatar")).toString() != *avatar) {
        fuzzFail("answered something other than the avatar member", bytes);
    }
    return 0;
}
