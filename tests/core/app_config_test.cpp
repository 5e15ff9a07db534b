/*
 * Checks that two environment variables override the addresses AppConfig gives. The variables
 * change between calls, so AppConfig has to read them at each call and not once at start.
 */
#include "core/config/app_config.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct EnvGuard {
    QByteArray name;
    explicit EnvGuard(const char* n) : name(n) {}
    ~EnvGuard() { qunsetenv(name.constData()); }
};

TEST(AppConfig, DevelopmentOverrideOfTheBackEndAddress) {
    EnvGuard api("VELKIN_API_BASE_URL");
    EnvGuard web("VELKIN_SERVICE_WEB_URL");
    // Taken before the override is set: this is the address a refused value must fall back to.
    const QUrl built = AppConfig::apiBaseUrl();

    qputenv("VELKIN_API_BASE_URL", "http://127.0.0.1:5123");
    EXPECT_EQ(AppConfig::apiBaseUrl(), QUrl(u"http://127.0.0.1:5123"_s));
    // Files of the local back end are served by it too, unless told otherwise.
    EXPECT_EQ(AppConfig::serviceWebUrl(), QUrl(u"http://127.0.0.1:5123"_s));
    qputenv("VELKIN_SERVICE_WEB_URL", "https://files.example.test");
    EXPECT_EQ(AppConfig::serviceWebUrl(), QUrl(u"https://files.example.test"_s));

    // Wrong schemes, a missing scheme, plain text and an empty value leave the built address in
    // place.
    for (const char* bad : {"file:///etc/passwd", "ftp://host/x", "//host", "not a url", ""}) {
        SCOPED_TRACE(bad);
        qputenv("VELKIN_API_BASE_URL", bad);
        EXPECT_EQ(AppConfig::apiBaseUrl(), built);
    }
}

}  // namespace
