// Feeds arbitrary bytes to the readers of messages, rooms, room details, message pages and the
// account profile. A reader may refuse (MirtJsonError) but must never crash, hang or leak, and
// whatever it accepts must write and read back to an equal record with the same bytes.

#include "features/auth/models/mirt_profile.h"
#include "features/chat/logic/zavo/zavo_refs.h"
#include "features/chat/models/mirt_id.h"
#include "features/chat/models/protocol/mirt_chat_models.h"

#include <QtCore/QJsonDocument>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what, const QByteArray& text) {
    std::fprintf(stderr, "%s\n%s\n", what, text.constData());
    std::abort();
}

template <class R>
void roundTrip(const QJsonValue& json) {
    R record;
    try {
        record = R::fromJson(json);
    } catch (const MirtJsonError&) {
        return;  // refused: the expected answer to most inputs
    }
    const QByteArray text = mirtJsonText(record.toJson());
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) fail("written text is no JSON object", text);
    R again;
    try {
        again = R::fromJson(doc.object());
    } catch (const MirtJsonError& e) {
        fail(e.what(), text);
    }
    if (!(again == record)) fail("read back unequal", text);
    if (qHash(again) != qHash(record)) fail("read back with another hash", text);
    if (mirtJsonText(again.toJson()) != text) fail("written text not stable", text);
    (void)record.toString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto doc = QJsonDocument::fromJson(bytes);
    if (doc.isObject()) {
        const QJsonValue json(doc.object());
        roundTrip<MirtMessageView>(json);
        roundTrip<MirtRoomView>(json);
        roundTrip<MirtMeRes>(json);
        roundTrip<MirtMessagesRes>(json);
        roundTrip<MirtRoomDetailRes>(json);
    }
    // The text rules see message texts and ids as they arrive.
    const QString text = QString::fromUtf8(bytes);
    (void)mirtZavoTokens(text);
    (void)splitZavoRefs(text, QChar(u' '), {}, u"https://pm.test");
    (void)compareMirtId(text, u"1790000000000000001");
    (void)mirtNormalizeCategoryName(text);
    return 0;
}
