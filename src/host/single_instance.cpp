/*
 * Decides by one local socket whether this process is the running instance. claim() tries to
 * listen; if the address is taken it sends a line through mirtHandOverActivation() and waits for
 * the reply. On the other side acceptConnections() takes each connection and readWord() gathers
 * its bytes, replies and runs the callback. That side needs a running event loop, while the sender
 * blocks and needs none.
 */
#include "single_instance.h"

#include "platform/paths/app_paths.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kActivateLine = "activate\n";
const QByteArray kAnsweredLine = "ok\n";
// Bounds both directions: the request is 9 bytes and the answer 3, so both fit.
constexpr qsizetype kInstanceReadLimit = 16;
constexpr int kInstanceHandOverMs = 1000;
// A connection that never finishes its word is dropped after this long.
constexpr int kInstanceConnectionMs = 2000;

// A real folder (not a link) of this user's that nobody else may enter.
bool instanceFolderIsPrivate(const QString& folder) {
    struct stat info = {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) return false;
    // Mode 0700 passes; 0750 leaves 050 after the mask and is refused. lstat() does not follow a
    // link, so a link fails the folder test.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

QString SingleInstance::defaultSocketPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && instanceFolderIsPrivate(runtime)) {
        return runtime + u"/velkin-instance"_s;
    }
    const QString folder = StandardAppPaths().privateTempDir();
    return folder.isEmpty() ? QString() : folder + u"/instance"_s;
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), _path(std::move(socketPath)), _server(new QLocalServer(this)) {
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim() {
    if (_path.isEmpty()) return Claim::unavailable;
    if (_server->listen(_path)) return Claim::primary;
    // Only a taken address hints at a running instance; after other errors there is nobody to ask
    // and no socket to remove.
    if (_server->serverError() != QAbstractSocket::AddressInUseError) return Claim::unavailable;
    if (mirtHandOverActivation(_path, kInstanceHandOverMs)) return Claim::handedOver;
    // A crashed process leaves its socket file behind, and listen() fails as long as it exists.
    QLocalServer::removeServer(_path);
    return _server->listen(_path) ? Claim::primary : Claim::unavailable;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readWord(socket); });
        // With the socket as context, the timer is dropped when the socket is deleted first.
        QTimer::singleShot(kInstanceConnectionMs, socket, [socket] { socket->abort(); });
        // Bytes that arrived before readyRead was connected would otherwise wait for a signal that
        // may not come.
        readWord(socket);
    }
}

void SingleInstance::readWord(QLocalSocket* socket) {
    // A word may come in pieces, so they are kept on the socket: after "acti" 12 more bytes may be
    // read, and "vate" with its newline completes it.
    auto word = socket->property("velkinWord").toByteArray();
    word += socket->read(kInstanceReadLimit - word.size());
    socket->setProperty("velkinWord", word);
    if (!word.contains('\n') && word.size() < kInstanceReadLimit) return;  // not yet whole
    // One decision per connection: bytes that come later must not run the callback again.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    // The whole buffer is compared, so extra bytes after the newline also lead to a refusal.
    if (word != kActivateLine) {
        socket->abort();
        return;
    }
    socket->write(kAnsweredLine);
    socket->disconnectFromServer();
    if (_onActivate) _onActivate();
}

bool mirtHandOverActivation(const QString& socketPath, int timeoutMs) {
    // One deadline covers all the waits: if connecting takes 300 of 1000 ms, 700 remain for
    // sending and the answer.
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(int(deadline.remainingTime()))) return false;
    socket.write(kActivateLine);
    if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) return false;
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() < kInstanceReadLimit) {
        // Buffered bytes are used first, because waitForReadyRead() waits for new ones.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(deadline.remainingTime()))) {
            return false;
        }
        answer += socket.read(kInstanceReadLimit - answer.size());
    }
    return answer == kAnsweredLine;
}
