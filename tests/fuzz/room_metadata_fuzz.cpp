// Feeds arbitrary text, as a peer may set it, to the reader of the avatar in a participant's
// metadata. It must never throw, crash, hang or leak; what it answers is a non-empty text that
// is the "avatar" member of the JSON object the text is.

#include "features/call/logic/mirt_call_rules.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void roomMetadataFail(const char* what, const QByteArray& text) {
    std::fprintf(stderr, "%s\n%s\n", what, text.constData());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    std::optional<QString> avatar;
    try {
        avatar = mirtCallAvatarOfMetadata(text);
    } catch (...) {
        roomMetadataFail("reader threw", bytes);
    }
    if (!avatar) return 0;
    if (avatar->isEmpty()) roomMetadataFail("answered an empty avatar", bytes);
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) roomMetadataFail("accepted a non-object", bytes);
    if (doc.object().value(QStringLiteral("avatar")).toString() != *avatar) {
        roomMetadataFail("answered something other than the avatar member", bytes);
    }
    return 0;
}
