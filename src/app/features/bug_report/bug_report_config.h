#pragma once

#include "core/providers/app_providers.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class MirtClock;
struct MirtPlatformAdapters;
class QWidget;

// The form's texts.
struct BugReportStrings {
    QString pageTitle = QStringLiteral("問題回報");
    QString titleLabel = QStringLiteral("標題");
    QString titleHint = QStringLiteral("請簡述問題或建議");
    QString descriptionLabel = QStringLiteral("詳細描述");
    QString descriptionHint = QStringLiteral("請詳細描述您遇到的問題或想要的功能");
    QString typeHeading = QStringLiteral("回報類型");
    QString bugType = QStringLiteral("問題回報");
    QString featureType = QStringLiteral("功能建議");
    QString errorMessageLabel = QStringLiteral("錯誤訊息");
    QString errorMessageHint = QStringLiteral("如有錯誤訊息請貼上");
    QString screenshotsHeading = QStringLiteral("截圖（選填）");
    QString addScreenshot = QStringLiteral("新增截圖");
    QString deviceInfoHeading = QStringLiteral("裝置資訊（自動附帶）");
    QString submit = QStringLiteral("送出回報");
    QString success = QStringLiteral("回報已送出，感謝您的反饋！");
    QString failure = QStringLiteral("送出失敗，請稍後再試");
    QString missingTitle = QStringLiteral("請輸入標題");
    QString missingDescription = QStringLiteral("請輸入描述");
    QString tooManyScreenshots = QStringLiteral("最多可選擇 3 張截圖");
    QString optionalMark = QStringLiteral("（選填）");
    QString noNetwork = QStringLiteral("沒有網路連線");
    QString networkFailure = QStringLiteral("網路連線失敗");
    QString pasteScreenshot = QStringLiteral("貼上截圖");
    QString noClipboardImage = QStringLiteral("剪貼簿沒有圖片");
    QString clipboardUnreadable = QStringLiteral("無法讀取剪貼簿");
};

// One opened form's settings. The reporter's name and e-mail are what the account says of
// itself; the service takes them as told, never as proof of who sent a report.
struct BugReportConfig {
    QString project;
    QString apiKey;   // trimmed; never logged
    QString baseUrl;  // https (http only to this machine), no trailing "/"
    std::function<void(QWidget* context, const QString& message, const QString& mode)> onShowMessage;
    std::function<void(QWidget* context)> showLoading;
    std::function<void()> hideLoading;
    QString reporterName;
    QString reporterEmail;
    // The clipboard's image saved to a temporary file, or none without one.
    std::function<QCoro::Task<std::optional<QString>>()> clipboardImage;

    // What the form and the service read of the app and the platform.
    MirtAppInfo appInfo;
    std::shared_ptr<MirtPlatformAdapters> platform;  // the image picker, the clipboard's text
    // Whether the platform reports any connection (unknown counts as connected).
    std::function<bool()> connectivity;
    MirtClock* clock = nullptr;  // the requests' time limits; null: the system clock
    BugReportStrings strings;
};
