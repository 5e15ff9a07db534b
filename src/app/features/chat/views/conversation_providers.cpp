#include "features/chat/views/conversation_providers.h"

#include "foundation/errors/mirt_error.h"

using namespace Qt::StringLiterals;

const ProviderFamily<qint64, Provider<bool>> mirtRoomCanSendProvider(
    u"mirtRoomCanSendProvider"_s, [](Ref, qint64) { return false; }, ProviderLifetime::autoDispose);

QCoro::Task<void> mirtSendBytesAsAttachment(QByteArray, QString, MirtAttachmentSender) {
    throw MirtUnsupportedError(u"mirtSendBytesAsAttachment is not available yet"_s);
    co_return;
}
