/*
 * Ties a session fixture to a development server of its own and a visible page widget. The
 * constructor starts the server and points the app's databases at a temporary directory, both
 * before SetUp runs. A test signs in with signInAs, works with the repository that returns, runs
 * flows with spawn and presses widgets by key, then reads the outcome from done, shown and notice.
 * TearDown lets go of the app's side first and the server after it.
 */
#pragma once

// A page signed in for real against the development back end with the test team, through the
// app's own providers: for the views that open rooms, menus, sheets and dialogs.
#include "chat_data/devserver_e2e_support.h"
#include "core/widgets/key_finder.h"
#include "core/widgets/overlays/snack_bar.h"
#include "devserver/dev_server.h"
#include "features/chat/data/db_files/user_data_cleaner.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "foundation/async/spawn.h"
#include "session/session_fixture.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>

class DevTeamPageRig : public SessionFixture {
protected:
    DevTeamPageRig() : dev(devserver_e2e::startTeamServer(clock)) {
        using namespace Qt::StringLiterals;
        // The opener and the cleaner below must name the same directory, or clearing a user's data
        // would miss the files opened here.
        extraOverrides.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
            [this](qint64 userId) { return MirtDatabase::forUser(userId, dir.path()); }));
        extraOverrides.push_back(mirtUserDataCleanerProvider.overrideWithValue(
            [this](qint64 userId) { return MirtDatabase::deleteFilesFor(userId, dir.path()); }));
    }
    void SetUp() override {
        SessionFixture::SetUp();
        page.resize(520, 680);
        page.show();
    }
    void TearDown() override {
        // The order matters: subscriptions go before the container they listen to, and the
        // databases finish closing before the server and the temporary directory disappear.
        watches.clear();
        container->dispose();
        await(MirtDatabase::waitAllClosing());
        dev.reset();
        SessionFixture::TearDown();
    }
    QUrl apiBaseUrl() const override { return dev->baseUrl(); }

    // Signed in as the handle, with the socket connected and the rooms stored.
    std::shared_ptr<MirtChatRepository> signInAs(const QString& handle) {
        // Both watches are set up before the wait, which reads the same two providers. It needs a
        // non-empty room list, so a handle without rooms would time out. That records a failure,
        // but the repository is still returned.
        settled();
        await(auth()->signInWithToken(devserver_e2e::sessionToken(*dev, clock, handle)));
        watch(mirtConnStateProvider);
        watch(mirtRoomsProvider);
        EXPECT_TRUE(waitUntil([&] {
            return container->read(mirtConnStateProvider).valueOrNull() == MirtConnState::connected &&
                   !container->read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{}).isEmpty();
        }));
        return container->read(mirtChatRepositoryProvider);
    }
    // Keeps a provider alive as a screen would.
    template <class P>
    void watch(const P& provider) {
        // The subscription lives in watches until TearDown clears it.
        watches.push_back(container->listen(provider, [](const auto&, const auto&) {}));
    }
    void control(const QString& path, const QJsonObject& body) {
        using namespace Qt::StringLiterals;
        // A separate client that carries the server's control token in a header, apart from the
        // signed-in session's own requests.
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        await(client.post(path, QJsonValue(body), options));
    }
    // Looks for an exact name among the contacts first, then among the members of room 10; the
    // first match wins. Without one the test fails and the id is 0.
    qint64 idOf(MirtChatRepository& repository, const QString& name) {
        for (const auto& u : await(repository.contacts())) {
            if (u.name == name) return u.id;
        }
        // Guests stand outside the staff directory; the team's group (room 10) holds one.
        for (const auto& m : await(repository.roomDetail(10)).members) {
            if (m.name == name) return m.id;
        }
        ADD_FAILURE() << "no contact " << name.toStdString();
        return 0;
    }
    MirtRoomView room(MirtChatRepository& repository, qint64 id) {
        // A room missing from the local database fails the test and gives a default view, so
        // callers never dereference an empty optional.
        const auto stored = await(repository.database().roomById(id));
        EXPECT_TRUE(stored);
        return stored.value_or(MirtRoomView{});
    }
    QString notice() {
        // Gives an empty string both when the page has no host and when no notice is showing.
        auto* host = MirtSnackBarHost::of(&page);
        return host && host->current() ? host->current()->text() : QString();
    }
    // Runs the flow to its end in the background; done tells when it has.
    void spawn(QCoro::Task<void> flow) {
        // One flag serves all flows, so a second spawn resets it while an earlier flow may still
        // be running.
        done = false;
        // The task is passed as a parameter, not captured, so the coroutine frame owns it after
        // this lambda is gone. If the flow throws, the line that sets the flag is not reached and
        // done stays false.
        auto run = [](QCoro::Task<void> task, bool* out) -> QCoro::Task<void> {
            co_await std::move(task);
            *out = true;
        };
        mirtSpawn(run(std::move(flow), &done));
    }
    bool shown(const QString& key) { return bool(mirtFindKey(key)); }
    void click(const QString& key) {
        const auto hit = mirtFindKey(key);
        // The assertion returns from click alone; the calling test goes on unless it checks for
        // the failure.
        ASSERT_TRUE(hit) << key.toStdString() << " among " << mirtVisibleKeys().join(u' ').toStdString();
        QTest::mouseClick(hit.widget, Qt::LeftButton, {}, hit.center());
    }

    QTemporaryDir dir;
    std::unique_ptr<DevServer> dev;
    std::vector<Subscription> watches;
    QWidget page;
    bool done = false;
};
