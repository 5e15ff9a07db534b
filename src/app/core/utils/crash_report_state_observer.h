#pragma once

#include "foundation/state/provider_container.h"

// Reports every provider whose build failed: ErrorReporter.caught with "Provider 失敗：" and the
// provider's name (its type's name when it has none), so an HTTP client error becomes a
// breadcrumb and anything else a non-fatal report.
class CrashReportStateObserver final : public ProviderObserver {
public:
    void providerDidFail(const ProviderBase& provider, std::exception_ptr error,
                         ProviderContainer& container) override;
};
