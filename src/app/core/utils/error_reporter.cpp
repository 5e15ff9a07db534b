/*
 * Turns errors and log lines into scrubbed text and delivers them to the crash-report service or
 * prints them on the console. Errors reported directly end in one recording coroutine, or in a
 * breadcrumb if they were expected; framework errors come in through two hooks that first sort out
 * image failures. The routes share one process-wide Flags value: the ready flag picks the
 * destination, and the cloud pointer supplies the service. Set the services before raising the
 * flag, because a report made with the flag up and no services is dropped.
 */
#include "core/utils/error_reporter.h"

#include "core/config/app_config.h"
#include "core/utils/image_load_error.h"
#include "foundation/async/spawn.h"
#include "foundation/console/console.h"
#include "foundation/text/text.h"
#include "platform/cloud/configured_cloud_services.h"

#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

struct Flags {
    bool cloudServicesReady = false;
    bool isMainContext = false;
    std::shared_ptr<CloudServices> cloud;
};

Flags& flags() {
    static Flags f;
    return f;
}

// Credential names whose values are hidden in addresses. password, x-qr-secret and x-api-key go
// beyond the usual token names: all three travel in this app's requests.
const QString kCredentialNames =
    u"access_token|refresh_token|id_token|token|ticket|signature|sig|api_key|apikey|"
    "x-amz-signature|x-amz-credential|x-amz-security-token|x-goog-signature|x-goog-credential|"
    "password|x-qr-secret|x-api-key"_s;

// Groups 1 to 3 keep the separator, the name and the equals sign, so "?token=abc&x=1" becomes
// "?token=***&x=1". Percent-encoded separators count too, for an address nested inside another:
// the lookahead ends the value at "%26", and "%3Ftoken%3Dabc%26x" becomes "%3Ftoken%3D***%26x".
const QRegularExpression& credentialParameter() {
    static const auto re = mirtEcmaRegex(
        uR"((\?|&|;|#|%3F|%26|%23)()"_s + kCredentialNames + uR"()(=|%3D)(?:(?!%26)[^&#\s"'<>])+)"_s,
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// "password": "…", password=…, x-qr-secret: …, X-API-Key: … (JSON bodies, form bodies and
// header dumps).
const QRegularExpression& namedSecret() {
    // The back-reference \1 wants the same quote, or none, on both sides of the name. Group 4 is
    // the value: a quoted string, in which an escaped quote does not end it, or a bare run up to a
    // space or delimiter.
    static const auto re = mirtEcmaRegex(
        uR"((["']?)\b(password|x-qr-secret|x-api-key)\1(\s*[:=]\s*)("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[^\s,;&#"'<>}\]]+))"_s,
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& bearer() {
    static const auto re =
        mirtEcmaRegex(uR"((Bearer\s+)[\w\-.~+/]+=*)"_s, QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Catches a JWT that stands alone, with no parameter name or "Bearer" before it. Its three parts
// are joined by dots, and an encoded JSON header starts with "eyJ".
const QRegularExpression& jwt() {
    static const auto re = mirtEcmaRegex(uR"(eyJ[\w-]+\.[\w-]+\.[\w-]+)"_s);
    return re;
}

// Replaces only group 4 of each match and copies the text between matches unchanged. The value's
// quotes are put back, so a JSON body keeps its shape: "password": "abc" becomes "password":
// "***", while password=abc becomes password=***.
QString hideNamedSecrets(const QString& text) {
    QString out;
    qsizetype last = 0;
    auto it = namedSecret().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const auto value = m.captured(4);
        const QChar quote = value.startsWith(u'"') || value.startsWith(u'\'') ? value[0] : QChar();
        out += QStringView(text).mid(last, m.capturedStart(4) - last);
        out += quote.isNull() ? u"***"_s : QString(quote) + u"***"_s + quote;
        last = m.capturedEnd(4);
    }
    // The value always follows a name, so last is still 0 only when nothing matched.
    if (last == 0) return text;
    out += QStringView(text).mid(last);
    return out;
}

// Throws when there is no service to use, so call it inside a try block, as the callers here do.
std::shared_ptr<CrashReportService> crashReports() {
    auto cloud = flags().cloud;
    if (!cloud) throw CloudServicesUnavailable(u"no cloud services"_s);
    auto service = cloud->crashReports();
    if (!service) throw CloudServicesUnavailable(u"no crash-report service"_s);
    return service;
}

}  // namespace

bool ErrorReporter::cloudServicesReady() { return flags().cloudServicesReady; }
void ErrorReporter::setCloudServicesReady(bool ready) { flags().cloudServicesReady = ready; }
bool ErrorReporter::isMainContext() { return flags().isMainContext; }
void ErrorReporter::setMainContext(bool main) { flags().isMainContext = main; }
void ErrorReporter::setCloudServices(std::shared_ptr<CloudServices> services) {
    flags().cloud = std::move(services);
}
std::shared_ptr<CloudServices> ErrorReporter::cloudServices() { return flags().cloud; }

// Steps may overlap without harm: after "?password=abc" has become "?password=***", the second
// step matches it again and writes the same text.
QString ErrorReporter::scrub(const QString& text) {
    QString out = text;
    out.replace(credentialParameter(), u"\\1\\2\\3***"_s);
    out = hideNamedSecrets(out);
    out.replace(bearer(), u"\\1***"_s);
    out.replace(jwt(), u"***"_s);
    return out;
}

QString ErrorReporter::addressForLog(const QUrl& url) {
    QString out;
    if (!url.scheme().isEmpty()) out = url.scheme() + u"://"_s;
    out += url.host(QUrl::FullyEncoded);
    // port() is -1 when the address names none.
    if (url.port() >= 0) out += u':' + QString::number(url.port());
    const QString path = url.path(QUrl::FullyEncoded);
    const auto slash = path.lastIndexOf(u'/');
    // Shows that folders were left out: the path "/a/b/c.png" has its last slash at 4 and becomes
    // "/…/c.png", while "/c.png" has it at 0 and stays as it is.
    if (slash > 0) out += u"/…"_s;
    if (!path.isEmpty()) out += u'/' + path.mid(slash + 1);
    return scrub(out);
}

QString ErrorReporter::errorText(const std::exception_ptr& error) { return mirtDescribeError(error); }

QString ErrorReporter::errorTypeName(const std::exception_ptr& error) {
    return mirtErrorTypeName(error);
}

QString ErrorReporter::describe(const std::exception_ptr& error) {
    if (const auto* expected = mirtAsExpectedError(error)) return expected->summary();
    return scrub(errorText(error));
}

// The parameters are taken by value so that they live in the coroutine frame across the await.
QCoro::Task<void> ErrorReporter::record(std::exception_ptr error, QString stackTrace, bool fatal,
                                        QString reason) {
    // Done before the error is examined, so the reason and trace are ready to report even if
    // reading the error throws.
    reason = scrub(reason);
    stackTrace = scrub(stackTrace);
    QString type;
    QString text;
    try {
        type = errorTypeName(error);
        text = errorText(error);
        const auto scrubbed = scrub(text);
        // Only a text that scrubbing changed gets the type in front of it; an unchanged one is
        // passed on as it was.
        if (scrubbed != text) text = type + u": "_s + scrubbed;
    } catch (...) {
        // Keep whatever was taken; the reason is scrubbed in any case.
    }
    if (!cloudServicesReady()) {
        mirtPrint(u"[ErrorReporter]"_s + (fatal ? u" FATAL"_s : QString()) + u' ' + reason + u' ' +
                  text);
        if (!stackTrace.isEmpty()) mirtPrint(stackTrace);
        co_return;
    }
    try {
        co_await crashReports()->recordError(type, text, stackTrace, reason, fatal);
    } catch (...) {
        // The service failed; a report about the reporter would only loop.
    }
}

QCoro::Task<void> ErrorReporter::fatal(std::exception_ptr error, QString stackTrace,
                                       QString reason) {
    return record(std::move(error), std::move(stackTrace), true, std::move(reason));
}

QCoro::Task<void> ErrorReporter::nonFatal(std::exception_ptr error, QString stackTrace,
                                          QString reason) {
    return record(std::move(error), std::move(stackTrace), false, std::move(reason));
}

QCoro::Task<void> ErrorReporter::caught(std::exception_ptr error, QString stackTrace,
                                        QString reason) {
    // Expected errors leave here as one log line, the reason followed by the summary in brackets;
    // their stack trace is not used.
    if (mirtAsExpectedError(error)) {
        co_await log(reason + u"（"_s + describe(error) + u"）"_s);
        co_return;
    }
    co_await nonFatal(std::move(error), std::move(stackTrace), std::move(reason));
}

void ErrorReporter::installCaughtErrorSink() {
    mirtSetCaughtErrorSink(
        [](std::exception_ptr error, const QString& stackTrace, const QString& reason) {
            // The strings are copied into the coroutine's parameters, so the references given to
            // the sink need not outlive this call.
            mirtSpawn(caught(std::move(error), stackTrace, reason), u"reportCaught"_s);
        });
}

QCoro::Task<void> ErrorReporter::log(QString line) {
    QString scrubbed;
    try {
        scrubbed = scrub(line);
    } catch (...) {
        // A line that could not be scrubbed is dropped rather than printed raw.
        co_return;
    }
    if (!cloudServicesReady()) {
        mirtPrint(u"[ErrorReporter] "_s + scrubbed);
        co_return;
    }
    try {
        co_await crashReports()->log(scrubbed);
    } catch (...) {
        // A breadcrumb that cannot be delivered is lost.
    }
}

QCoro::Task<void> ErrorReporter::setUser(QString userId) {
    // Unlike log and record, this prints nothing to the console when the service is not ready.
    if (!cloudServicesReady()) co_return;
    try {
        co_await crashReports()->setUserIdentifier(userId);
    } catch (...) {
        // Dropped like every failure of the service.
    }
}

// An empty identifier stands for "no user".
QCoro::Task<void> ErrorReporter::clearUser() { return setUser(QString()); }

bool ErrorReporter::isImageLoadError(const FrameworkErrorDetails& details) {
    if (details.library == u"image resource service"_s) return true;
    // Must come before the rethrow, since rethrowing a null exception_ptr is undefined.
    if (!details.error) return false;
    try {
        // An exception_ptr does not show its type, so it is thrown again and sorted by the
        // handlers below.
        std::rethrow_exception(details.error);
    } catch (const MirtImageLoadError&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool ErrorReporter::logIfImageError(const FrameworkErrorDetails& details) {
    if (!isImageLoadError(details)) return false;
    mirtSpawn(log(u"[Image] 圖片載入失敗："_s + errorText(details.error)));
    return true;
}

// Works synchronously up to the service call. Whatever the text functions throw here is caught by
// the two hooks that call it.
void ErrorReporter::recordFrameworkError(const FrameworkErrorDetails& details, bool fatal) {
    // Framework errors are scrubbed like every other report: their texts can hold request
    // addresses and headers.
    auto type = errorTypeName(details.error);
    auto text = errorText(details.error);
    const auto scrubbed = scrub(text);
    if (scrubbed != text) text = type + u": "_s + scrubbed;
    if (!cloudServicesReady()) {
        mirtPrint(u"[ErrorReporter]"_s + (fatal ? u" FATAL"_s : QString()) + u' ' +
                  scrub(details.library + u' ' + details.context) + u' ' + text);
        return;
    }
    try {
        mirtSpawn(crashReports()->recordFrameworkError(type, text, scrub(details.stackTrace),
                                                       scrub(details.library), fatal));
    } catch (...) {
        // The service could not be obtained; dropped.
    }
}

void ErrorReporter::onFrameworkError(const FrameworkErrorDetails& details) {
    try {
        // Image failures stop here as breadcrumbs; whatever else arrives is recorded as fatal.
        if (logIfImageError(details)) return;
        recordFrameworkError(details, true);
    } catch (...) {
        // Reporting never fails its caller.
    }
}

// Framework errors of a background context are never fatal.
void ErrorReporter::onBackgroundFrameworkError(const FrameworkErrorDetails& details) {
    try {
        if (logIfImageError(details)) return;
        recordFrameworkError(details, false);
    } catch (...) {
        // Reporting never fails its caller.
    }
}

// The order matters: the ready flag goes up only after initialisation has succeeded, so earlier
// reports still go to the console. If initialisation throws, the flag stays down and a later call
// tries again with the services object already set.
QCoro::Task<void> ErrorReporter::ensureBackgroundIsolate() {
    if (isMainContext() || cloudServicesReady()) co_return;
    try {
        auto cloud = cloudServices();
        if (!cloud) {
            cloud = std::make_shared<ConfiguredCloudServices>();
            setCloudServices(cloud);
        }
        if (!cloud->hasApp()) co_await cloud->initializeApp(AppConfig::cloudOptions());
        setCloudServicesReady(true);
        mirtSetFrameworkErrorHandler(&ErrorReporter::onBackgroundFrameworkError);
        mirtSetPlatformErrorHandler([](std::exception_ptr error) {
            mirtSpawn(nonFatal(std::move(error), QString(), u"背景 isolate 未捕捉的非同步錯誤"_s));
            return true;
        });
    } catch (...) {
        mirtPrint(u"[ErrorReporter] 背景 isolate Firebase 初始化失敗："_s +
                  errorText(std::current_exception()));
    }
}
