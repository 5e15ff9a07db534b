#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtHttpServer/QAbstractHttpServer>

#include <deque>
#include <functional>
#include <memory>

class QHttpServerResponder;

struct TestRequest {
    QByteArray method;
    QString path;
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    QJsonValue json() const;
};

struct TestReply {
    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    int delayMs = 0;      // real time before answering
    bool never = false;   // keep the connection open without answering
    bool held = false;    // answered when the test calls release() for its path

    static TestReply json(const QJsonValue& value, int status = 200);
    // {"data": value}, the back end's success shape.
    static TestReply data(const QJsonValue& value, int status = 200);
    static TestReply error(int status, const QString& message, const QString& code = {});
};

// reply, held back until the test calls release() for its path.
inline TestReply heldReply(TestReply reply) {
    reply.held = true;
    return reply;
}

// An HTTP server on 127.0.0.1 with scripted replies: one-shot replies queued per route are used
// first, then the route's handler, else 404. Every request is recorded.
class TestHttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Handler = std::function<TestReply(const TestRequest&)>;

    explicit TestHttpServer(QObject* parent = nullptr);
    ~TestHttpServer() override;

    quint16 port() const { return _port; }
    QUrl url(const QString& path = {}) const;

    void on(const QByteArray& method, const QString& path, Handler handler);
    void enqueue(const QByteArray& method, const QString& path, TestReply reply);

    // Answers the held replies to path, oldest first; returns how many.
    int release(const QString& path);
    int heldCount(const QString& path) const;
    // Held replies to path whose client closed the connection first (an aborted request); they
    // are no longer held.
    int abandonedCount(const QString& path) const { return _abandoned.value(path); }

    const QList<TestRequest>& requests() const { return _requests; }
    QList<TestRequest> requestsTo(const QString& path) const;
    void clearRequests() { _requests.clear(); }

Q_SIGNALS:
    void requestReceived();

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void answer(QHttpServerResponder& responder, const TestReply& reply);

    quint16 _port = 0;
    QHash<QString, Handler> _routes;
    QHash<QString, std::deque<TestReply>> _queued;
    QList<TestRequest> _requests;
    std::vector<std::unique_ptr<QHttpServerResponder>> _held;
    struct Waiting {
        QString path;
        QHttpServerResponder* responder;
        QTcpSocket* socket;
        TestReply reply;
    };
    std::vector<Waiting> _waiting;
    QHash<QString, int> _abandoned;
};
