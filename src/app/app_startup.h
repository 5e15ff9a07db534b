#pragma once

#include "app_entry.h"
#include "features/chat/views/cards/mirt_system_cards.h"
#include "foundation/state/provider_container.h"
#include "platform/cloud/cloud_services.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <vector>

class PreferencesStore;

// What start-up opens and starts; the defaults are this build's, tests replace pieces.
struct AppStartup {
    std::function<std::shared_ptr<PreferencesStore>()> openPreferences;
    // The cloud app with its options.
    std::shared_ptr<CloudServices> cloud;
    CloudOptions cloudOptions;
    // Google sign-in's set-up, run only with cloud services up.
    std::function<QCoro::Task<void>()> initializeGoogle;
    // Where the meetings' temporary folders are swept (empty: the user's private folder).
    QString tempDir;
    // Overrides added after start-up's own (tests give their stand-ins here).
    std::vector<ProviderOverride> extraOverrides;

    static AppStartup defaults();
};

// The entry point's body: marks the main context, runs start-up in the guarded zone (whatever
// escapes is reported as fatal "Zone 未捕捉錯誤") and returns at once.
void mirtAppStart(HostContext& host, AppStartup startup);

// The start-up sequence; completes once the root view is in the host's window.
QCoro::Task<void> mirtBootstrap(HostContext host, AppStartup startup);

// The cards the timeline draws for calls and meetings, as start-up hands them in; the call cards
// follow the call state of the container.
std::shared_ptr<const MirtSystemCards> mirtAppSystemCards(ProviderContainerHandle container = {});
