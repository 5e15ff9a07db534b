// Feeds arbitrary bytes to the realtime socket's frame reader. It must never throw, crash, hang or
// leak; an unknown result names the frame's type only when the frame was an object with a text
// "type", a message it accepts writes and reads back to an equal record, and every frame it
// accepts is written (as the devserver writes it) to a text that reads as the same kind and is
// written again unchanged.

#include "fuzz_input.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"

#include <QtCore/QJsonDocument>

namespace {

void checkMessage(const MirtMessageView& message, const QByteArray& input) {
    const auto again = MirtMessageView::fromJson(mirtToJsonValue(message.toJson()));
    if (!(again == message)) fuzzFail("accepted message reads back unequal", input);
    (void)message.sticker();
    (void)message.inlineEmojis();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzzInput(data, size);
    MirtServerMessage message = MirtWsUnknown{};
    try {
        message = MirtServerMessage::parseUtf8(bytes);
    } catch (...) {
        fuzzFail("parse threw", bytes);
    }
    if (const auto* unknown = message.as<MirtWsUnknown>()) {
        if (unknown->type) {
            const auto doc = QJsonDocument::fromJson(bytes);
            if (!doc.isObject() || doc.object().value(QStringLiteral("type")).toString() != *unknown->type) {
                fuzzFail("unknown frame names a type it did not carry", bytes);
            }
        }
    } else if (const auto* msg = message.as<MirtWsMsg>()) {
        checkMessage(msg->message, bytes);
    } else if (const auto* backlog = message.as<MirtWsBacklog>()) {
        for (const auto& m : backlog->messages) checkMessage(m, bytes);
    }
    if (!message.is<MirtWsUnknown>()) {
        const QByteArray written = message.encode();
        const auto again = MirtServerMessage::parseUtf8(written);
        if (again.value().index() != message.value().index()) {
            fuzzFail("written frame reads as another kind", bytes);
        }
        if (again.encode() != written) fuzzFail("written frame is not written again unchanged", bytes);
    }
    // The frame as the socket receives it: text, which may hold replacement characters.
    (void)MirtServerMessage::parse(QString::fromUtf8(bytes));
    return 0;
}
