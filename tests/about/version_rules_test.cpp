/*
 * Feeds tables of inputs to the update rules: version comparison, release parsing, update actions,
 * installer names and arguments, progress and error texts. The functions are called directly with
 * plain values, so no server, clock or window is involved. Rows pair an input with its expected
 * result, and the failure messages in most loops name the row that broke. Many rows sit right at a
 * limit, so a changed rule tends to show up in one specific row.
 */
#include "features/update/installer_rules.h"
#include "features/update/update_action.h"
#include "features/update/version_rules.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

namespace {

// Plain literals keep the tables short; they are converted with fromUtf8 at the call. The two
// comparison tests share this type but expect different answers about build numbers.
struct VersionCase {
    const char* latest;
    const char* current;
    bool newer;
};

// In the first row 10 beats 9 in the second part, although as text "1.10" sorts before "1.9".
// Missing parts count as 0, so 1.2 equals 1.2.0, and a blank version on either side gives false.
TEST(VersionRules, NewerVersionComparesNumbersNotText) {
    const VersionCase cases[] = {
        {"1.10.0", "1.9.9", true},
        {"1.9.9", "1.10.0", false},
        {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},
        {"v2.0.0-beta", "1.9", true},
        {"2.0.0+5", "2.0.0+1", false},  // build numbers are not versions
        {"", "1.0.0", false},
        {"1.0.0", "  ", false},
        {"1.0.1.9", "1.0.1", false},  // only three parts count
        {"1.x.3", "1.0.2", true},     // an unreadable part is 0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isNewerVersion(QString::fromUtf8(c.latest), QString::fromUtf8(c.current)), c.newer)
            << c.latest << " vs " << c.current;
    }
}

// The build number decides only when the three main parts are equal: 1.2.2+99 still loses to
// 1.2.3+1. Both sides need a readable build number, so a missing one or "abc" gives false, while
// spaces around 46 are ignored.
TEST(VersionRules, NewerReleaseFallsBackToTheBuildNumber) {
    const VersionCase cases[] = {
        {"1.2.3+45", "1.2.3+44", true},
        {"1.2.3", "1.2.3+44", false},
        {"1.2.3+45", "1.2.3", false},
        {"1.2.4", "1.2.3+99", true},
        {"1.2.3+44", "1.2.3+44", false},
        {"1.2.2+99", "1.2.3+1", false},
        {"1.2.3+ 46 ", "1.2.3+45", true},
        {"1.2.3+abc", "1.2.3+1", false},
        {"", "1.2.3", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isNewerRelease(QString::fromUtf8(c.latest), QString::fromUtf8(c.current)), c.newer)
            << c.latest << " vs " << c.current;
    }
}

TEST(VersionRules, NormalizeVersionKeepsMajorMinorPatch) {
    // The leading v is dropped and everything from the hyphen on is cut, so neither rc1 nor 77
    // leaks into the third part.
    EXPECT_EQ(normalizeVersion(u"v3.4.5-rc1+77"_s), (std::array<qint64, 3>{3, 4, 5}));
    EXPECT_EQ(normalizeVersion(u"7"_s), (std::array<qint64, 3>{7, 0, 0}));
    // Empty parts keep their place as 0, so the 2 stays in the patch position instead of moving to
    // the front.
    EXPECT_EQ(normalizeVersion(u"..2"_s), (std::array<qint64, 3>{0, 0, 2}));
}

// Wraps the fields in the "data" object that the parser expects and reads them back for linux. The
// result is empty when the parser finds no usable version.
std::optional<StoreVersionInfo> readRelease(const QString& url, const QString& version = u"1.4.0+12"_s) {
    QJsonObject data{{u"linux_version"_s, version}};
    // A null string leaves the key out altogether, while a blank one is sent as it is. The two
    // address cases below rely on that difference.
    if (!url.isNull()) data.insert(u"linux_url"_s, url);
    return parseWindowsRelease(QJsonObject{{u"data"_s, data}}, QUrl(u"https://velkin.example"_s),
                               u"linux"_s);
}

// An address is offered only if its scheme, host and port match the site after relative ones are
// resolved. Anything else falls back to the site's /apps page, so a bad address never hides the
// release itself.
TEST(VersionRules, ReleaseAddressesStayOnTheSite) {
    struct Case {
        QString url;
        QString offered;
    };
    // "//other.example/x" has no scheme but does name a host, so it resolves away from the site.
    // In the last row the host matches regardless of case and 443 is the https default, so it
    // counts as the same site; only the outer spaces are dropped and the spelling is kept.
    const Case cases[] = {
        {QString(), u"https://velkin.example/apps"_s},
        {u"   "_s, u"https://velkin.example/apps"_s},
        {u"https://other.example/velkin.deb"_s, u"https://velkin.example/apps"_s},
        {u"//other.example/x"_s, u"https://velkin.example/apps"_s},
        {u"http://velkin.example/dl/x"_s, u"https://velkin.example/apps"_s},     // scheme differs
        {u"https://velkin.example:8443/dl/x"_s, u"https://velkin.example/apps"_s},  // port differs
        {u"javascript:alert(1)"_s, u"https://velkin.example/apps"_s},
        {u"/dl/x"_s, u"https://velkin.example/dl/x"_s},
        {u"dl/x"_s, u"https://velkin.example/dl/x"_s},
        {u" https://VELKIN.example:443/dl/velkin.deb "_s, u"https://VELKIN.example:443/dl/velkin.deb"_s},
    };
    for (const auto& c : cases) {
        const auto info = readRelease(c.url);
        ASSERT_TRUE(info) << c.url.toStdString();
        EXPECT_EQ(info->storeUrl, c.offered) << c.url.toStdString();
        EXPECT_EQ(info->latestVersion, u"1.4.0+12"_s);
        EXPECT_TRUE(info->releaseNotes.isEmpty());
        EXPECT_FALSE(info->latestMinOs);
    }
}

TEST(VersionRules, ReleaseWithoutThisPlatformsVersionIsNone) {
    // A version made only of spaces counts as missing, even though the address is good.
    EXPECT_FALSE(readRelease(u"/dl/x"_s, u"  "_s));
    const QUrl site(u"https://velkin.example"_s);
    const auto doc = [](const char* json) { return QJsonDocument::fromJson(json).object(); };
    EXPECT_FALSE(parseWindowsRelease(doc(R"({"data": {"macos_version": "9.9.9"}})"), site, u"linux"_s));
    // A number is not accepted as a version; the value must be a JSON string. The next two checks
    // put the wrong type one level up, then at the root.
    EXPECT_FALSE(parseWindowsRelease(doc(R"({"data": {"linux_version": 3}})"), site, u"linux"_s));
    EXPECT_FALSE(parseWindowsRelease(doc(R"({"data": ["linux_version"]})"), site, u"linux"_s));
    EXPECT_FALSE(parseWindowsRelease(QJsonValue(u"x"_s), site, u"linux"_s));
    // The platform argument picks the key, here macos_version, and the surrounding spaces are
    // trimmed from the value.
    const auto mac = parseWindowsRelease(doc(R"({"data": {"macos_version": " 2.0.0 "}})"), site, u"macos"_s);
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->latestVersion, u"2.0.0"_s);
}

TEST(VersionRules, UpdateActionOnLinuxIsAlwaysTheBrowser) {
    const QUrl site(u"https://velkin.example"_s);
    // Linux and Windows get the same .exe address, so the differing results come from the platform
    // alone.
    const auto linux = windowsUpdateAction(u"https://velkin.example/x.exe"_s, site, MirtDesktopPlatform::linux);
    EXPECT_EQ(linux.label, u"下載最新版"_s);
    EXPECT_EQ(linux.subtitle, u"從 velkin.example 下載 Linux 版"_s);
    EXPECT_EQ(linux.hint, u"下載新版安裝套件後安裝即可取代舊版（先在系統匣圖示選「結束Velkin」）。"_s);
    EXPECT_TRUE(linux.opensOutside);
    const auto windows = windowsUpdateAction(u"https://velkin.example/x.exe"_s, site, MirtDesktopPlatform::windows);
    EXPECT_EQ(windows.label, u"立即更新"_s);
    EXPECT_FALSE(windows.opensOutside);
    // Without an address there is still a subtitle, built from the site's host and the platform
    // name.
    EXPECT_EQ(windowsUpdateAction(std::nullopt, site, MirtDesktopPlatform::macos).subtitle,
              u"從 velkin.example 下載 macOS 版"_s);
}

TEST(InstallerRules, InstallerAddressesNeedHttpsAndAnExePath) {
    const std::pair<const char*, bool> cases[] = {
        {"https://velkin.example/dl/SETUP.EXE", true},
        {" HTTPS://velkin.example/dl/setup.exe?x=1 ", true},
        {"http://velkin.example/dl/SETUP.EXE", false},
        {"https://velkin.example/dl/setup.exe.zip", false},
        {"https:///setup.exe", false},
        {"/dl/setup.exe", false},
        {"", false},
    };
    for (const auto& [address, installer] : cases) {
        EXPECT_EQ(isInstallerUrl(QString::fromUtf8(address)), installer) << address;
    }
}

TEST(InstallerRules, InstallerFileNames) {
    // The name is the last path segment, percent-decoded and without .exe, with each unsuitable
    // character turned into an underscore. "Setup v2 (x64)" becomes "Setup_v2__x64_", with two
    // underscores where the space and the bracket meet. If nothing usable is left, as with "...",
    // velkin-setup takes over.
    const std::pair<const char*, const char*> cases[] = {
        {"https://h.example/dl/Setup%20v2%20(x64).exe", "Setup_v2__x64_-1700000000000.exe"},
        {"https://h.example/dl/...", "velkin-setup-1700000000000.exe"},
        {"https://h.example/", "velkin-setup-1700000000000.exe"},
        {"https://h.example/dl/velkin", "velkin-1700000000000.exe"},
        {"https://h.example/dl/VELKIN.EXE", "VELKIN-1700000000000.exe"},
        {"https://h.example/dl/%E4%B8%AD.exe", "_-1700000000000.exe"},
    };
    for (const auto& [address, name] : cases) {
        // The time is passed in rather than read from a clock, which makes the suffix predictable.
        EXPECT_EQ(uniqueInstallerFileName(QString::fromUtf8(address), 1700000000000), QString::fromUtf8(name))
            << address;
    }
    EXPECT_EQ(installerFileName(u"not a url at all %%"_s), u"velkin-setup.exe"_s);
}

TEST(InstallerRules, ArgumentsExecutableAndLength) {
    EXPECT_EQ(installerArguments(u"C:/t/install.log"_s, u"C:/Velkin/velkin.exe"_s),
              (QStringList{u"/SILENT"_s, u"/SP-"_s, u"/NORESTART"_s, u"/RELAUNCH"_s,
                           u"/LOG=C:/t/install.log"_s, u"/RELAUNCHEXE=C:/Velkin/velkin.exe"_s}));
    // The two path arguments are left out when empty, leaving just the four fixed switches.
    EXPECT_EQ(installerArguments(QString(), QString()).size(), 4);
    EXPECT_TRUE(looksLikeWindowsExecutable(QByteArray("MZ\x90", 3)));
    // A single byte is too short to hold the mark and must be refused without reading past the
    // end.
    EXPECT_FALSE(looksLikeWindowsExecutable(QByteArray("M")));
    EXPECT_FALSE(looksLikeWindowsExecutable(QByteArray("<!DOCTYPE html>")));

    // With gzip the declared length counts compressed bytes, so 100 against 40 proves nothing. The
    // lengths are compared only when the encoding is absent or identity.
    EXPECT_FALSE(isDownloadSizeMismatch(u"gzip"_s, u"100"_s, 40));
    EXPECT_TRUE(isDownloadSizeMismatch(u" Identity "_s, u"100"_s, 40));
    EXPECT_TRUE(isDownloadSizeMismatch(std::nullopt, u" 100 "_s, 99));
    EXPECT_FALSE(isDownloadSizeMismatch(std::nullopt, u"100"_s, 100));
    EXPECT_FALSE(isDownloadSizeMismatch(std::nullopt, std::nullopt, 100));
    // A negative or unreadable length is treated as unknown, not as a mismatch.
    EXPECT_FALSE(isDownloadSizeMismatch(std::nullopt, u"-1"_s, 100));
    EXPECT_FALSE(isDownloadSizeMismatch(std::nullopt, u"lots"_s, 100));
}

TEST(InstallerRules, ProgressTextsAndRepaintSteps) {
    EXPECT_EQ(formatDownloadProgress(5242880, 10485760), u"5.0 MB / 10.0 MB（50%）"_s);
    // One byte short of 1 MiB rounds up to 1.0. A total of 0 means the size is unknown, so no
    // percentage is shown.
    EXPECT_EQ(formatDownloadProgress(1048575, 0), u"已下載 1.0 MB"_s);
    // Negative counts are shown as 0, and in the next line a count beyond the total is capped at
    // 100%.
    EXPECT_EQ(formatDownloadProgress(-5, -1), u"已下載 0.0 MB"_s);
    EXPECT_EQ(formatDownloadProgress(20, 10), u"0.0 MB / 0.0 MB（100%）"_s);

    struct Case {
        // Here shown is the byte count at the last repaint, not a percentage.
        qint64 shown, received, total;
        bool repaint;
    };
    // With a known total, a repaint needs a new whole percent: 9 of 1000 is still 0, 10 is 1. With
    // an unknown total the step is 102400 bytes, so 102399 is not enough. The last row moves
    // backwards by one step and repaints as well.
    const Case cases[] = {
        {500, 500, 1000, false},
        {0, 9, 1000, false},   // still 0 %
        {9, 10, 1000, true},   // 1 %
        {10, 19, 1000, false},
        {990, 1000, 1000, true},  // done
        {0, 102399, 0, false},
        {0, 102400, -1, true},
        {204800, 102400, 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shouldRepaintProgress(c.shown, c.received, c.total), c.repaint)
            << c.shown << " " << c.received << " " << c.total;
    }
}

TEST(InstallerRules, DownloadErrorTextsAndReports) {
    using Kind = InstallerTransferError::Kind;
    struct Case {
        std::exception_ptr error;
        QString text;
        bool reported;
    };
    // Taking the error by value with its own type keeps the exception's real class, which the
    // rules need to tell the cases apart.
    const auto e = [](auto error) { return std::make_exception_ptr(error); };
    // InstallerDownloadException shows its own message, while the other types get a fixed text
    // that hides the "x". Timeouts, connection failures and cancelling are not reported. Cancelled
    // and other share one text but differ in reporting, so the text can't be used to decide
    // whether to report.
    const Case cases[] = {
        {e(InstallerDownloadException(u"下載不完整，請稍後再試"_s)), u"下載不完整，請稍後再試"_s, true},
        {e(InstallerTransferError(Kind::fileSystem, u"x"_s)), u"無法寫入暫存檔，請確認磁碟空間"_s, true},
        {e(InstallerTransferError(Kind::badResponse, u"x"_s, 302)), u"伺服器回應錯誤（HTTP 302）"_s, true},
        {e(InstallerTransferError(Kind::receiveTimeout, u"x"_s)), u"連線逾時，請確認網路後再試"_s, false},
        {e(InstallerTransferError(Kind::connectTimeout, u"x"_s)), u"連線逾時，請確認網路後再試"_s, false},
        {e(InstallerTransferError(Kind::connectionFailure, u"x"_s)), u"無法連線到伺服器，請確認網路後再試"_s, false},
        {e(InstallerTransferError(Kind::other, u"x"_s)), u"下載中斷，請稍後再試"_s, true},
        {e(InstallerTransferError(Kind::cancelled, u"x"_s)), u"下載中斷，請稍後再試"_s, false},
        {e(InstallerFileError(u"x"_s)), u"無法寫入暫存檔，請確認磁碟空間"_s, true},
        {e(std::runtime_error("x")), u"下載失敗，請稍後再試"_s, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeDownloadError(c.error), c.text);
        EXPECT_EQ(shouldReportDownloadError(c.error), c.reported) << c.text.toStdString();
    }
}

}  // namespace
