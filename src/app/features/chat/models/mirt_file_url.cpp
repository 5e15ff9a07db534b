#include "features/chat/models/mirt_file_url.h"

#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_service_config.h"

#include <QtCore/QUrl>

using namespace Qt::StringLiterals;

namespace {

bool isWebUrl(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme();  // QUrl keeps schemes in lower case
    return (scheme == u"https"_s || scheme == u"http"_s) && !url.host().isEmpty();
}

}  // namespace

bool mirtIsWebUrl(QStringView url) { return isWebUrl(QUrl(url.toString())); }

std::optional<QString> mirtAbsoluteUrl(const std::optional<QString>& url) {
    if (!url || url->isEmpty()) return url;
    const QUrl parsed(*url);
    if (!parsed.isValid()) return std::nullopt;
    if (!parsed.scheme().isEmpty()) {
        if (!isWebUrl(parsed)) return std::nullopt;
        return url;
    }
    const QUrl& base = mirtServiceAddresses().webAddress;
    // "//host/…" keeps its own host (a server may hand out another host's files) and takes the
    // base's scheme; what does not resolve to http(s) on a host is never loaded.
    const QUrl resolved = base.resolved(parsed);
    if (!isWebUrl(resolved)) return std::nullopt;
    return resolved.toString();
}

QString mirtAbsoluteUrlOrEmpty(const QString& url) { return mirtAbsoluteUrl(url).value_or(QString()); }

QString mirtFullUrl(const MirtFileRef& file) { return mirtAbsoluteUrlOrEmpty(file.url); }

std::optional<QString> mirtFullThumbUrl(const MirtFileRef& file) {
    if (!file.thumbUrl) return std::nullopt;
    return mirtAbsoluteUrl(file.thumbUrl);
}

QString mirtFullPlayUrl(const MirtFileRef& file) {
    if (!file.playUrl) return mirtFullUrl(file);
    return mirtAbsoluteUrlOrEmpty(*file.playUrl);
}
