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

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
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
    const QUrl resolved = base.resolved(parsed);
    // A relative address names a file of the service: one that leaves its origin ("//host/…")
    // is not what the server means to hand out.
    if (!isWebUrl(resolved) || !sameOrigin(resolved, base)) return std::nullopt;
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
