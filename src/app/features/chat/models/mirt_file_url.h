#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <optional>

struct MirtFileRef;

// Absolute addresses of files, stickers, avatars and thumbnails, which the server may give
// relative to its web address (mirtServiceAddresses().webAddress).
//
// Only http(s) addresses on a host are ever handed out for loading or opening: a reference
// without a scheme is resolved against the web address ("//other.host/x" keeps its host and takes
// the web address's scheme, as an absolute https address to another host would be kept), and an
// address with any other scheme (file:, data:, javascript:, …) or without a host is refused.

// Whether the text is an absolute http or https address with a host.
bool mirtIsWebUrl(QStringView url);

// None and the empty text come back as they are. A reference without a scheme is resolved
// against the web address; an http(s) address is returned unchanged. None for a refused address.
std::optional<QString> mirtAbsoluteUrl(const std::optional<QString>& url);
// The same for callers that take an empty text as "nothing to load".
QString mirtAbsoluteUrlOrEmpty(const QString& url);

// The file's address made absolute; empty when refused.
QString mirtFullUrl(const MirtFileRef& file);
// Its thumbnail's; none when it has none or it is refused.
std::optional<QString> mirtFullThumbUrl(const MirtFileRef& file);
// Its playable form's; without a playUrl, mirtFullUrl.
QString mirtFullPlayUrl(const MirtFileRef& file);
