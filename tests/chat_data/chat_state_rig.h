#pragma once

// The repository rig's user behind a real session: a container whose shared HTTP client talks to
// the rig's server on the rig's FakeClock, whose repository is the rig's while user 1 is signed
// in, and whose handled failures are collected by their reasons.
#include "chat_data/repository/chat_repository_rig.h"
#include "chat_session_rig.h"
#include "features/chat/providers/chat_holder_support.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "foundation/async/spawn.h"
#include "support/counting_preferences.h"
#include "session/session_fixture.h"

namespace chat_state_test {

using namespace Qt::StringLiterals;
using chat_repo_test::frame;
using chat_repo_test::ready;

inline QJsonObject user(qint64 id, const QString& state = u"online"_s, const QString& text = {}) {
    return QJsonObject{{u"id"_s, id},           {u"name"_s, u"User %1"_s.arg(id)},
                       {u"email"_s, u"u%1@example.com"_s.arg(id)}, {u"state"_s, state},
                       {u"statusText"_s, text}, {u"online"_s, true}};
}

// The profile of user id with extra members.
inline QJsonObject profile(qint64 id, QJsonObject extra = {}) {
    QJsonObject me{{u"user"_s, user(id)}, {u"access"_s, u"staff"_s}};
    for (auto it = extra.begin(); it != extra.end(); ++it) me.insert(it.key(), it.value());
    return me;
}

inline QJsonObject category(qint64 id, const QString& name, qint64 sort) {
    return QJsonObject{{u"id"_s, id}, {u"name"_s, name}, {u"sort"_s, sort}};
}

// The user text of the error fn throws; empty when it throws none.
inline QString errorText(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const MirtError& e) {
        return e.message();
    }
    return {};
}


class StateRig : public chat_repo_test::RepoRig {
public:
    StateRig() {
        EXPECT_FALSE(privateTempDir().isEmpty());  // sign-outs sweep a private folder only
        _previousSink = mirtSetCaughtErrorSink(
            [this](std::exception_ptr, const QString&, const QString& reason) { caught.append(reason); });
        http.on("GET", u"/fence"_s, [](const TestRequest&) { return TestReply::data(QJsonObject{}); });
        auto overrides = sessionOverrides(http.url(), clock, tokens, preferences, pushHolder);
        overrides.push_back(mirtChatRepositoryProvider.overrideWith(
            [this](Ref ref) -> std::shared_ptr<MirtChatRepository> {
                return ref.watch(authProvider, &mirtSelectedUserId) == repo->myId() ? repo : nullptr;
            }));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }

    ~StateRig() {
        container->dispose();
        drainEvents();
        mirtSetCaughtErrorSink(_previousSink);
    }

    // Signs in with the profile and waits for the session to settle.
    void signIn(QJsonObject me) {
        tokens->token = u"tok-%1"_s.arg(me[u"user"_s][u"id"_s].toInteger());
        http.enqueue("GET", u"/api/mirt/me"_s, TestReply::data(me));
        auto auth = container->notifier(authProvider);
        if (container->read(authProvider).hasValue()) {
            await(auth->signInWithToken(*tokens->token));
        } else {
            ASSERT_TRUE(waitUntil([&] { return !container->read(authProvider).isLoading(); }));
        }
        ASSERT_EQ(mirtSelectedUserId(container->read(authProvider)), me[u"user"_s][u"id"_s].toInteger());
    }
    // A session without a stored token: signed out once settled.
    void settleSignedOut() {
        container->notifier(authProvider);
        ASSERT_TRUE(waitUntil([&] { return !container->read(authProvider).isLoading(); }));
    }
    void signOut() { await(container->notifier(authProvider)->signOut()); }

    // One round trip through the container's HTTP client. Answers released before it have
    // been handed over (and what waited on them has run) once it returns.
    void fence() { await(container->read(apiClientProvider)->get(u"/fence"_s)); }

    // Starts the repository, and with ready the socket counts as connected.
    void connectReady() {
        connect();
        push({ready()});
    }

    // Drops the socket and lets fake time pass until the repository's hello came again.
    void dropAndReconnect() {
        const auto before = hellos.size();
        ws.closeAll(4408);
        ASSERT_TRUE(waitUntil([&] { return socket->state() == MirtConnState::reconnecting; }));
        for (int step = 0; step < 60 && hellos.size() == before; ++step) {
            if (!waitUntil([&] { return hellos.size() > before; }, 100)) clock.advance(500);
        }
        ASSERT_GT(hellos.size(), before);
    }

    std::shared_ptr<CountingTokenStorage> tokens = std::make_shared<CountingTokenStorage>();
    std::shared_ptr<CountingPreferences> preferences = std::make_shared<CountingPreferences>();
    std::shared_ptr<RecordingPushHolder> pushHolder = std::make_shared<RecordingPushHolder>();
    ReporterCapture console;  // the client's own failure lines stay out of the output
    std::unique_ptr<ProviderContainer> container;
    QStringList caught;

private:
    MirtCaughtErrorSink _previousSink;
};

}  // namespace chat_state_test
