#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <memory>
#include <optional>
#include <stdexcept>

class MirtClock;
class DevSocketHub;

struct DevServerOptions {
    quint16 port = 0;          // 0: a free port
    QString dbPath;            // empty: in memory
    QString seedPath;          // read when the database is new
    QByteArray seedJson;       // the same, given as text (tests); wins over seedPath
    QString autoApprove;       // handle or e-mail of the account that approves every QR login
    int backlogLimit = 500;    // more missed messages than this: resync
    qint64 ticketTtlMs = 30000;
    qint64 qrTtlMs = 120000;
    qint64 helloTimeoutMs = 10000;
    qint64 idleTimeoutMs = 75000;
    QString controlToken;      // empty: a new random token
    QString cloudApiKey;       // non-empty: also act as the cloud identity service and collector
    QString cloudPassword;     // the development password of every account there
    // The only hosts whose sticker store links an import takes.
    QStringList stickerImportHosts{QStringLiteral("store.line.me"), QStringLiteral("line.me")};
    // Signs the media-room tokens that starting or joining a call hands out; empty: a new
    // random secret for this run (none is built in).
    QByteArray callTokenSecret;
    // Janus for the media rooms: its API address (handed to admitted clients), its admin API,
    // the admin secret and VideoRoom's room key. No admin address: the room control runs alone.
    QUrl janusUrl;
    QUrl janusAdminUrl;
    QByteArray janusAdminSecret;
    QByteArray janusRoomKey;
    // What the release endpoint offers at first ("/_dev/release" changes it); no version: none.
    QString releaseVersion;
    QString releaseUrl;
    // The bug-report interface's key of this run; empty: that interface refuses every call.
    QString bugReportKey;
    MirtClock* clock = nullptr;  // null: the system clock
};

class DevServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The development back end: the chat service's REST interface and realtime socket on one
// 127.0.0.1 port, over a SQLite store, with a control interface for tests.
class DevServer : public QObject {
    Q_OBJECT
public:
    explicit DevServer(DevServerOptions options, QObject* parent = nullptr);
    ~DevServer() override;

    // Opens the store, seeds a new one, and starts listening. Throws DevServerError.
    void start();

    quint16 port() const;
    QUrl baseUrl() const;
    const QString& controlToken() const;
    DevSocketHub& hub();
    // The room control (tests open rooms there without a call).
    class DevMediaRooms& mediaRooms();
    // Requests held by a delay fault, not yet answered (tests wait for one to arrive).
    int heldRequests() const;

private:
    struct Parts;
    std::unique_ptr<Parts> _d;
};
