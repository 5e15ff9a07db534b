#pragma once

// A container whose session signs in for real against a loopback server on a FakeClock, so that
// the chat state holders read the session as the app does. The server answers /api/mirt/me by
// the bearer token: each token the test serves stands for one account.
#include "core/network/api_providers.h"
#include "core/network/create_api_client.h"
#include "core/notifications/push_registrar.h"
#include "core/providers/app_providers.h"
#include "core/storage/token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "features/auth/providers/auth_provider.h"
#include "foundation/state/provider_container.h"
#include "platform/preferences/preferences_store.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

namespace chat_state_test {

using namespace Qt::StringLiterals;

struct MemoryTokens final : TokenStorage {
    std::optional<QString> token;
    QCoro::Task<std::optional<QString>> getToken() override { co_return std::optional<QString>(token); }
    QCoro::Task<void> saveToken(QString t) override {
        token = std::move(t);
        co_return;
    }
    QCoro::Task<void> deleteToken() override {
        token.reset();
        co_return;
    }
    QCoro::Task<void> clearAll() override {
        token.reset();
        co_return;
    }
};

// A real session whose shared client talks to baseUrl on clock, with the stores given; the push
// holder is the app's own unless one is given.
inline std::vector<ProviderOverride> sessionOverrides(QUrl baseUrl, MirtClock& clock,
                                                      std::shared_ptr<TokenStorage> tokens,
                                                      std::shared_ptr<PreferencesStore> preferences,
                                                      std::shared_ptr<MirtPushRegistrarHolder> push = nullptr) {
    std::vector<ProviderOverride> overrides;
    overrides.push_back(tokenStorageProvider.overrideWithValue(tokens));
    overrides.push_back(preferencesStoreProvider.overrideWithValue(std::move(preferences)));
    if (push) overrides.push_back(mirtPushRegistrarHolderProvider.overrideWithValue(std::move(push)));
    overrides.push_back(mirtAuthSessionEventsOverride());
    overrides.push_back(apiClientProvider.overrideWith([baseUrl, tokens, &clock](Ref ref) {
        ApiClientSettings s;
        s.baseUrl = baseUrl;
        // No client time-outs: the clock's timers stay the holders' own.
        s.connectTimeoutMs = s.sendTimeoutMs = s.receiveTimeoutMs = s.deadlineMs = 0;
        return mirtCreateApiClient(s, tokens, mirtSessionEventsOf(ref.container().handle()), clock,
                                   ref.disposeToken());
    }));
    return overrides;
}

class ChatStateRig {
public:
    ChatStateRig(TestHttpServer& server, FakeClock& clock, std::vector<ProviderOverride> extra = {})
        : server(server), clock(clock) {
        server.on("GET", u"/api/mirt/me"_s, [this](const TestRequest& r) {
            const auto token = QString::fromLatin1(r.header("authorization")).mid(7);
            if (!accounts.contains(token)) return TestReply::error(401, u"請先登入"_s, u"mirt-unauthorized"_s);
            return TestReply::data(accounts.value(token));
        });
        auto overrides = sessionOverrides(server.url(), clock, tokens,
                                          std::make_shared<InMemoryPreferencesStore>());
        for (auto& o : extra) overrides.push_back(std::move(o));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    // The server may outlive the rig: its account route stops reaching the rig.
    ~ChatStateRig() {
        container->dispose();
        server.on("GET", u"/api/mirt/me"_s, [](const TestRequest&) { return TestReply::error(401, u"請先登入"_s); });
        drainEvents();
    }

    // An account the server knows by token.
    void serve(const QString& token, qint64 id, bool staff = true) {
        accounts.insert(token, QJsonObject{
                                   {u"user"_s, QJsonObject{{u"id"_s, id},
                                                           {u"name"_s, u"User %1"_s.arg(id)},
                                                           {u"email"_s, u"u%1@team.test"_s.arg(id)}}},
                                   {u"access"_s, staff ? u"staff"_s : u"guest"_s}});
    }

    // The session settled: signed in with token, or signed out without one.
    AuthState start(std::optional<QString> token) {
        tokens->token = std::move(token);
        container->notifier(authProvider);
        EXPECT_TRUE(waitUntil([&] { return !container->read(authProvider).isLoading(); }));
        return container->read(authProvider).value();
    }
    // Another account signs in over the running session.
    void signInAs(const QString& token) { await(container->notifier(authProvider)->signInWithToken(token)); }

    TestHttpServer& server;
    FakeClock& clock;
    std::shared_ptr<MemoryTokens> tokens = std::make_shared<MemoryTokens>();
    QHash<QString, QJsonObject> accounts;
    std::unique_ptr<ProviderContainer> container;
};

}  // namespace chat_state_test
