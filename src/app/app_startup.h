#pragma once

#include "app_entry.h"
#include "foundation/state/provider_container.h"
#include "platform/cloud/cloud_services.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <vector>

class PreferencesStore;

// What start-up opens and starts; the defaults are this build's, tests replace pieces.
struct AppStartup {
    // Step 2: the preferences store.
    std::function<std::shared_ptr<PreferencesStore>()> openPreferences;
    // Step 3: the cloud app with its options.
    std::shared_ptr<CloudServices> cloud;
    CloudOptions cloudOptions;
    // Step 4 (only with cloud services up): Google sign-in set-up, when the session provides it.
    std::function<QCoro::Task<void>()> initializeGoogle;
    // Step 6: where the meetings' temporary folders are swept (empty: the platform's).
    QString tempDir;
    // Step 7: overrides added after start-up's own (tests give their stand-ins here).
    std::vector<ProviderOverride> extraOverrides;

    static AppStartup defaults();
};

// The entry point's body: marks the main context, runs start-up in the guarded zone (whatever
// escapes is reported as fatal "Zone 未捕捉錯誤") and returns at once.
void mirtAppStart(HostContext& host, AppStartup startup);

// The start-up sequence; completes once the root view is in the host's window.
QCoro::Task<void> mirtBootstrap(HostContext host, AppStartup startup);
