/*
 * Answers HTTP requests on a local port with replies scripted by the test. Each request is
 * recorded and announced, then its method and path pick a reply, whose flags decide whether it is
 * written at once, after a delay, on release() or not at all. Responders that outlive the call are
 * owned by one list; held ones are also noted with their path and socket, so that release() can
 * answer them and a disconnect can drop them.
 */
#include "support/test_http_server.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtHttpServer/QHttpServerRequest>
#include <QtHttpServer/QHttpServerResponder>
#include <QtNetwork/QTcpSocket>

#include <algorithm>

namespace {
// The path carries no query, so on("get", "/a") and a GET for /a?x=1 both come to "GET /a".
QString routeKey(const QByteArray& method, const QString& path) {
    return QString::fromLatin1(method.toUpper()) + u' ' + path;
}

QByteArray methodName(QHttpServerRequest::Method m) {
    using M = QHttpServerRequest::Method;
    switch (m) {
        case M::Get: return "GET";
        case M::Put: return "PUT";
        case M::Delete: return "DELETE";
        case M::Post: return "POST";
        case M::Head: return "HEAD";
        case M::Options: return "OPTIONS";
        case M::Patch: return "PATCH";
        default: return "OTHER";
    }
}
}  // namespace

// A body that is not a JSON object or array gives a null value.
QJsonValue TestRequest::json() const {
    const auto doc = QJsonDocument::fromJson(body);
    if (doc.isObject()) return doc.object();
    if (doc.isArray()) return doc.array();
    return {};
}

// Writes only arrays and objects as given: a plain value such as 5 becomes {}, so it has to go
// through data(), which gives {"data":5}.
TestReply TestReply::json(const QJsonValue& value, int status) {
    TestReply r;
    r.status = status;
    r.body = value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                             : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    r.headers.append(std::make_pair(QByteArray("Content-Type"), QByteArray("application/json")));
    return r;
}

TestReply TestReply::data(const QJsonValue& value, int status) {
    QJsonObject o;
    o.insert(QStringLiteral("data"), value);
    return json(o, status);
}

TestReply TestReply::error(int status, const QString& message, const QString& code) {
    QJsonObject o;
    o.insert(QStringLiteral("message"), message);
    if (!code.isEmpty()) o.insert(QStringLiteral("code"), code);
    return json(o, status);
}

TestHttpServer::TestHttpServer(QObject* parent) : QAbstractHttpServer(parent) {
    // Port 0 lets the system pick a free port, which url() then uses.
    _port = listen(QHostAddress::LocalHost, 0);
}

TestHttpServer::~TestHttpServer() = default;

QUrl TestHttpServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_port).arg(path));
}

void TestHttpServer::on(const QByteArray& method, const QString& path, Handler handler) {
    _routes.insert(routeKey(method, path), std::move(handler));
}

void TestHttpServer::enqueue(const QByteArray& method, const QString& path, TestReply reply) {
    _queued[routeKey(method, path)].push_back(std::move(reply));
}

QList<TestRequest> TestHttpServer::requestsTo(const QString& path) const {
    QList<TestRequest> out;
    for (const auto& r : _requests) {
        if (r.path == path) out.append(r);
    }
    return out;
}

bool TestHttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    TestRequest rec;
    rec.method = methodName(request.method());
    rec.path = request.url().path();
    rec.query = request.query();
    for (const auto& [name, value] : request.headers()) rec.headers.insert(name.toLower(), value);
    rec.body = request.body();
    // Recorded before the reply is chosen, so a test can see a request whose reply is still held.
    _requests.append(rec);
    Q_EMIT requestReceived();

    const auto key = routeKey(rec.method, rec.path);
    TestReply reply;
    // A used-up queue stays in the hash, so it must also be checked for being empty before the
    // handler gets its turn.
    if (auto it = _queued.find(key); it != _queued.end() && !it->empty()) {
        reply = std::move(it->front());
        it->pop_front();
    } else if (auto route = _routes.find(key); route != _routes.end()) {
        reply = (*route)(rec);
    } else {
        reply = TestReply::error(404, QStringLiteral("not found"));
    }

    auto responder = std::make_unique<QHttpServerResponder>(makeResponder(request, socket));
    if (reply.never) {
        _held.push_back(std::move(responder));
    } else if (reply.held) {
        // Points at the responder that _held owns, which stays in place when that vector grows.
        _waiting.push_back({rec.path, responder.get(), socket, reply});
        _held.push_back(std::move(responder));
        // The client gave up (aborted the request): the reply is dropped, never written to a
        // connection that is gone.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // One connection may have several held replies: the first disconnect handler removes
            // and counts them all, later ones find nothing.
            std::erase_if(_waiting, [&](const Waiting& w) {
                if (w.socket != socket) return false;
                ++_abandoned[w.path];
                return true;
            });
        });
    } else if (reply.delayMs > 0) {
        // The pointer is taken before the move empties responder. With the server as its context,
        // the timer does not fire once the server is gone.
        auto* held = responder.get();
        _held.push_back(std::move(responder));
        QTimer::singleShot(reply.delayMs, this, [this, held, reply] { answer(*held, reply); });
    } else {
        answer(*responder, reply);
    }
    return true;
}

int TestHttpServer::release(const QString& path) {
    std::vector<Waiting> due;
    // Entries leave the list before any is answered, so a client that disconnects afterwards is
    // not counted as abandoned.
    std::erase_if(_waiting, [&](const Waiting& w) {
        if (w.path != path) return false;
        due.push_back(w);
        return true;
    });
    for (const auto& w : due) answer(*w.responder, w.reply);
    return int(due.size());
}

int TestHttpServer::heldCount(const QString& path) const {
    return int(std::count_if(_waiting.begin(), _waiting.end(),
                             [&](const Waiting& w) { return w.path == path; }));
}

// handleRequest() returns true for every request, so nothing is left to answer here.
void TestHttpServer::missingHandler(const QHttpServerRequest&, QTcpSocket*) {}

void TestHttpServer::answer(QHttpServerResponder& responder, const TestReply& reply) {
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    for (const auto& [name, value] : reply.headers) responder.writeHeader(name, value);
    // Tells the client where the body ends, as the headers are written by hand.
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
}
