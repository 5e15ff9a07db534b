/*
 * Turns a failed provider build into a report that names the provider, without a stack trace.
 */
#include "core/utils/crash_report_state_observer.h"

#include "core/utils/error_reporter.h"
#include "foundation/async/spawn.h"

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace {
// Demangles the dynamic type's name and falls back to the raw one if that fails. The demangler
// allocates its result with malloc, hence the copy into a QString before free.
QString typeName(const ProviderBase& provider) {
    int status = 0;
    const char* mangled = typeid(provider).name();
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString out = QString::fromUtf8(status == 0 && readable ? readable : mangled);
    std::free(readable);
    return out;
}
}  // namespace

void CrashReportStateObserver::providerDidFail(const ProviderBase& provider,
                                               std::exception_ptr error, ProviderContainer&) {
    const auto name = provider.name().isEmpty() ? typeName(provider) : provider.name();
    mirtSpawn(ErrorReporter::caught(std::move(error), {}, u"Provider 失敗："_s + name));
}
