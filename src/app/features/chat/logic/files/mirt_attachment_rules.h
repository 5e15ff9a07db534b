#pragma once

#include "features/chat/models/chat_message.h"

#include <QtCore/QList>
#include <QtCore/QString>

// How attachments leave the composer as messages, and which files are the app's own copies.

// The messages a set of attachments makes: the images first, in groups of up to nine in their
// order, then every other file on its own, in its order.
QList<QList<ChatLocalAttachment>> mirtAttachmentBatches(const QList<ChatLocalAttachment>& attachments);

// Whether path names a file the app itself made in the temporary folder (a pasted picture, a
// screenshot or a voice recording: "mirt_" + digits, or "mirt_voice_" + digits, and an optional
// plain extension), so that it may be deleted once its message no longer needs it. A file the
// user picked or dropped never qualifies.
bool mirtIsOwnTempAttachment(const QString& path, const QString& tempFolder);
