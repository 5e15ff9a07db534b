/*
 * Hands out the build's settings and lets the environment replace a few of them for development.
 * An override that is missing or refused falls back to the build constant. Nothing is cached here,
 * so a getter that looks at the environment does so on each call. The URL checks decide when a
 * development key is taken and whether a release site is given out at all.
 */
#include "core/config/app_config.h"

#include "core/config/build_config.h"

#include <QtNetwork/QHostAddress>

#include <optional>

using namespace Qt::StringLiterals;

namespace {
// The constant must end in a zero character, as no length is passed.
QString text(const char16_t* value) { return QString::fromUtf16(value); }

// Development only: scripts/run points the client at the local back end through the environment.
// A value that is not an http(s) address with a host is ignored.
std::optional<QUrl> developmentOverride(const char* name) {
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) return std::nullopt;
    // Strict mode rejects a malformed address instead of repairing it, so a typing slip falls back
    // to the build's value.
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != u"http"_s && url.scheme() != u"https"_s)) {
        return std::nullopt;
    }
    return url;
}
}  // namespace

bool mirtIsLoopbackHost(const QString& host) {
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool mirtIsSecureOrLoopbackUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https"_s) return true;
    return scheme == u"http"_s && mirtIsLoopbackHost(url.host());
}

QUrl AppConfig::apiBaseUrl() {
    if (auto url = developmentOverride("VELKIN_API_BASE_URL")) return *url;
    return QUrl(text(mirt::build::apiBaseUrl));
}

QUrl AppConfig::serviceWebUrl() {
    // The setting's own variable comes first, then the API's, then the build constant.
    if (auto url = developmentOverride("VELKIN_SERVICE_WEB_URL")) return *url;
    // The local back end serves its files itself.
    if (auto url = developmentOverride("VELKIN_API_BASE_URL")) return *url;
    return QUrl(text(mirt::build::serviceWebUrl));
}

QString AppConfig::pmBaseUrl() { return text(mirt::build::pmBaseUrl); }
QString AppConfig::stickerStoreHost() { return text(mirt::build::stickerStoreHost); }
QString AppConfig::stickerStoreShortHost() { return text(mirt::build::stickerStoreShortHost); }
QString AppConfig::bugReportApiKey() {
    // scripts/run makes a key per run for the local back end; it never leaves this machine.
    const QString development = qEnvironmentVariable("VELKIN_BUG_REPORT_API_KEY").trimmed();
    // Tests the API address in force, override included, so the environment's key is not used with
    // a remote back end.
    if (!development.isEmpty() && mirtIsLoopbackHost(apiBaseUrl().host())) return development;
    return text(mirt::build::bugReportApiKey).trimmed();
}

QUrl AppConfig::bugReportBaseUrl() { return apiBaseUrl(); }

QUrl AppConfig::releaseSiteUrl() {
    QUrl url;
    if (auto development = developmentOverride("VELKIN_RELEASE_SITE_URL")) {
        url = *development;
    } else {
        url = QUrl(text(mirt::build::releaseSiteUrl), QUrl::StrictMode);
    }
    // Needed for the override as well, since developmentOverride also lets through plain http to
    // other hosts.
    return mirtIsSecureOrLoopbackUrl(url) ? url : QUrl();
}
QString AppConfig::stickerHiddenAccountEmail() { return text(mirt::build::stickerHiddenAccountEmail); }

CloudOptions AppConfig::cloudOptions() {
    CloudOptions o;
    o.apiKey = text(mirt::build::cloudApiKey);
    o.appId = text(mirt::build::cloudAppId);
    o.messagingSenderId = text(mirt::build::cloudMessagingSenderId);
    o.projectId = text(mirt::build::cloudProjectId);
    o.storageBucket = text(mirt::build::cloudStorageBucket);
    o.googleClientId = text(mirt::build::googleClientId);
    o.bundleId = text(mirt::build::bundleId);
    o.identityUrl = text(mirt::build::cloudIdentityUrl);
    o.crashCollectorUrl = text(mirt::build::crashCollectorUrl);
    return o;
}
