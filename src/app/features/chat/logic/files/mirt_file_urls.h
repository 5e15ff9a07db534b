#pragma once

#include "features/chat/models/mirt_message.h"

#include <QtCore/QString>

#include <optional>

// Signed file addresses carry their expiry as "exp" (milliseconds since the epoch) in the query.
// A signed address counts as usable until 6 hours before it expires. "nowMs" is the
// server-corrected current time in milliseconds since the epoch.

// False for none, an address without "exp", or an "exp" beyond 64 bits.
bool mirtFileUrlUsable(const std::optional<QString>& url, qint64 nowMs);

// The file's address is signed and no longer usable; unsigned addresses never need a refresh.
bool mirtFileNeedsUrlRefresh(const MirtFileRef& file, qint64 nowMs);

// The incoming copy of a message, with each file taking over its cached twin's addresses while
// those are still usable. When nothing is taken over the incoming copy comes back untouched,
// sharing its data (so files.isSharedWith(incoming.files) holds) for watchers that compare by
// identity.
MirtMessageView mirtKeepFileUrls(const MirtMessageView& cached, const MirtMessageView& incoming, qint64 nowMs);
