// The client process of the outbox durability test and the send soak, reaching its outbox the
// way the app does: a provider container whose session signs in with the given token, and the
// chat repository that container builds for the user. With --queue it first sends one message and prints "queued" once the
// repository reported its outbox row stored; then it waits until the outbox is empty and exits
// 0 (3 when a row failed, 4 when nobody got signed in). Its drivers kill it and start it again.
#include "core/network/api_providers.h"
#include "core/providers/app_providers.h"
#include "core/storage/secure_token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "features/auth/providers/auth_provider.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "foundation/async/spawn.h"
#include "platform/preferences/preferences_store.h"
#include "platform/secure_storage/secure_store.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kSoakRoom = 10;

struct ChildArgs {
    QUrl url;
    QString token;
    QString dir;
    QString queueId;
    QString file;  // an attachment for the queued message
};

std::unique_ptr<ProviderContainer> openContainer(const ChildArgs& args) {
    // The shared client's development override of the back end's address.
    qputenv("VELKIN_API_BASE_URL", args.url.toString().toUtf8());
    auto secrets = std::make_shared<InMemorySecureStore>();
    std::vector<ProviderOverride> overrides;
    overrides.push_back(preferencesStoreProvider.overrideWithValue(
        std::make_shared<InMemoryPreferencesStore>()));
    overrides.push_back(tokenStorageProvider.overrideWithValue(
        std::make_shared<SecureTokenStorage>(secrets)));
    overrides.push_back(mirtAuthSessionEventsOverride());
    overrides.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
        [dir = args.dir](qint64 userId) { return MirtDatabase::forUser(userId, dir); }));
    return std::make_unique<ProviderContainer>(std::move(overrides));
}

// The repository once the session has signed in (none when it ended signed out).
QCoro::Task<std::shared_ptr<MirtChatRepository>> signedInRepository(ProviderContainer* container) {
    while (container->read(authProvider).isLoading()) co_await MirtClock::system().sleep(10);
    co_return container->read(mirtChatRepositoryProvider);
}

QCoro::Task<int> drain(ProviderContainer* container, ChildArgs args) {
    const auto repo = co_await signedInRepository(container);
    if (!repo) co_return 4;
    if (!args.queueId.isEmpty()) {
        MirtSendRequest request;
        request.text = u"soak "_s + args.queueId;
        request.clientMsgId = args.queueId;
        if (!args.file.isEmpty()) {
            const QFileInfo info(args.file);
            request.text.clear();
            request.attachments.append(
                ChatLocalAttachment{args.file, info.fileName(), u"text/plain"_s, info.size()});
        }
        co_await repo->send(kSoakRoom, std::move(request));
        std::printf("queued\n");
        std::fflush(stdout);
    }
    for (;;) {
        const auto rows = co_await repo->database().allPending();
        if (rows.isEmpty()) co_return 0;
        bool failed = false;
        for (const auto& r : rows) {
            if (r.status == u"failed"_s) {
                std::printf("failed %s %s\n", qPrintable(r.clientMsgId), qPrintable(r.error.value_or(QString())));
                failed = true;
            }
        }
        if (failed) co_return 3;
        co_await MirtClock::system().sleep(10);
    }
}

QCoro::Task<void> runAndExit(ChildArgs args) {
    auto container = openContainer(args);
    // The token the session finds at its first build, as after an earlier sign-in.
    auto saving = container->read(tokenStorageProvider)->saveToken(args.token);
    co_await std::move(saving);
    const int code = co_await drain(container.get(), std::move(args));
    // The repository's disposal and its database's closing, as at the app's exit.
    container->dispose();
    co_await MirtDatabase::waitAllClosing();
    QCoreApplication::exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption url(u"url"_s, u"Back end address."_s, u"url"_s);
    const QCommandLineOption token(u"token"_s, u"Session token."_s, u"token"_s);
    const QCommandLineOption dir(u"dir"_s, u"Folder of the user's database."_s, u"dir"_s);
    const QCommandLineOption queueId(u"queue"_s, u"Client message id to queue first."_s, u"id"_s);
    const QCommandLineOption file(u"file"_s, u"Attachment of the queued message."_s, u"path"_s);
    parser.addOptions({url, token, dir, queueId, file});
    parser.process(app);
    ChildArgs args{QUrl(parser.value(url)), parser.value(token), parser.value(dir),
                   parser.value(queueId), parser.value(file)};
    QTimer::singleShot(0, &app, [args] { mirtSpawn(runAndExit(args), u"soak child"_s); });
    return QCoreApplication::exec();
}
