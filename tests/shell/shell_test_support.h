/*
 * Gives the shell tests a signed-in user, a router in its own provider container and a search for
 * visible widgets. The router is built at the first appRouter() call from the session given at
 * construction; later changes go through setSession and setCalls.
 */
#pragma once

#include "core/providers/app_providers.h"
#include "features/auth/models/auth_state.h"
#include "features/call/call_enabled.h"
#include "features/meeting/meeting_providers.h"
#include "foundation/state/providers.h"
#include "platform/preferences/preferences_store.h"
#include "routing/app_router.h"

#include <QtWidgets/QWidget>

#include <memory>

using namespace Qt::StringLiterals;

inline AuthState signedIn(bool calls = true) {
    MirtMeRes me;
    me.user.id = 7;
    me.user.name = u"Mei"_s;
    me.features.call = calls;
    return AuthState::authenticated(me);
}

// The app's router over a session the test sets, with the calls switch and the preferences
// under the test's control.
struct RouterFixture {
    AsyncValue<AuthState> initial;
    bool calls = true;
    std::shared_ptr<InMemoryPreferencesStore> preferences =
        std::make_shared<InMemoryPreferencesStore>();
    // The factory captures this, so the fixture must stay at its address while the container uses
    // it.
    Provider<std::shared_ptr<AppRouter>> provider{
        u"testRouter"_s, [this](Ref ref) { return std::make_shared<AppRouter>(ref, initial); }};
    // Declared last and so destroyed first, before the provider and the values its overrides read.
    std::unique_ptr<ProviderContainer> container;

    explicit RouterFixture(AsyncValue<AuthState> session = AsyncValue<AuthState>::data(signedIn()))
        : initial(std::move(session)) {
        std::vector<ProviderOverride> overrides;
        overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
        overrides.push_back(mirtCallEnabledProvider.overrideWith([this](Ref) { return calls; }));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    std::shared_ptr<AppRouter> appRouter() { return container->read(provider); }
    Router& router() { return appRouter()->router(); }
    QString location() { return router().current().fullLocation; }
    void setSession(AsyncValue<AuthState> session) { appRouter()->setSession(std::move(session)); }
    void setCalls(bool on) {
        // The override reads this field when it is evaluated, so the new value has to be in place
        // before the invalidation.
        calls = on;
        container->invalidate(mirtCallEnabledProvider);
    }
};

// The visible widget of that name below root, or null.
template <class W = QWidget>
W* visibleChild(QWidget* root, const QString& name) {
    // Several widgets may share a name, for example in hidden pages, so hidden matches are passed
    // over.
    for (auto* w : root->findChildren<W*>(name)) {
        if (w->isVisible()) return w;
    }
    return nullptr;
}
