/*
 * Builds the list of provider overrides with which a benchmark sets up its container. One token
 * object serves both the token storage provider and the API client, so the two agree on the
 * session. The address, the folder and the use of a socket are the caller's choice.
 */
#pragma once
// The measured containers' common setting: a fixed token, preferences in memory, a REST client
// without timeouts and the user's database in a folder of the benchmark's.

#include "core/network/api_providers.h"
#include "core/network/create_api_client.h"
#include "core/providers/app_providers.h"
#include "core/storage/token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "features/auth/providers/auth_provider.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/provider_container.h"
#include "platform/preferences/preferences_store.h"

#include <memory>
#include <vector>

// Saving, deleting and clearing do nothing, so getToken gives the same token for the whole run,
// even after a sign-out.
struct BenchFixedToken final : TokenStorage {
    explicit BenchFixedToken(QString token) : token(std::move(token)) {}
    QCoro::Task<std::optional<QString>> getToken() override { co_return std::optional<QString>(QString(token)); }
    QCoro::Task<void> saveToken(QString) override { co_return; }
    QCoro::Task<void> deleteToken() override { co_return; }
    QCoro::Task<void> clearAll() override { co_return; }
    QString token;
};

// Without a socket, the realtime channel never connects.
inline std::vector<ProviderOverride> benchOverrides(const QUrl& base, const QString& token, const QString& cacheDir,
                                                    bool socket) {
    auto tokens = std::make_shared<BenchFixedToken>(token);
    std::vector<ProviderOverride> out;
    out.push_back(tokenStorageProvider.overrideWithValue(std::shared_ptr<TokenStorage>(tokens)));
    out.push_back(preferencesStoreProvider.overrideWithValue(
        std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
    out.push_back(mirtAuthSessionEventsOverride());
    // The client is built later, from the container that asks for it, so base and tokens are
    // captured by value: the caller's references may be gone by then.
    out.push_back(apiClientProvider.overrideWith([base, tokens](Ref ref) {
        ApiClientSettings s;
        s.baseUrl = base;
        s.connectTimeoutMs = s.sendTimeoutMs = s.receiveTimeoutMs = s.deadlineMs = 0;
        return mirtCreateApiClient(s, tokens, mirtSessionEventsOf(ref.container().handle()),
                                   MirtClock::system(), ref.disposeToken());
    }));
    // A connector that returns null stands in for the real one; with socket true no override is
    // added and the provider's own connector stays.
    if (!socket) {
        out.push_back(mirtChannelConnectorProvider.overrideWithValue(MirtChannelConnector(
            [](const QUrl&) -> std::shared_ptr<MirtSocketChannel> { return nullptr; })));
    }
    // The folder is copied into the opener, which runs after this function has returned and passes
    // on the user's id.
    out.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
        [cacheDir](qint64 userId) { return MirtDatabase::forUser(userId, cacheDir); }));
    return out;
}
