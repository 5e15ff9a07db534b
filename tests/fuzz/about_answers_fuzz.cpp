// Feeds arbitrary bytes to the readers of the release site's and the bug-report service's answers.
// They must never throw, crash or hang; a release they accept has a version and a download
// address on the release site itself, and a report is a success only for a 200 that says so.
// The first byte picks the answer's status for the bug-report readers.

#include "fuzz_input.h"
#include "features/bug_report/bug_report_answers.h"
#include "features/update/version_rules.h"

#include <QtCore/QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzzInput(data, size);
    static const QUrl site(QStringLiteral("https://velkin.example"));
    try {
        if (const auto json = decodeReleaseAnswer(bytes)) {
            for (const auto& key : {QStringLiteral("linux"), QStringLiteral("macos")}) {
                const auto info = parseWindowsRelease(*json, site, key);
                if (!info) continue;
                if (info->latestVersion.trimmed().isEmpty()) fuzzFail("accepted a blank version", bytes);
                const QUrl offered(info->storeUrl.value_or(QString()));
                if (!info->storeUrl || offered.host() != site.host())
                    fuzzFail("offered an address off the release site", bytes);
                isNewerRelease(info->latestVersion, QStringLiteral("1.2.3+4"));
            }
        }
        const int status = size > 0 && data[0] % 2 == 0 ? 200 : 500;
        const QByteArray body = bytes.mid(1);
        const auto result = bugReportResultOf(status, body);
        if (result.success && status != 200) fuzzFail("a failed status read as success", bytes);
        if (!result.success && result.code.isEmpty()) fuzzFail("a failure without a code", bytes);
        const auto url = bugReportUploadUrlOf(status, body);
        if (url && (status != 200 || url->isEmpty())) fuzzFail("an upload address from a failed answer", bytes);
    } catch (...) {
        fuzzFail("a reader threw", bytes);
    }
    return 0;
}
