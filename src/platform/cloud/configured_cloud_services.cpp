/*
 * Checks the cloud options, then hands out a crash-report service that posts JSON to a collector
 * and a messaging service that always fails. The getters throw until initializeApp has succeeded.
 * Each recorded error becomes a JSON object, which send() completes with application, user,
 * breadcrumbs and time before posting or logging it. The other calls only store what later reports
 * carry or whether they go out, and collection starts switched off.
 */
#include "platform/cloud/configured_cloud_services.h"

#include <QCoro/QCoroSignal>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcCloud, "velkin.cloud")

bool isWebAddress(const QUrl& url) {
    return url.isValid() && (url.scheme() == u"https"_s || url.scheme() == u"http"_s) &&
           !url.host().isEmpty();
}

// Empty is allowed (the default applies); anything else must be an http(s) address.
void checkAddress(const QString& value, const QString& what) {
    if (value.isEmpty()) return;
    // StrictMode rejects malformed text that the default mode would try to repair.
    if (!isWebAddress(QUrl(value, QUrl::StrictMode))) {
        throw CloudServicesUnavailable(u"雲端服務選項無效："_s + what);
    }
}

}  // namespace

CollectorCrashReports::CollectorCrashReports(QUrl collector, QString apiKey, QString appId)
    : _collector(std::move(collector)), _appId(std::move(appId)) {
    // With no address _network stays null, which makes send() write to the log instead.
    if (_collector.isEmpty()) return;
    QUrlQuery query(_collector);
    // Replaces a key already in the address and keeps its other parameters: ?v=2&key=a with the
    // API key b becomes ?v=2&key=b.
    query.removeAllQueryItems(u"key"_s);
    query.addQueryItem(u"key"_s, apiKey);
    _collector.setQuery(query);
    _network = new QNetworkAccessManager(QCoreApplication::instance());
}

// The pointer is null if the application object has already deleted the manager, and deleting null
// does nothing.
CollectorCrashReports::~CollectorCrashReports() { delete _network.data(); }

QCoro::Task<void> CollectorCrashReports::recordError(QString errorType, QString errorText,
                                                     QString stackTrace, QString reason,
                                                     bool fatal) {
    return send(QJsonObject{{u"kind"_s, u"error"_s},
                            {u"fatal"_s, fatal},
                            {u"errorType"_s, errorType},
                            {u"errorText"_s, errorText},
                            {u"stackTrace"_s, stackTrace},
                            {u"reason"_s, reason}});
}

QCoro::Task<void> CollectorCrashReports::recordFrameworkError(QString errorType,
                                                              QString errorText,
                                                              QString stackTrace,
                                                              QString library, bool fatal) {
    // The kind tells the two report forms apart: this one carries a library where recordError
    // carries a reason.
    return send(QJsonObject{{u"kind"_s, u"frameworkError"_s},
                            {u"fatal"_s, fatal},
                            {u"errorType"_s, errorType},
                            {u"errorText"_s, errorText},
                            {u"stackTrace"_s, stackTrace},
                            {u"library"_s, library}});
}

QCoro::Task<void> CollectorCrashReports::log(QString line) {
    _breadcrumbs.append(line);
    // The 65th line pushes out the first, so the latest 64 remain.
    if (_breadcrumbs.size() > keptBreadcrumbs) _breadcrumbs.removeFirst();
    co_return;
}

QCoro::Task<void> CollectorCrashReports::setUserIdentifier(QString id) {
    _userId = id;
    co_return;
}

QCoro::Task<void> CollectorCrashReports::setCollectionEnabled(bool enabled) {
    _enabled = enabled;
    co_return;
}

QCoro::Task<void> CollectorCrashReports::send(QJsonObject report) {
    // A report made while collection is off is dropped, not queued; switching it on later does not
    // bring it back.
    if (!_enabled) co_return;
    report.insert(u"appId"_s, _appId);
    report.insert(u"user"_s, _userId);
    // Copied and not cleared, so successive reports can repeat the same lines.
    report.insert(u"breadcrumbs"_s, QJsonArray::fromStringList(_breadcrumbs));
    report.insert(u"time"_s, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    if (!_network) {
        qCWarning(lcCloud).noquote()
            << "crash report (no collector):"
            << QJsonDocument(report).toJson(QJsonDocument::Compact);
        co_return;
    }
    QNetworkRequest request(_collector);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    // A stalled transfer is aborted after this time, which also emits finished, so the wait below
    // comes to an end.
    request.setTransferTimeout(sendTimeoutMs);
    // No redirects: the key must reach the collector and nothing else.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The manager owns the reply and takes it along when it is deleted, which can happen during
    // the wait; a QPointer shows that as null.
    QPointer<QNetworkReply> reply =
        _network->post(request, QJsonDocument(report).toJson(QJsonDocument::Compact));
    // Requires the object to be held by a shared_ptr, as initializeApp creates it; otherwise
    // shared_from_this throws.
    auto self = shared_from_this();  // the service outlives its report
    co_await qCoro(reply.data(), &QNetworkReply::finished);
    if (!reply) co_return;  // the event loop ended with the report on the way
    // Without an HTTP answer, as after a timeout, the attribute is invalid and reads as 0, which
    // falls under not accepted. So does an unfollowed redirect such as 302.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) {
        // A lost report cannot be reported; the log keeps the status, never the address's key.
        qCWarning(lcCloud, "crash report not accepted: HTTP %d, network error %d", status,
                  int(reply->error()));
    }
    // Deferred, because the coroutine may be running inside the reply's own finished signal.
    reply->deleteLater();
}

QCoro::Task<std::optional<QString>> UnavailableCloudMessaging::deviceToken() {
    throw CloudServicesUnavailable(u"此平台不提供推播訊息服務"_s);
    // Makes the function a coroutine, so the refusal reaches the caller through the awaited task.
    co_return std::nullopt;
}

QCoro::Task<void> ConfiguredCloudServices::initializeApp(CloudOptions options) {
    if (!options.isConfigured()) throw CloudServicesUnavailable(u"未設定雲端服務選項"_s);
    checkAddress(options.identityUrl, u"身分服務位址"_s);
    checkAddress(options.crashCollectorUrl, u"錯誤報告收集位址"_s);
    // Assigned only after the checks, so a refused call leaves hasApp() and both services as they
    // were. A repeated successful call puts new services in place, with collection off and no
    // breadcrumbs.
    _messaging = std::make_shared<UnavailableCloudMessaging>();
    _crash = std::make_shared<CollectorCrashReports>(QUrl(options.crashCollectorUrl),
                                                     options.apiKey, options.appId);
    co_return;
}

std::shared_ptr<CrashReportService> ConfiguredCloudServices::crashReports() {
    if (!_crash) throw CloudServicesUnavailable(u"雲端服務未初始化"_s);
    return _crash;
}

std::shared_ptr<CloudMessagingService> ConfiguredCloudServices::messaging() {
    if (!_messaging) throw CloudServicesUnavailable(u"雲端服務未初始化"_s);
    return _messaging;
}
