// The repository's life in the container, driven by the real session against the development
// back end in-process on a FakeClock: one repository per signed-in user, the fixed values of
// the providers over it while signed out, and the deletion of a user's files after its closing.
#include "chat_data/repository/chat_repository_rig.h"
#include "devserver/dev_server.h"
#include "features/chat/data/db_files/mirt_database_files.h"
#include "features/chat/data/db_files/user_data_cleaner.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "session/session_fixture.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

namespace {

// Every provider of the chat state kept listened, as screens would, with its latest value.
struct Watched {
    std::vector<Subscription> subs;
    template <class P>
    void keep(ProviderContainer& c, const P& provider) {
        subs.push_back(c.listen(provider, [](const auto&, const auto&) {}));
    }
};

class ChatProvidersTest : public SessionFixture {
protected:
    ChatProvidersTest() {
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_TEAM);
        options.clock = &clock;
        dev = std::make_unique<DevServer>(options);
        dev->start();
        extraOverrides.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
            [this](qint64 userId) { return MirtDatabase::forUser(userId, dbDir); }));
        extraOverrides.push_back(mirtUserDataCleanerProvider.overrideWithValue(
            [this](qint64 userId) { return clean(userId); }));
        extraOverrides.push_back(mirtAppVisibilityBinderProvider.overrideWithValue(
            [this](ProviderContainer&, std::function<void(bool)>) -> std::function<void()> {
                ++bindings;
                return [this] { ++unbindings; };
            }));
    }
    void TearDown() override {
        // Reports only: breadcrumbs carry a bracketed prefix ("[MirtWS] ", "[API] ").
        const auto reports = console.starting(u"[ErrorReporter]"_s).filter(
            QRegularExpression(u"^\\[ErrorReporter\\] (?!\\[)"_s));
        EXPECT_TRUE(reports.isEmpty()) << reports.join(u'\n').toStdString();
        watched = {};
        container->dispose();
        await(MirtDatabase::waitAllClosing());
        dev.reset();
        SessionFixture::TearDown();
    }
    QUrl apiBaseUrl() const override { return dev->baseUrl(); }

    QCoro::Task<void> clean(qint64 userId) {
        closingWhenCleaned = MirtDatabaseFiles::isClosing(userId);
        co_await MirtDatabase::deleteFilesFor(userId, dir.path());
    }

    QJsonObject control(const QString& path, const QJsonObject& body) {
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        return await(client.post(path, QJsonValue(body), options)).data[u"data"_s].toObject();
    }
    QString tokenOf(const QString& handle) {
        return control(u"/_dev/sessions"_s, QJsonObject{{u"user"_s, handle}})[u"token"_s].toString();
    }
    // Signs in and waits until the repository's socket is connected and the rooms are stored.
    std::shared_ptr<MirtChatRepository> signInAs(const QString& handle) {
        auth();
        EXPECT_TRUE(waitUntil([&] { return !container->read(authProvider).isLoading(); }));
        await(auth()->signInWithToken(tokenOf(handle)));
        watchAll();
        EXPECT_TRUE(waitUntil([&] {
            return connState() == MirtConnState::connected &&
                   !container->read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{}).isEmpty();
        }));
        return container->read(mirtChatRepositoryProvider);
    }
    void watchAll() {
        auto& c = *container;
        watched.keep(c, mirtChatRepositoryProvider);
        watched.keep(c, mirtConnStateProvider);
        watched.keep(c, mirtRoomsProvider);
        watched.keep(c, mirtRoomProvider(kRoom));
        watched.keep(c, mirtRoomPinsProvider(kRoom));
        watched.keep(c, mirtRoomReadsProvider(kRoom));
        watched.keep(c, mirtIsStaffProvider);
    }
    std::optional<MirtConnState> connState() {
        return container->read(mirtConnStateProvider).valueOrNull();
    }
    QString dbFile(qint64 userId, const QString& suffix = u".sqlite"_s) const {
        return dir.path() + u'/' + mirtDbName(userId) + suffix;
    }

    static constexpr qint64 kRoom = 10;
    QTemporaryDir dir;
    QString dbDir = dir.path();  // where the opener puts the users' databases
    std::unique_ptr<DevServer> dev;
    Watched watched;
    int bindings = 0;
    int unbindings = 0;
    std::optional<bool> closingWhenCleaned;
};

TEST_F(ChatProvidersTest, SigningOutTurnsEveryProviderIntoItsEmptyValue) {
    const auto repo = signInAs(u"ana"_s);
    ASSERT_TRUE(repo);
    auto& c = *container;
    // The room detail is asked once while signed in, so that signing out must fail it anew.
    EXPECT_EQ(await(c.future(mirtRoomDetailProvider(kRoom))).room.id, kRoom);
    ASSERT_TRUE(waitUntil([&] {
        const auto room = c.read(mirtRoomProvider(kRoom)).valueOrNull();
        return room && room->has_value();
    }));

    struct Case {
        const char* name;
        std::function<bool()> signedIn;
        std::function<bool()> signedOut;
    };
    const std::vector<Case> cases = {
        {"repository", [&] { return c.read(mirtChatRepositoryProvider) == repo; },
         [&] { return c.read(mirtChatRepositoryProvider) == nullptr; }},
        {"connection", [&] { return connState() == MirtConnState::connected; },
         [&] { return connState() == MirtConnState::offline; }},
        {"rooms", [&] { return !c.read(mirtRoomsProvider).value().isEmpty(); },
         [&] { return c.read(mirtRoomsProvider).value().isEmpty(); }},
        {"room", [&] { return c.read(mirtRoomProvider(kRoom)).value().has_value(); },
         [&] { return !c.read(mirtRoomProvider(kRoom)).value().has_value(); }},
        {"pins", [&] { return c.read(mirtRoomPinsProvider(kRoom)).hasValue(); },
         [&] { return c.read(mirtRoomPinsProvider(kRoom)).value().isEmpty(); }},
        {"reads", [&] { return c.read(mirtRoomReadsProvider(kRoom)).hasValue(); },
         [&] { return c.read(mirtRoomReadsProvider(kRoom)).value().isEmpty(); }},
        {"staff", [&] { return c.read(mirtIsStaffProvider); },
         [&] { return !c.read(mirtIsStaffProvider); }},
    };
    for (const auto& k : cases) EXPECT_TRUE(k.signedIn()) << k.name;

    await(auth()->signOut());
    for (const auto& k : cases) EXPECT_TRUE(k.signedOut()) << k.name;
    try {
        await(c.future(mirtRoomDetailProvider(kRoom)));
        ADD_FAILURE() << "the room detail came without a session";
    } catch (const MirtDisposedError& e) {
        EXPECT_EQ(e.message(), u"尚未登入"_s);
    }
    // The old repository went down with its streams; its database closes under its user.
    EXPECT_TRUE(repo->isDisposed() || MirtDatabaseFiles::isClosing(repo->myId()));
    await(MirtDatabaseFiles::waitClosingOf(repo->myId()));
    EXPECT_TRUE(repo->isDisposed());
}

TEST_F(ChatProvidersTest, AnotherUserGetsANewRepositoryAndTheFirstClosesUnderItsId) {
    const auto first = signInAs(u"ana"_s);
    ASSERT_TRUE(first);
    const qint64 ana = first->myId();
    EXPECT_EQ(first->database().path(), dbFile(ana));
    EXPECT_EQ(bindings, 1);

    // What the switch left behind, seen the moment the provider changed.
    std::optional<bool> closingAtSwitch;
    auto switched = container->listen(mirtChatRepositoryProvider, [&](const auto&, const auto&) {
        closingAtSwitch = MirtDatabaseFiles::isClosing(ana);
    });
    await(auth()->signInWithToken(tokenOf(u"ben"_s)));
    const auto second = container->read(mirtChatRepositoryProvider);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_NE(second->myId(), ana);
    EXPECT_EQ(second->database().path(), dbFile(second->myId()));
    EXPECT_EQ(closingAtSwitch, std::optional<bool>(true));  // tracked at once, under the old id
    EXPECT_EQ(unbindings, 1);
    EXPECT_EQ(bindings, 2);

    await(MirtDatabaseFiles::waitClosingOf(ana));
    EXPECT_TRUE(first->isDisposed());
    EXPECT_FALSE(second->isDisposed());
    // The rooms shown are the new user's: Ben sees the private room Ana is not in.
    ASSERT_TRUE(waitUntil([&] {
        const auto rooms = container->read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{});
        return std::any_of(rooms.begin(), rooms.end(), [](const auto& r) { return r.id == 30; });
    }));
}

TEST_F(ChatProvidersTest, AProfileRefreshOfTheSameUserKeepsTheRepository) {
    const auto repo = signInAs(u"ana"_s);
    ASSERT_TRUE(repo);
    const auto before = container->read(authProvider).value();
    await(auth()->refresh());
    ASSERT_FALSE(container->read(authProvider).value() == before);  // a new session value
    EXPECT_EQ(container->read(mirtChatRepositoryProvider), repo);
    EXPECT_FALSE(repo->isDisposed());
    EXPECT_FALSE(MirtDatabaseFiles::isClosing(repo->myId()));
    EXPECT_EQ(bindings, 1);
    EXPECT_TRUE(container->read(mirtIsStaffProvider));
}

TEST_F(ChatProvidersTest, DeletingTheAccountRemovesTheFourFilesAfterTheDatabaseClosed) {
    const auto repo = signInAs(u"ben"_s);
    ASSERT_TRUE(repo);
    const qint64 ben = repo->myId();
    // SQLite's companions, as a crash could leave them beside the file.
    for (const auto& suffix : {u".sqlite-wal"_s, u".sqlite-shm"_s, u".sqlite-journal"_s}) {
        QFile f(dbFile(ben, suffix));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::exists(dbFile(ben)));

    await(auth()->deleteAccount());
    EXPECT_EQ(closingWhenCleaned, std::optional<bool>(true));  // so the deletion waited for it
    EXPECT_TRUE(repo->isDisposed());
    EXPECT_FALSE(MirtDatabaseFiles::isClosing(ben));
    for (const auto& suffix : MirtDatabaseFiles::fileSuffixes()) {
        EXPECT_FALSE(QFile::exists(dbFile(ben, suffix))) << suffix.toStdString();
    }
    EXPECT_EQ(container->read(mirtChatRepositoryProvider), nullptr);
}

TEST_F(ChatProvidersTest, ASocketRefusedForAccessAsksTheSessionWhichTakesTheRepositoryDown) {
    const auto repo = signInAs(u"dan"_s);
    ASSERT_TRUE(repo);
    // The to-dos load once connected; refused after the access is gone, it would be reported.
    ASSERT_TRUE(waitUntil([&] { return repo->myTodos().loaded; }));
    // The server closes the socket for lost access; the socket's check reaches the session.
    control(u"/_dev/users/dan/access"_s, QJsonObject{{u"forbidden"_s, true}});
    ASSERT_TRUE(waitUntil([&] {
        const auto session = container->read(authProvider).valueOrNull();
        return session && session->isForbidden();
    }));
    EXPECT_EQ(container->read(mirtChatRepositoryProvider), nullptr);
    EXPECT_EQ(connState(), MirtConnState::offline);
    await(MirtDatabaseFiles::waitClosingOf(repo->myId()));
    EXPECT_TRUE(repo->isDisposed());
    // The room list refetch that the socket's ready started may still be on its way when the
    // access goes (under load it often is); refused, it is reported as any failed follow-up is.
    console.lines.removeIf([](const QString& line) {
        return line.startsWith(u"[ErrorReporter] 重連後重抓聊天室列表失敗（badResponse 403）"_s);
    });
}

TEST_F(ChatProvidersTest, AFailedStartIsReportedAndTheRepositoryStays) {
    // A folder that cannot be made: the first statement of the start fails.
    QFile blocker(dir.filePath(u"blocker"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    dbDir = blocker.fileName() + u"/data"_s;
    auth();
    ASSERT_TRUE(waitUntil([&] { return !container->read(authProvider).isLoading(); }));
    await(auth()->signInWithToken(tokenOf(u"ana"_s)));
    const auto repo = container->read(mirtChatRepositoryProvider);
    ASSERT_TRUE(repo);
    const auto started = [&] {
        return console.starting(u"[ErrorReporter] Velkin資料層啟動失敗"_s).size();
    };
    ASSERT_TRUE(waitUntil([&] { return started() > 0; }));
    EXPECT_EQ(started(), 1);
    EXPECT_EQ(container->read(mirtChatRepositoryProvider), repo);
    EXPECT_FALSE(repo->isDisposed());
    console.lines.clear();  // the expected reports
}

TEST(ChatRepositoryStoredRooms, WatchesFollowTheDatabaseAndEndAtDisposal) {
    chat_repo_test::RepoRig rig;
    await(rig.db.upsertRoom(chat_repo_test::room(10)));
    QList<QList<qint64>> lists;
    QList<std::optional<QString>> names;
    int ended = 0;
    auto rooms = rig.repo->watchRooms().listen(
        [&](const QList<MirtRoomView>& list) {
            QList<qint64> ids;
            for (const auto& r : list) ids.append(r.id);
            lists.append(ids);
        },
        {}, [&] { ++ended; });
    auto room = rig.repo->watchRoom(20).listen(
        [&](const std::optional<MirtRoomView>& r) { names.append(r ? std::optional(r->name) : std::nullopt); },
        {}, [&] { ++ended; });
    ASSERT_TRUE(waitUntil([&] { return !lists.isEmpty() && !names.isEmpty(); }));
    await(rig.db.upsertRoom(chat_repo_test::room(20)));
    ASSERT_TRUE(waitUntil([&] { return lists.size() >= 2 && names.size() >= 2; }));
    EXPECT_EQ(lists.first(), QList<qint64>{10});
    EXPECT_EQ(names.first(), std::nullopt);
    EXPECT_EQ(names.last(), std::optional(u"Room 20"_s));

    // The database's watches would run on; the repository's end with it, and later ones at once.
    await(rig.repo->dispose());
    EXPECT_EQ(ended, 2);
    auto late = rig.repo->watchRooms().listen({}, {}, [&] { ++ended; });
    EXPECT_EQ(ended, 3);
}

}  // namespace
