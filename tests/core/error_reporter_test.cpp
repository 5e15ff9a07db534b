/*
 * Pins down what ErrorReporter hides in its texts and where each kind of error ends up: on the
 * console when no cloud service is ready, in the crash-report service when one is. The reporter's
 * state is process-wide, so tests that change it hold a ReporterCapture, and those that replace
 * sinks or handlers put the old ones back.
 */
#include "core/network/api_error.h"
#include "core/utils/error_reporter.h"
#include "core/utils/framework_errors.h"
#include "core/utils/image_load_error.h"
#include "core_test_support.h"
#include "foundation/async/spawn.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

std::exception_ptr errorOf(const QString& text) { return std::make_exception_ptr(MirtError(text)); }

// Without a status the error carries no response, as when a connection times out; with one, the
// response holds just that status.
ApiError apiError(ApiErrorKind kind, std::optional<int> status) {
    ApiRequest request;
    request.method = "GET";
    request.path = u"/api/mirt/me"_s;
    std::optional<ApiResponse> response;
    if (status) {
        response.emplace();
        response->statusCode = *status;
    }
    return ApiError(kind, request, response, u"raw"_s);
}

TEST(Scrub, HidesCredentialsAndLeavesTheRest) {
    // A value is hidden up to its delimiter and its name stays: in "?access_token=abc123&page=2"
    // the value ends at "&", so page survives. Names must match in full, so "tokens" and "mytoken"
    // are left alone. Encoded delimiters count too: in "token%3Dxyz%26b=1" the value stops at
    // "%26". An escaped quote does not end a JSON value. "Bearer" matches in either case and keeps
    // the spaces after it, while a bare three-part token is found only when "eyJ" has exactly this
    // case.
    const std::pair<QString, QString> cases[] = {
        {u"GET https://h/a?access_token=abc123&page=2"_s, u"GET https://h/a?access_token=***&page=2"_s},
        {u"u?token=t1;ticket=tk#sig=s"_s, u"u?token=***#sig=***"_s},  // ";" belongs to a value
        {u"/f?X-Amz-Signature=ab12&X-Amz-Credential=AK%2F1"_s,
         u"/f?X-Amz-Signature=***&X-Amz-Credential=***"_s},
        {u"q%3Fapi_key%3Dsecret%26next%3D1"_s, u"q%3Fapi_key%3D***%26next%3D1"_s},
        {u"a%26token%3Dxyz%26b=1"_s, u"a%26token%3D***%26b=1"_s},
        {u"?apikey=k \"rest\""_s, u"?apikey=*** \"rest\""_s},
        {u"?tokens=abc&mytoken=x"_s, u"?tokens=abc&mytoken=x"_s},
        {u"Authorization: bearer  abc.def-ghi~+/x=="_s, u"Authorization: bearer  ***"_s},
        {u"Bearer\u3000abc"_s, u"Bearer\u3000***"_s},
        {u"id eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig-_x end"_s, u"id *** end"_s},
        {u"EYJhbGci.eyJzdWIi.abc"_s, u"EYJhbGci.eyJzdWIi.abc"_s},
        {u"{\"email\":\"a@b.c\",\"password\":\"hun\\\"ter2\"}"_s, u"{\"email\":\"a@b.c\",\"password\":\"***\"}"_s},
        {u"password=hunter2&user=a"_s, u"password=***&user=a"_s},
        {u"x-qr-secret: 9f8e7d"_s, u"x-qr-secret: ***"_s},
        {u"X-API-Key: brk_Zx81yQ0pLmN4vB7c-T2s"_s, u"X-API-Key: ***"_s},
        {u"{\"x-api-key\": \"brk_1\"}"_s, u"{\"x-api-key\": \"***\"}"_s},
        {u"/upload?x-api-key=brk_1&n=2"_s, u"/upload?x-api-key=***&n=2"_s},
        {u"/api/mirt/qr-login/42?X-QR-Secret=abc"_s, u"/api/mirt/qr-login/42?X-QR-Secret=***"_s},
        {u"nothing here"_s, u"nothing here"_s},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ErrorReporter::scrub(in), out) << in.toStdString();
}

TEST(Scrub, LogsShowAnAddressByItsOriginAndFileNameOnly) {
    // Query and fragment are dropped, and the folders before the file name shrink to one "…":
    // "/api/files/9/b.jpg" becomes "/…/b.jpg". A single segment such as "/x" gets no "…", and an
    // address without a path stays as it is.
    const std::pair<QString, QString> cases[] = {
        {u"https://cdn.example/u/7/a.png?Policy=p1&Key-Pair-Id=k&Signature=s"_s,
         u"https://cdn.example/…/a.png"_s},
        {u"http://127.0.0.1:8080/x#frag"_s, u"http://127.0.0.1:8080/x"_s},
        {u"/api/files/9/b.jpg"_s, u"/…/b.jpg"_s},
        {u"https://h"_s, u"https://h"_s},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(ErrorReporter::addressForLog(QUrl(in)), out) << in.toStdString();
    }
}

TEST(ErrorReporter, PrintsReportsToTheConsoleWithoutCloudServices) {
    ReporterCapture console;
    await(ErrorReporter::nonFatal(errorOf(u"plain"_s), u"#0 frame"_s, u"載入失敗"_s));
    await(ErrorReporter::fatal(errorOf(u"GET /x?token=abc"_s), {}, u"Zone ?ticket=t"_s));
    // The non-fatal report prints reason and message, then the stack on a line of its own; the
    // fatal one also puts the error type before the message. An empty stack adds no line. Reasons
    // are scrubbed too: "?ticket=t" turns into "?ticket=***".
    EXPECT_EQ(console.lines, (QStringList{u"[ErrorReporter] 載入失敗 plain"_s, u"#0 frame"_s,
                                          u"[ErrorReporter] FATAL Zone ?ticket=*** "
                                          "MirtError: GET /x?token=***"_s}));
}

TEST(ErrorReporter, CaughtHttpErrorsAreBreadcrumbsOnly) {
    ReporterCapture console;
    const auto e = apiError(ApiErrorKind::badResponse, 404);
    await(ErrorReporter::caught(std::make_exception_ptr(e), {}, u"讀取失敗"_s));
    await(ErrorReporter::caught(errorOf(u"boom"_s), {}, u"其他"_s));
    // An HTTP failure is told by kind and status, not by its "raw" message; the other error shows
    // its text.
    EXPECT_EQ(console.lines, (QStringList{u"[ErrorReporter] 讀取失敗（badResponse 404）"_s,
                                          u"[ErrorReporter] 其他 boom"_s}));
    // No response means no status, so the kind stands alone.
    EXPECT_EQ(ErrorReporter::describe(std::make_exception_ptr(
                  apiError(ApiErrorKind::connectionTimeout, std::nullopt))),
              u"connectionTimeout"_s);
    EXPECT_EQ(ErrorReporter::describe(errorOf(u"x?sig=1"_s)), u"x?sig=***"_s);
}

TEST(ErrorReporter, HandledFailuresOfTheLowerLayersReachCaughtOnceInstalled) {
    ReporterCapture console;
    // Empties the sink and keeps the old one, so that only the sink installed next can account for
    // the lines compared below.
    const auto previous = mirtSetCaughtErrorSink({});
    ErrorReporter::installCaughtErrorSink();
    mirtReportCaught(std::make_exception_ptr(apiError(ApiErrorKind::badResponse, 500)), {},
                     u"編輯失敗"_s);
    mirtReportCaught(errorOf(u"壞了"_s), {}, u"傳送失敗"_s);
    // mirtReportCaught is not awaited, so queued work must run before the sink is put back and the
    // lines are compared.
    drainEvents();
    mirtSetCaughtErrorSink(previous);
    EXPECT_EQ(console.lines, (QStringList{u"[ErrorReporter] 編輯失敗（badResponse 500）"_s,
                                          u"[ErrorReporter] 傳送失敗 壞了"_s}));
}

TEST(ErrorReporter, UsesTheCrashReportServiceWhenReadyAndSwallowsItsFailures) {
    ReporterCapture console;
    auto cloud = std::make_shared<ReadyCloud>();
    ErrorReporter::setCloudServices(cloud);

    await(ErrorReporter::setUser(u"7"_s));
    EXPECT_TRUE(cloud->crash->users.isEmpty());  // not ready yet: nothing, not even a line
    EXPECT_TRUE(console.lines.isEmpty());

    ErrorReporter::setCloudServicesReady(true);
    await(ErrorReporter::setUser(u"7"_s));
    await(ErrorReporter::clearUser());
    await(ErrorReporter::nonFatal(errorOf(u"a Bearer xyz"_s), {}, u"r"_s));
    await(ErrorReporter::log(u"line token eyJa.eyJb.c"_s));
    // clearUser reaches the service as an empty identifier.
    EXPECT_EQ(cloud->crash->users, (QStringList{u"7"_s, QString()}));
    EXPECT_EQ(cloud->crash->records, QStringList{u"r|MirtError|MirtError: a Bearer ***"_s});
    EXPECT_EQ(cloud->crash->logs, QStringList{u"line token ***"_s});

    // From here the service throws. The reporter must neither pass that on nor fall back to the
    // console.
    cloud->crash->failing = true;
    EXPECT_NO_THROW(await(ErrorReporter::fatal(errorOf(u"x"_s), {}, u"r"_s)));
    EXPECT_NO_THROW(await(ErrorReporter::log(u"x"_s)));
    EXPECT_TRUE(console.lines.isEmpty());
}

TEST(ErrorReporter, FrameworkErrorsAreScrubbedAndImageFailuresBecomeBreadcrumbs) {
    ReporterCapture console;
    // An image failure is known by its error type here, and by the library name "image resource
    // service" in the last call; both become plain console lines, while the rendering error is
    // FATAL. The image address loses its whole query, not just the signature's value.
    ErrorReporter::onFrameworkError(
        {std::make_exception_ptr(MirtImageLoadError(403, QUrl(u"https://cdn/a.png?signature=s1"_s))),
         {}, u"widgets library"_s, {}});
    ErrorReporter::onFrameworkError(
        {errorOf(u"paint failed for /f?access_token=abc"_s), {}, u"rendering library"_s, {}});
    ErrorReporter::onFrameworkError({errorOf(u"decode"_s), {}, u"image resource service"_s, {}});
    EXPECT_EQ(console.lines,
              (QStringList{u"[ErrorReporter] [Image] 圖片載入失敗：HTTP request failed, "
                           "statusCode: 403, https://cdn/a.png"_s,
                           u"[ErrorReporter] FATAL rendering library  MirtError: paint failed for "
                           "/f?access_token=***"_s,
                           u"[ErrorReporter] [Image] 圖片載入失敗：decode"_s}));
}

TEST(ErrorReporter, BackgroundContextSetsUpOnceAndNeverInTheMainContext) {
    ReporterCapture console;
    const auto previousFramework = mirtSetFrameworkErrorHandler({});
    const auto previousPlatform = mirtSetPlatformErrorHandler({});
    auto cloud = std::make_shared<ReadyCloud>();
    // Starts without an app, so that the setup has something to initialise.
    cloud->app = false;
    ErrorReporter::setCloudServices(cloud);

    ErrorReporter::setMainContext(true);
    await(ErrorReporter::ensureBackgroundIsolate());
    EXPECT_FALSE(ErrorReporter::cloudServicesReady());

    ErrorReporter::setMainContext(false);
    await(ErrorReporter::ensureBackgroundIsolate());
    EXPECT_TRUE(ErrorReporter::cloudServicesReady());
    // The setup must have put its own handler in place of the empty one set above: the error is
    // claimed as handled and recorded without the FATAL mark.
    EXPECT_TRUE(mirtHandlePlatformError(errorOf(u"late"_s)));
    drainEvents();
    EXPECT_EQ(cloud->crash->records, QStringList{u"背景 isolate 未捕捉的非同步錯誤|MirtError|late"_s});

    // Ready is cleared so that the setup runs again, now with services that cannot start; the
    // failure costs one console line and no exception.
    ErrorReporter::setCloudServicesReady(false);
    ErrorReporter::setCloudServices(std::make_shared<UnavailableCloudServices>());
    await(ErrorReporter::ensureBackgroundIsolate());
    EXPECT_EQ(console.starting(u"[ErrorReporter] 背景 isolate Firebase 初始化失敗："_s).size(), 1);

    mirtSetFrameworkErrorHandler(previousFramework);
    mirtSetPlatformErrorHandler(previousPlatform);
}

}  // namespace
