// The client side of the send soak: one user's outbox over MirtDatabase, MirtChatApi and
// MirtSendQueue (no repository yet). With --queue it first stores one outbox row and prints
// "queued" once that row is durable; then it delivers the whole outbox and exits 0 when it is
// empty (3 when a row failed). The soak driver kills it at random moments and starts it again.
#include "core/network/api_client.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/data/mirt_send_queue.h"
#include "foundation/async/spawn.h"
#include "foundation/records/json_text.h"

#include <QtCore/QCborArray>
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
    qint64 userId = 0;
    QString queueId;
    QString file;  // an attachment for the queued row
};

QCoro::Task<void> storeRow(MirtDatabase db, ChildArgs args) {
    PendingSendsCompanion row;
    row.clientMsgId = args.queueId;
    row.roomId = kSoakRoom;
    row.body = u"soak "_s + args.queueId;
    row.status = u"queued"_s;
    row.createdAt = MirtClock::system().nowMs();
    if (args.file.isEmpty()) {
        row.kind = u"text"_s;
    } else {
        row.kind = u"file"_s;
        const QFileInfo info(args.file);
        const ChatLocalAttachment a{args.file, info.fileName(), u"text/plain"_s, info.size()};
        row.attachments = QString::fromUtf8(mirtJsonText(QCborArray{a.toJson()}));
    }
    co_await db.putPending(std::move(row));
}

QCoro::Task<int> drain(ChildArgs args) {
    auto db = MirtDatabase::forUser(args.userId, args.dir);
    if (!args.queueId.isEmpty()) {
        co_await storeRow(db, args);
        std::printf("queued\n");
        std::fflush(stdout);
    }
    ApiClientSettings settings{args.url};
    settings.defaultHeaders.set(u"Authorization"_s, u"Bearer "_s + args.token);
    auto http = std::make_shared<ApiClient>(settings, MirtClock::system());
    MirtSendQueue::Inputs in;
    in.api = std::make_shared<MirtChatApi>(http);
    const qint64 me = args.userId;
    // As the repository will: the returned message is stored and its outbox row goes, in one commit.
    in.applyOwn = [db, me](MirtMessageView message) { return db.upsertMessages({message}, me); };
    MirtSendQueue queue(db, std::move(in));
    co_await queue.start();
    int code = 0;
    for (;;) {
        const auto rows = co_await db.allPending();
        if (rows.isEmpty()) break;
        bool failed = false;
        for (const auto& r : rows) {
            if (r.status == u"failed"_s) {
                std::printf("failed %s %s\n", qPrintable(r.clientMsgId), qPrintable(r.error.value_or(QString())));
                failed = true;
            }
        }
        if (failed) {
            code = 3;
            break;
        }
        co_await MirtClock::system().sleep(10);
    }
    co_await queue.dispose();
    co_await db.close();
    co_return code;
}

QCoro::Task<void> runAndExit(ChildArgs args) {
    const int code = co_await drain(std::move(args));
    QCoreApplication::exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption url(u"url"_s, u"Back end address."_s, u"url"_s);
    const QCommandLineOption token(u"token"_s, u"Session token."_s, u"token"_s);
    const QCommandLineOption dir(u"dir"_s, u"Folder of the user's database."_s, u"dir"_s);
    const QCommandLineOption user(u"user"_s, u"Signed-in user id."_s, u"id"_s);
    const QCommandLineOption queueId(u"queue"_s, u"Client message id to queue first."_s, u"id"_s);
    const QCommandLineOption file(u"file"_s, u"Attachment of the queued message."_s, u"path"_s);
    parser.addOptions({url, token, dir, user, queueId, file});
    parser.process(app);
    ChildArgs args{QUrl(parser.value(url)), parser.value(token), parser.value(dir),
                   parser.value(user).toLongLong(), parser.value(queueId), parser.value(file)};
    QTimer::singleShot(0, &app, [args] { mirtSpawn(runAndExit(args), u"soak child"_s); });
    return QCoreApplication::exec();
}
