/*
 * Runs the error reporter, the configured cloud services and a test HTTP server as one chain, then
 * reads the requests that reached the server. The order matters: initialise the cloud with the
 * collector address, hand it to the reporter, mark it ready, switch collection on, and only then
 * expect posts.
 */
#include "core_test_support.h"
#include "platform/cloud/configured_cloud_services.h"
#include "support/await.h"
#include "support/test_http_server.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString kPath = u"/v1/reports"_s;

// The reporter's texts reach the collector as it scrubbed them, with the breadcrumbs and the
// user tag; nothing leaves while collection is off.
TEST(CrashCollector, PostsReportsWithBreadcrumbsAndUserOnlyWhileCollecting) {
    ConsoleCapture console;
    TestHttpServer server;
    server.on("POST", kPath, [](const TestRequest&) { return TestReply::json(QJsonObject{}, 202); });
    ConfiguredCloudServices cloud;
    CloudOptions options;
    options.apiKey = u"project-key"_s;
    options.appId = u"1:desktop"_s;
    options.projectId = u"p"_s;
    options.crashCollectorUrl = server.url(kPath).toString();
    await(cloud.initializeApp(options));
    ErrorReporter::setCloudServices(std::shared_ptr<CloudServices>(&cloud, [](CloudServices*) {}));
    ErrorReporter::setCloudServicesReady(true);

    // The reporter is already marked ready here, so it is the cloud side that holds this report
    // back.
    await(ErrorReporter::nonFatal(std::make_exception_ptr(MirtError(u"early"_s)), {}, u"r"_s));
    EXPECT_TRUE(server.requestsTo(kPath).isEmpty());  // collection not switched on yet

    await(cloud.crashReports()->setCollectionEnabled(true));
    await(ErrorReporter::setUser(u"42"_s));
    // Not posted by itself: it travels as a breadcrumb in the next report.
    await(ErrorReporter::log(u"opened room 7"_s));
    await(ErrorReporter::nonFatal(std::make_exception_ptr(MirtError(u"GET /x?token=abc failed"_s)),
                                  u"at fetch Bearer abc.def"_s, u"房間載入失敗"_s));
    FrameworkErrorDetails framework;
    framework.error = std::make_exception_ptr(MirtError(u"layout"_s));
    framework.library = u"widgets library"_s;
    ErrorReporter::onFrameworkError(framework);
    // onFrameworkError is not awaited, so the test polls until both reports have arrived.
    ASSERT_TRUE(waitUntil([&] { return server.requestsTo(kPath).size() == 2; }));

    const auto requests = server.requestsTo(kPath);
    EXPECT_EQ(requests[0].query.queryItemValue(u"key"_s), u"project-key"_s);
    QJsonObject error = requests[0].json().toObject();
    // The time differs between runs, so it is checked for presence and taken out. The rest is
    // compared whole, which makes an extra or missing field fail.
    EXPECT_FALSE(error.take(u"time"_s).toString().isEmpty());
    EXPECT_EQ(error, (QJsonObject{{u"kind"_s, u"error"_s},
                                  {u"fatal"_s, false},
                                  {u"errorType"_s, u"MirtError"_s},
                                  {u"errorText"_s, u"MirtError: GET /x?token=*** failed"_s},
                                  {u"stackTrace"_s, u"at fetch Bearer ***"_s},
                                  {u"reason"_s, u"房間載入失敗"_s},
                                  {u"appId"_s, u"1:desktop"_s},
                                  {u"user"_s, u"42"_s},
                                  {u"breadcrumbs"_s, QJsonArray{u"opened room 7"_s}}}));
    const QJsonObject frameworkReport = requests[1].json().toObject();
    EXPECT_EQ(frameworkReport.value(u"kind"_s), u"frameworkError"_s);
    // This framework error goes out as fatal, unlike the nonFatal report before it.
    EXPECT_EQ(frameworkReport.value(u"fatal"_s), true);
    EXPECT_EQ(frameworkReport.value(u"library"_s), u"widgets library"_s);
    // With the service ready, the reporter prints nothing to the console.
    EXPECT_TRUE(console.lines.isEmpty());
}

}  // namespace
