#pragma once

#include "core/core_test_support.h"
#include "core/network/api_providers.h"
#include "core/network/create_api_client.h"
#include "core/notifications/push_registrar.h"
#include "core/providers/app_providers.h"
#include "core/storage/token_storage_provider.h"
#include "features/auth/data/social_auth_service.h"
#include "features/auth/providers/auth_provider.h"
#include "features/qr_login/data/mirt_qr_login_api.h"
#include "foundation/state/provider_container.h"
#include "platform/preferences/preferences_store.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>

using namespace Qt::StringLiterals;

// Token store that counts what the session does with it.
struct CountingTokenStorage final : TokenStorage {
    std::optional<QString> token;
    int deletes = 0;
    int clears = 0;
    QCoro::Task<std::optional<QString>> getToken() override {
        co_return std::optional<QString>(token);  // a copy: co_return would move the member
    }
    QCoro::Task<void> saveToken(QString t) override {
        token = t;
        co_return;
    }
    QCoro::Task<void> deleteToken() override {
        ++deletes;
        token.reset();
        co_return;
    }
    QCoro::Task<void> clearAll() override {
        ++clears;
        token.reset();
        co_return;
    }
};

struct RecordingPushHolder final : MirtPushRegistrarHolder {
    QList<std::optional<QString>> unregistered;
    QCoro::Task<void> requestUnregister(std::optional<QString> jwt) override {
        unregistered.append(jwt);
        co_return;
    }
};

struct CountingRegistrar final : MirtPushRegistrar {
    int reRegistered = 0;
    QCoro::Task<void> reRegister() override {
        ++reRegistered;
        co_return;
    }
};

inline QJsonObject meJson(qint64 id = 7, const QString& name = u"林小美"_s) {
    return QJsonObject{{u"user"_s, QJsonObject{{u"id"_s, id}, {u"name"_s, name},
                                               {u"email"_s, u"mei@example.com"_s}}},
                       {u"access"_s, u"staff"_s}};
}

// The real QR login client, noting when each call starts and ends, so that a test can wait for
// a late answer to have been handed over.
struct RecordingQrApi final : MirtQrLoginApi {
    using MirtQrLoginApi::MirtQrLoginApi;
    QStringList events;

    QCoro::Task<MirtQrCreateRes> create(QString deviceName,
                                        std::optional<CancelToken> cancel) override {
        events.append(u"create"_s);
        auto call = MirtQrLoginApi::create(std::move(deviceName), std::move(cancel));
        co_return co_await noted(std::move(call), u"create done"_s);
    }
    // Polls whose answer or failure has been handed back, counted apart from the events.
    int pollsDone = 0;
    QCoro::Task<MirtQrPollRes> poll(QString id, QString pollSecret,
                                    std::optional<CancelToken> cancel) override {
        auto call = MirtQrLoginApi::poll(std::move(id), std::move(pollSecret), std::move(cancel));
        try {
            auto result = co_await std::move(call);
            ++pollsDone;
            co_return result;
        } catch (...) {
            ++pollsDone;
            throw;
        }
    }
    QCoro::Task<MirtQrScanRes> scan(QString id, std::optional<CancelToken> cancel) override {
        events.append(u"scan"_s);
        auto call = MirtQrLoginApi::scan(std::move(id), std::move(cancel));
        co_return co_await noted(std::move(call), u"scan done"_s);
    }
    QCoro::Task<void> approve(QString id, bool approve,
                              std::optional<CancelToken> cancel) override {
        events.append(approve ? u"approve true"_s : u"approve false"_s);
        return MirtQrLoginApi::approve(std::move(id), approve, std::move(cancel));
    }

private:
    template <class T>
    QCoro::Task<T> noted(QCoro::Task<T> call, QString done) {
        try {
            T result = co_await std::move(call);
            events.append(done);
            co_return result;
        } catch (...) {
            events.append(done);
            throw;
        }
    }
};

// Signing out sweeps the meetings' folders of the platform's temporary directory. These tests
// point that directory at a private one for the whole run, before any session starts, so that
// the sweep never reaches the machine's own folders.
inline QString privateTempDir() {
    static QTemporaryDir dir;  // made under the real one, before the variable moves
    static const bool moved = [] {
        if (!dir.isValid()) return false;
        qputenv("TMPDIR", QFile::encodeName(dir.path()));
        return true;
    }();
    return moved ? dir.path() : QString();
}

// A container over a loopback server, a fake clock and in-memory stores.
class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(privateTempDir().isEmpty());
        std::vector<ProviderOverride> overrides;
        overrides.push_back(tokenStorageProvider.overrideWithValue(tokens));
        overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
        overrides.push_back(mirtPushRegistrarHolderProvider.overrideWithValue(push));
        overrides.push_back(mirtAuthSessionEventsOverride());
        overrides.push_back(mirtQrLoginApiProvider.overrideWith(
            [this](Ref ref) -> std::shared_ptr<MirtQrLoginApi> {
                qrApi = std::make_shared<RecordingQrApi>(ref.watch(apiClientProvider));
                return qrApi;
            }));
        overrides.push_back(apiClientProvider.overrideWith([this](Ref ref) {
            ApiClientSettings s;
            s.baseUrl = apiBaseUrl();
            // No client time-outs: the clock's only timers are the session's own waits.
            s.connectTimeoutMs = s.sendTimeoutMs = s.receiveTimeoutMs = s.deadlineMs = 0;
            return mirtCreateApiClient(s, tokens, mirtSessionEventsOf(ref.container().handle()),
                                       clock, ref.disposeToken());
        }));
        for (auto& extra : extraOverrides) overrides.push_back(std::move(extra));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    // Disposing the container aborts every request still in flight (a best-effort logout, a
    // revoke) and ends every wait of the session, so nothing of a test outlives it or its clock.
    void TearDown() override {
        container->dispose();
        EXPECT_EQ(clock.pendingTimers(), 0) << "a wait of this test outlives it";
        ownedServer.reset();
        drainEvents();
    }

    // Where the client sends its requests; read when the client is first built.
    virtual QUrl apiBaseUrl() const { return server.url(); }

    std::shared_ptr<AuthNotifier> auth() { return container->notifier(authProvider); }
    // The session once the first build has settled.
    AuthState settled() {
        auth();
        EXPECT_TRUE(waitUntil([&] { return !container->read(authProvider).isLoading(); }));
        return container->read(authProvider).value();
    }
    AuthState signedIn(qint64 id = 7) {
        tokens->token = u"tok-current"_s;
        server.enqueue("GET", u"/api/mirt/me"_s, TestReply::data(meJson(id)));
        return settled();
    }

    ReporterCapture console;
    FakeClock clock;
    std::unique_ptr<TestHttpServer> ownedServer = std::make_unique<TestHttpServer>();
    TestHttpServer& server = *ownedServer;
    std::shared_ptr<CountingTokenStorage> tokens = std::make_shared<CountingTokenStorage>();
    std::shared_ptr<InMemoryPreferencesStore> preferences =
        std::make_shared<InMemoryPreferencesStore>();
    std::shared_ptr<RecordingPushHolder> push = std::make_shared<RecordingPushHolder>();
    std::vector<ProviderOverride> extraOverrides;  // filled by a subclass before SetUp
    std::shared_ptr<RecordingQrApi> qrApi;  // once the container built it
    std::unique_ptr<ProviderContainer> container;
};
