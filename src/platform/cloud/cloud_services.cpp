/*
 * Refuses each cloud operation with CloudServicesUnavailable, with separate texts for missing
 * options and a missing client.
 */
#include "platform/cloud/cloud_services.h"

QCoro::Task<void> UnavailableCloudServices::initializeApp(CloudOptions options) {
    if (!options.isConfigured()) {
        throw CloudServicesUnavailable(QStringLiteral("未設定雲端服務選項"));
    }
    throw CloudServicesUnavailable(QStringLiteral("此版本未包含雲端服務用戶端"));
    // Makes this a coroutine, so the exceptions surface where the task is awaited.
    co_return;
}

std::shared_ptr<CrashReportService> UnavailableCloudServices::crashReports() {
    throw CloudServicesUnavailable(QStringLiteral("雲端服務未初始化"));
}

std::shared_ptr<CloudMessagingService> UnavailableCloudServices::messaging() {
    throw CloudServicesUnavailable(QStringLiteral("雲端服務未初始化"));
}
