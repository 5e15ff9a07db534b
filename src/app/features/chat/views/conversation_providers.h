#pragma once

#include "features/chat/models/chat_message.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>

#include <functional>

// Whether the signed-in user may post in the room. False until the conversation subsystem
// decides it.
extern const ProviderFamily<qint64, Provider<bool>> mirtRoomCanSendProvider;

// Writes the bytes to a temporary attachment and hands it to send; deletes the file and fails
// with send's error when send fails.
using MirtAttachmentSender = std::function<QCoro::Task<void>(ChatLocalAttachment)>;
QCoro::Task<void> mirtSendBytesAsAttachment(QByteArray bytes, QString fileName,
                                            MirtAttachmentSender send);
