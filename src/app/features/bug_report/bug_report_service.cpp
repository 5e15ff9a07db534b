/*
 * Sends bug reports as JSON and screenshots as multipart uploads, through two coroutines that
 * share one request routine. submitReport and uploadScreenshot both ask sendable() before they
 * build a request, then pass it to sendBugReportRequest, which boils the network outcome down to a
 * BugReportAnswer. An answer with an HTTP status goes on to the response parsers; one without
 * becomes a coded failure for a report and an empty optional for an upload. submitReport reads no
 * files: its images go into the JSON as the strings it was given.
 */
#include "features/bug_report/bug_report_service.h"

#include "core/config/app_config.h"
#include "core/network/api_client.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/records/json_writer.h"

#include <QCoro/QCoroSignal>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtCore/QSysInfo>
#include <QtCore/QUrl>
#include <QtNetwork/QHttpMultiPart>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkInformation>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QWidget>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Both time limits cover the whole exchange, from posting to the last byte of the answer, and not
// just a silent stretch.
constexpr qint64 kSubmitLimitMs = 30'000;
constexpr qint64 kUploadLimitMs = 60'000;
// An answer of exactly 1,048,576 bytes still passes; one byte more ends the request.
constexpr qint64 kMaxBugReportAnswerBytes = 1024 * 1024;

// status is set only when an HTTP answer came within both the time and the size limit, and body is
// filled only together with status. Callers therefore test status first and look at the other
// fields only when it is empty.
struct BugReportAnswer {
    std::optional<int> status;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    bool timedOut = false;
};

BugReportResult failedSubmission(QString code, QString message) {
    BugReportResult result;
    result.code = std::move(code);
    result.message = std::move(message);
    return result;
}

// Picks the errors that submitReport reports as "network_error". Others, such as a failed TLS
// handshake or the cancelled state that abort() leaves, take the default branch and end as
// "unknown" with a text of their own.
bool isSocketFailure(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
            return true;
        default:
            return false;
    }
}

// One request on a client of its own, given up after limitMs on the clock. Redirects are not
// followed: the key goes to the configured address and nowhere else.
QCoro::Task<BugReportAnswer> sendBugReportRequest(QNetworkRequest request, QByteArray body,
                                                  std::shared_ptr<QHttpMultiPart> multipart,
                                                  qint64 limitMs, MirtClock* clock) {
    // The manager is declared before the reply and so destroyed after it. The multipart parameter
    // outlives both, which matters because the reply reads from it while sending.
    QNetworkAccessManager network;
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(multipart ? network.post(request, multipart.get())
                                                   : network.post(request, body));
    QPointer<QNetworkReply> watched(reply.get());
    // Shared with the timer callback, so the callback holds the answer by itself and does not
    // depend on this frame.
    auto answer = std::make_shared<BugReportAnswer>();
    bool tooLarge = false;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [watched, &tooLarge] {
        // Nothing reads the reply before it finishes, so bytesAvailable() is the size of the body
        // so far and can be held against the limit.
        if (watched && watched->bytesAvailable() > kMaxBugReportAnswerBytes) {
            tooLarge = true;
            watched->abort();
        }
    });
    auto limit = clock->timer(limitMs, [watched, answer] {
        // The flag is set before abort(), because abort() emits finished and the code after the
        // await relies on the flag.
        answer->timedOut = true;
        if (watched) watched->abort();
    });
    // A reply that has already finished will not emit the signal again, so awaiting it then would
    // never resume.
    if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);
    limit.cancel();
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Headers may have arrived before a timeout or an oversized body cut the request short. The
    // status is dropped in those cases, or half an answer would be parsed as a whole one.
    if (status.isValid() && !answer->timedOut && !tooLarge) answer->status = status.toInt();
    answer->error = reply->error();
    answer->errorText = tooLarge ? u"answer too large"_s : reply->errorString();
    if (answer->status) answer->body = reply->readAll();
    co_return *answer;
}

// Language, then script and territory where the locale has them, joined by underscores:
// Traditional Chinese in Taiwan gives "zh_Hant_TW".
QString localeTag(const QLocale& locale) {
    QStringList parts{QLocale::languageToCode(locale.language())};
    if (locale.script() != QLocale::AnyScript) parts.append(QLocale::scriptToCode(locale.script()));
    if (locale.territory() != QLocale::AnyTerritory) parts.append(QLocale::territoryToCode(locale.territory()));
    return parts.join(u'_');
}

// A file name as a header parameter may carry it.
QString plainPartFileName(const QString& path) {
    // The name is placed between double quotes in Content-Disposition. A quote or backslash would
    // end or escape that string and a control character could break the header line, so each
    // becomes "_": a"b.png is sent as a_b.png. A path ending in a slash has no file name and falls
    // back to "screenshot".
    QString name = QFileInfo(path).fileName();
    for (auto& c : name) {
        if (c == u'"' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f) c = u'_';
    }
    return name.isEmpty() ? u"screenshot"_s : name;
}

}  // namespace

QByteArray bugReportBody(const QString& title, const QString& description, const QString& type,
                         const QString& project, const QString& userAgent, const QString& screenSize,
                         const QString& language, const std::optional<QString>& errorMessage,
                         const QStringList& images, const QString& reporterName,
                         const QString& reporterEmail) {
    MirtJsonWriter w;
    w.beginObject();
    const auto text = [&w](const char16_t* key, const QString& value) {
        w.key(QStringView(key));
        w.value(value);
    };
    text(u"title", title);
    text(u"description", description);
    text(u"type", type);
    text(u"project", project);
    text(u"userAgent", userAgent);
    text(u"screenSize", screenSize);
    text(u"language", language);
    // An absent error message or an empty image list leaves its member out altogether, while an
    // error message that is present but empty is still written. The other members are written even
    // when empty.
    if (errorMessage) text(u"errorMessage", *errorMessage);
    if (!images.isEmpty()) {
        w.key(u"images");
        w.beginArray();
        for (const auto& image : images) w.value(image);
        w.endArray();
    }
    text(u"reporterName", reporterName);
    text(u"reporterEmail", reporterEmail);
    w.endObject();
    return w.toUtf8();
}

bool bugReportPlatformConnectivity() {
    // Without a backend nothing is known about the connection, so the answer is true and the
    // request itself decides. An unknown or local-only reachability counts as connected too.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend()) return true;
    auto* info = QNetworkInformation::instance();
    return !info || info->reachability() != QNetworkInformation::Reachability::Disconnected;
}

// The provider holds the function and not its result, so the connection is looked up anew at each
// call.
const Provider<std::function<bool()>> bugReportConnectivityProvider(
    u"bugReportConnectivityProvider"_s, [](Ref) { return std::function<bool()>(bugReportPlatformConnectivity); });

QString bugReportOperatingSystem() { return u"linux "_s + QSysInfo::prettyProductName(); }

// _encodedProjectName is built from the member because the parameter has been moved from by then;
// this needs _config to stay declared first. The listed characters are left unescaped, so "a b/c"
// becomes "a%20b/c". The body fills in a missing clock or connectivity check, and the other
// methods use both without testing them.
BugReportService::BugReportService(BugReportConfig config)
    : _config(std::move(config)),
      _encodedProjectName(QString::fromLatin1(QUrl::toPercentEncoding(_config.project, ";,/?:@&=+$!*'()#"))) {
    if (!_config.clock) _config.clock = &MirtClock::system();
    if (!_config.connectivity) _config.connectivity = bugReportPlatformConnectivity;
}

bool BugReportService::checkConnectivity() const { return _config.connectivity(); }

// Guards both requests: the base address is judged before the key is attached, and the key and
// project name before they become raw headers.
bool BugReportService::sendable() const {
    return mirtIsSecureOrLoopbackUrl(QUrl(_config.baseUrl, QUrl::StrictMode)) &&
           mirtIsSafeHeaderValue(_config.apiKey) && mirtIsSafeHeaderValue(_encodedProjectName);
}

// The checks run from missing key to no network to unusable address, and the first that fails
// decides the code returned. context is used only before the await, and no member is touched after
// it, so the rest of the coroutine works on its own answer alone.
QCoro::Task<BugReportResult> BugReportService::submitReport(QWidget* context, QString description,
                                                            std::optional<QString> errorMessage,
                                                            QStringList images, QString title,
                                                            QString type) {
    QSize size;
    if (context) size = context->window()->size();
    const QString language = localeTag(context ? context->locale() : QLocale());
    if (_config.apiKey.isEmpty()) co_return failedSubmission(u"api_key_missing"_s, u"API Key 未設定"_s);
    if (!checkConnectivity()) co_return failedSubmission(u"no_network"_s, u"沒有網路連線"_s);
    if (!sendable()) co_return failedSubmission(u"unknown"_s, u"發生錯誤: 回報位址或標頭不可用"_s);

    const auto& app = _config.appInfo;
    const QString userAgent = app.appName + u'/' + app.version + u'+' + app.buildNumber + u" ("_s +
                              bugReportOperatingSystem() + u')';
    const QByteArray body = bugReportBody(
        title, description, type, _config.project, userAgent,
        QString::number(size.width()) + u'x' + QString::number(size.height()), language, errorMessage,
        images, _config.reporterName, _config.reporterEmail);
    QNetworkRequest request(QUrl(_config.baseUrl + u"/api/external/bug-reports"_s, QUrl::StrictMode));
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("X-API-Key", _config.apiKey.toUtf8());
    request.setRawHeader("X-Project-Name", _encodedProjectName.toLatin1());
    auto sending = sendBugReportRequest(request, body, nullptr, kSubmitLimitMs, _config.clock);
    const BugReportAnswer answer = co_await std::move(sending);
    // Any status means the server replied, even an error or an unfollowed redirect, so the parser
    // judges it along with the body.
    if (answer.status) co_return bugReportResultOf(*answer.status, answer.body);
    if (!answer.timedOut && isSocketFailure(answer.error)) {
        co_return failedSubmission(u"network_error"_s, u"網路連線失敗"_s);
    }
    co_return failedSubmission(u"unknown"_s,
                           u"發生錯誤: "_s + (answer.timedOut ? u"逾時"_s : answer.errorText));
}

// Does no connectivity check: an offline upload simply ends without a status and returns none,
// like an unreadable file or an unusable address.
QCoro::Task<std::optional<QString>> BugReportService::uploadScreenshot(QString path) {
    if (!sendable()) co_return std::nullopt;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) co_return std::nullopt;
    auto multipart = std::make_shared<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setRawHeader("Content-Disposition",
                      "form-data; name=\"file\"; filename=\"" + plainPartFileName(path).toUtf8() + '"');
    part.setRawHeader("Content-Type", "application/octet-stream");
    // The part keeps only a pointer to the device, so the file must stay open until the upload
    // ends. Making the multipart its parent ties their lifetimes together, and release() then
    // gives up the unique_ptr's claim so that the file is not deleted twice.
    part.setBodyDevice(file.get());
    file->setParent(multipart.get());
    file.release();
    multipart->append(part);
    QNetworkRequest request(QUrl(_config.baseUrl + u"/api/external/bug-reports/upload"_s, QUrl::StrictMode));
    // No Content-Type is set on the request: the network manager writes it for a multipart body,
    // with the boundary that separates the parts.
    request.setRawHeader("X-API-Key", _config.apiKey.toUtf8());
    request.setRawHeader("X-Project-Name", _encodedProjectName.toLatin1());
    auto sending = sendBugReportRequest(request, QByteArray(), multipart, kUploadLimitMs, _config.clock);
    const BugReportAnswer answer = co_await std::move(sending);
    if (!answer.status) co_return std::nullopt;
    co_return bugReportUploadUrlOf(*answer.status, answer.body);
}
