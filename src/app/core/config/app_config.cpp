#include "core/config/app_config.h"

#include "core/config/build_config.h"

namespace {
QString text(const char16_t* value) { return QString::fromUtf16(value); }
}  // namespace

QUrl AppConfig::apiBaseUrl() { return QUrl(text(mirt::build::apiBaseUrl)); }
QUrl AppConfig::serviceWebUrl() { return QUrl(text(mirt::build::serviceWebUrl)); }
QString AppConfig::pmBaseUrl() { return text(mirt::build::pmBaseUrl); }
QString AppConfig::stickerStoreHost() { return text(mirt::build::stickerStoreHost); }
QString AppConfig::stickerStoreShortHost() { return text(mirt::build::stickerStoreShortHost); }
QString AppConfig::bugReportApiKey() { return text(mirt::build::bugReportApiKey); }

CloudOptions AppConfig::cloudOptions() {
    CloudOptions o;
    o.apiKey = text(mirt::build::cloudApiKey);
    o.appId = text(mirt::build::cloudAppId);
    o.messagingSenderId = text(mirt::build::cloudMessagingSenderId);
    o.projectId = text(mirt::build::cloudProjectId);
    o.storageBucket = text(mirt::build::cloudStorageBucket);
    o.googleClientId = text(mirt::build::googleClientId);
    o.bundleId = text(mirt::build::bundleId);
    return o;
}
