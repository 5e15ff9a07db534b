#include "core/utils/framework_errors.h"

#include "core/utils/error_reporter.h"
#include "foundation/console/console.h"

using namespace Qt::StringLiterals;

namespace {
FrameworkErrorHandler& handlerRef() {
    static FrameworkErrorHandler handler;
    return handler;
}
}  // namespace

FrameworkErrorHandler mirtSetFrameworkErrorHandler(FrameworkErrorHandler handler) {
    return std::exchange(handlerRef(), std::move(handler));
}

void mirtReportFrameworkError(const FrameworkErrorDetails& details) {
    try {
        if (auto handler = handlerRef()) {
            handler(details);
        } else {
            mirtDumpFrameworkError(details);
        }
    } catch (...) {
        // A failing handler must not take the view down with it.
    }
}

void mirtDumpFrameworkError(const FrameworkErrorDetails& details) {
    // Even the plain console dump is scrubbed: a secret in a log is still a leak.
    mirtPrint(u"══╡ EXCEPTION CAUGHT BY "_s + details.library.toUpper() + u" ╞══"_s);
    if (!details.context.isEmpty()) mirtPrint(ErrorReporter::scrub(details.context));
    mirtPrint(ErrorReporter::scrub(ErrorReporter::errorText(details.error)));
    if (!details.stackTrace.isEmpty()) mirtPrint(details.stackTrace);
}
