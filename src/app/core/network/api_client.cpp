/*
 * Sends HTTP requests as coroutines and turns the outcome into an ApiResponse or a thrown
 * ApiError. The verb methods fill an ApiRequest and pass it to fetch(), which resolves the
 * address, runs the interceptors and hands the request to transport(). That creates an ApiCall,
 * which drives one network reply with its timers and cancellation, completes the Completer that
 * transport() awaits, and deletes itself. Failures pass through the interceptors' onError() before
 * the caller sees them. All of it needs a running event loop, and the clock passed in must outlive
 * the client.
 */
#include "core/network/api_client.h"

#include "core/utils/error_reporter.h"
#include "foundation/async/completer.h"
#include "foundation/async/spawn.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QHttpMultiPart>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <algorithm>

using namespace Qt::StringLiterals;

QCoro::Task<ApiRequest> HttpInterceptor::onRequest(ApiRequest request) { co_return request; }

QCoro::Task<HttpErrorOutcome> HttpInterceptor::onError(ApiError error) {
    co_return HttpErrorOutcome::next(std::move(error));
}

// An absent port counts as the scheme's usual one, so an https address without a port matches the
// same host with port 443. Paths play no part.
bool mirtSameOrigin(const QUrl& a, const QUrl& b) {
    const auto defaultPort = [](const QUrl& u) {
        return u.port(u.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0 ? 443 : 80);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && defaultPort(a) == defaultPort(b);
}

// A line break in a value would end the header and let the rest be read as another one, so control
// characters and DEL are refused. Tab is the exception; an empty value and characters above 0x7F
// pass.
bool mirtIsSafeHeaderValue(QStringView value) {
    for (const QChar c : value) {
        const auto u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7F) return false;
    }
    return true;
}

// Lists the names that do not count as carrying a secret. Any other name, a custom one included,
// makes ApiCall::start() keep followed redirects on the same origin, so adding a name here can
// loosen that rule.
bool mirtIsPlainHeader(QStringView name) {
    static const QStringList plain = {
        u"Content-Type"_s,  u"Content-Length"_s,    u"Content-Language"_s, u"Accept"_s,
        u"Accept-Language"_s, u"Accept-Encoding"_s, u"User-Agent"_s,       u"Range"_s,
        u"If-Range"_s,      u"If-None-Match"_s,     u"If-Modified-Since"_s, u"Cache-Control"_s};
    return std::any_of(plain.cbegin(), plain.cend(), [name](const QString& p) {
        return name.compare(p, Qt::CaseInsensitive) == 0;
    });
}

namespace {

// A header name as HTTP allows it (a token), so that a name cannot smuggle a line either.
bool isHeaderName(QStringView name) {
    if (name.isEmpty()) return false;
    for (const QChar c : name) {
        const auto u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                        (u >= u'0' && u <= u'9') || QStringView(u"!#$%&'*+-.^_`|~").contains(c);
        if (!ok) return false;
    }
    return true;
}

QByteArray jsonBytes(const QJsonValue& value) {
    if (value.isObject()) return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray()) return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A scalar: written inside an array, then unwrapped.
    const auto wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // For true the wrapped text is [true], six bytes, and mid(1, 4) leaves true. QJsonDocument
    // holds only an object or an array at the top, hence the detour.
    return wrapped.mid(1, wrapped.size() - 2);
}

QJsonValue decodeJson(const QByteArray& bytes, bool& ok) {
    QJsonParseError error{};
    // Wrapped, so that a bare text, number or null reads as well.
    const auto doc = QJsonDocument::fromJson('[' + bytes + ']', &error);
    // The size check rejects what the wrapping would let through: empty input parses as an empty
    // array, and 1,2 as an array of two. ok is what tells a failure from a valid JSON null.
    ok = error.error == QJsonParseError::NoError && doc.isArray() && doc.array().size() == 1;
    return ok ? doc.array().at(0) : QJsonValue();
}

QString quoted(QString text) {
    // Backslashes go first; the other way round, the ones added before quotes would be doubled.
    text.replace(u'\\', u"\\\\"_s).replace(u'"', u"\\\""_s);
    return u'"' + text + u'"';
}

// Covers errors raised by the network layer itself; when this client ends a call, result() throws
// by _abortKind before it gets here. A failed TLS handshake counts as a bad certificate only if
// sslErrors was seen, because a handshake can fail for other reasons too.
ApiErrorKind kindOf(QNetworkReply::NetworkError error, bool sawSslErrors) {
    switch (error) {
    case QNetworkReply::TimeoutError:
        return ApiErrorKind::receiveTimeout;
    case QNetworkReply::OperationCanceledError:
        return ApiErrorKind::cancelled;
    case QNetworkReply::SslHandshakeFailedError:
        return sawSslErrors ? ApiErrorKind::badCertificate : ApiErrorKind::connectionError;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return ApiErrorKind::connectionError;
    default:
        return ApiErrorKind::other;
    }
}

// One request on the wire: its reply, its phase timers and its cancellation. Deletes itself
// once it has completed.
class ApiCall final : public QObject {
public:
    ApiCall(QNetworkAccessManager& network, MirtClock& clock, const ApiClientSettings& settings,
            ApiRequest request, Completer<ApiResponse> done, QObject* parent)
        : QObject(parent), _clock(clock), _request(std::move(request)), _done(std::move(done)) {
        // The limits are settled before start() runs, since its timers read them. A value on the
        // request wins over the client's setting.
        _connectMs = _request.connectTimeoutMs.value_or(settings.connectTimeoutMs);
        _sendMs = _request.sendTimeoutMs.value_or(settings.sendTimeoutMs);
        _receiveMs = _request.receiveTimeoutMs.value_or(settings.receiveTimeoutMs);
        // A saved answer, or a file, stream or multipart body, takes transferDeadlineMs as its
        // default; other requests take deadlineMs.
        const bool transfer = !_request.savePath.isEmpty() || isTransferBody(_request.body);
        _deadlineMs = _request.deadlineMs.value_or(transfer ? settings.transferDeadlineMs
                                                            : settings.deadlineMs);
        _memoryCap = _request.maxAnswerBytes.value_or(settings.maxAnswerBytes);
        // A saved answer has no cap unless the request sets one. Without maxAnswerBytes, a client
        // limit of 1000 holds an in-memory body to 1000 bytes while a file may grow freely; 0
        // means no cap.
        _fileCap = _request.maxAnswerBytes.value_or(0);
        start(network, settings);
    }

    // The client went away mid-request: the caller still gets an answer.
    ~ApiCall() override {
        // After a normal finish there is nothing left to answer. Otherwise the timers, the token
        // subscription and the reply's signals are cut first, as their callbacks capture this, and
        // then the waiting caller gets a cancelled error instead of waiting forever.
        if (_finished) return;
        _finished = true;
        _timer.cancel();
        _deadline.cancel();
        _cancelSub = {};
        if (_reply) _reply->disconnect(this);
        _done.completeError(std::make_exception_ptr(ApiError(
            ApiErrorKind::cancelled, _request, std::nullopt, u"the HTTP client was closed"_s)));
    }

private:
    enum class Phase { connecting, sending, receiving };

    static bool isTransferBody(const ApiBody& body) {
        return std::holds_alternative<ApiFileBody>(body) ||
               std::holds_alternative<ApiStreamBody>(body) ||
               std::holds_alternative<ApiMultipartBody>(body);
    }

    // The header that may not go out, or empty when all may.
    static QString refusedHeader(const ApiHeaders& headers) {
        for (const auto& [name, value] : headers.entries()) {
            if (!isHeaderName(name)) return u"a header name"_s;
            if (!mirtIsSafeHeaderValue(value)) return u"the value of "_s + name;
        }
        return {};
    }

    void start(QNetworkAccessManager& network, const ApiClientSettings& settings) {
        QNetworkRequest req(_request.uri);
        const bool multipart = std::holds_alternative<ApiMultipartBody>(_request.body);
        ApiHeaders headers = settings.defaultHeaders;
        // Qt writes the multipart content type with its boundary itself.
        if (multipart) headers.remove(u"Content-Type"_s);
        for (const auto& [name, value] : _request.headers.entries()) {
            if (multipart && name.compare(u"Content-Type"_s, Qt::CaseInsensitive) == 0) continue;
            headers.set(name, value);
        }
        if (const auto refused = refusedHeader(headers); !refused.isEmpty()) {
            // The value itself may be a credential: only the header's name is told.
            return failSoon(ApiErrorKind::other, refused + u" holds a character a header cannot carry"_s);
        }
        // A redirect that is followed would take the headers along, so a header outside the plain
        // list must not leave the origin. Requests to the base address's origin are held to it
        // too, even with plain headers alone.
        bool carriesSecret = false;
        for (const auto& [name, value] : headers.entries()) {
            req.setRawHeader(name.toLatin1(), value.toUtf8());
            carriesSecret = carriesSecret || !mirtIsPlainHeader(name);
        }
        // Every piece written counts as progress: the send bound restarts on each report, and
        // the network layer otherwise drops reports that come within 100 ms of the last.
        if (_request.hasBody()) req.setAttribute(QNetworkRequest::EmitAllUploadProgressSignalsAttribute, true);
        // The flag "noRedirects" answers a redirect as it came: a failed bad response.
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         _request.flag(u"noRedirects"_s) ? QNetworkRequest::ManualRedirectPolicy
                         : carriesSecret || mirtSameOrigin(_request.uri, settings.baseUrl)
                             ? QNetworkRequest::SameOriginRedirectPolicy
                             : QNetworkRequest::NoLessSafeRedirectPolicy);

        QNetworkReply* reply = nullptr;
        // One branch runs, by the type of the body. Apart from multipart, none sets a content
        // type, which has to come from the merged headers.
        if (const auto* json = std::get_if<QJsonValue>(&_request.body)) {
            reply = network.sendCustomRequest(req, _request.method, jsonBytes(*json));
        } else if (const auto* bytes = std::get_if<QByteArray>(&_request.body)) {
            reply = network.sendCustomRequest(req, _request.method, *bytes);
        } else if (const auto* file = std::get_if<ApiFileBody>(&_request.body)) {
            auto* device = new QFile(file->path, this);
            if (!device->open(QIODevice::ReadOnly)) {
                return failSoon(ApiErrorKind::other, u"cannot read "_s + file->path);
            }
            req.setHeader(QNetworkRequest::ContentLengthHeader, device->size());
            reply = network.sendCustomRequest(req, _request.method, device);
        } else if (const auto* stream = std::get_if<ApiStreamBody>(&_request.body)) {
            if (!stream->device || !stream->device->isReadable()) {
                return failSoon(ApiErrorKind::other, u"the body stream is not readable"_s);
            }
            // Shared ownership keeps the device alive while the reply reads from it. A negative
            // size means the length is not known, so no length header is set.
            _stream = stream->device;
            if (stream->size >= 0) req.setHeader(QNetworkRequest::ContentLengthHeader, stream->size);
            reply = network.sendCustomRequest(req, _request.method, _stream.get());
        } else if (const auto* parts = std::get_if<ApiMultipartBody>(&_request.body)) {
            auto* body = buildMultipart(*parts);
            if (!body) return;
            reply = network.sendCustomRequest(req, _request.method, body);
        } else {
            // The cast picks the device overload; a bare nullptr would be ambiguous.
            reply = network.sendCustomRequest(req, _request.method,
                                              static_cast<QIODevice*>(nullptr));
        }
        _reply = reply;
        connect(reply, &QNetworkReply::uploadProgress, this, &ApiCall::onUploadProgress);
        // The network layer tells requestSent once the head is out, long before a large body
        // is: a body's own progress says when the answer is what is awaited.
        connect(reply, &QNetworkReply::requestSent, this, [this] {
            if (!_request.hasBody()) enter(Phase::receiving);
        });
        connect(reply, &QNetworkReply::metaDataChanged, this, &ApiCall::onMetaData);
        connect(reply, &QNetworkReply::readyRead, this, &ApiCall::onReadyRead);
        connect(reply, &QNetworkReply::sslErrors, this, [this] { _sawSslErrors = true; });
        connect(reply, &QNetworkReply::finished, this, &ApiCall::onFinished);
        // Subscribed after the finished signal is connected, so that a cancellation arriving
        // during this very call still reaches onFinished().
        if (_request.cancelToken) {
            _cancelSub = _request.cancelToken->onCancel(
                [this](const QString& reason) { abort(ApiErrorKind::cancelled, reason); });
        }
        if (!_reply) return;  // cancelled at once by an already cancelled token
        enter(Phase::connecting);
        // The deadline bounds the whole call and is not restarted by progress, unlike the phase
        // timer. With phase bounds of 10 s, a slow but steady transfer does not trip them, yet a
        // 60 s deadline still ends it. The error takes the kind of the phase reached by then.
        if (_deadlineMs > 0) {
            _deadline = _clock.timer(_deadlineMs, [this] {
                abort(timeoutKind(_phase), u"not finished within "_s + QString::number(_deadlineMs) +
                                               u" ms"_s);
            });
        }
    }

    QHttpMultiPart* buildMultipart(const ApiMultipartBody& parts) {
        // Owned by this call, because the network layer reads the parts while sending; the opened
        // files are children of the multipart in turn and go with it.
        auto* body = new QHttpMultiPart(QHttpMultiPart::FormDataType, this);
        for (const auto& [name, value] : parts.fields) {
            QHttpPart part;
            part.setRawHeader("Content-Disposition", "form-data; name=" + quoted(name).toUtf8());
            part.setBody(value.toUtf8());
            body->append(part);
        }
        for (const auto& file : parts.files) {
            QHttpPart part;
            part.setRawHeader("Content-Disposition", "form-data; name=" + quoted(file.field).toUtf8() +
                                                         "; filename=" + quoted(file.fileName).toUtf8());
            part.setRawHeader("Content-Type", file.contentType.isEmpty()
                                                  ? QByteArray("application/octet-stream")
                                                  : file.contentType.toUtf8());
            if (file.path.isEmpty()) {
                part.setBody(file.bytes);
            } else {
                auto* device = new QFile(file.path, body);
                if (!device->open(QIODevice::ReadOnly)) {
                    failSoon(ApiErrorKind::other, u"cannot read "_s + file.path);
                    return nullptr;
                }
                part.setBodyDevice(device);
            }
            body->append(part);
        }
        return body;
    }

    qint64 phaseTimeout(Phase phase) const {
        switch (phase) {
        case Phase::connecting: return _connectMs;
        case Phase::sending: return _sendMs;
        case Phase::receiving: return _receiveMs;
        }
        return 0;
    }

    static ApiErrorKind timeoutKind(Phase phase) {
        switch (phase) {
        case Phase::connecting: return ApiErrorKind::connectionTimeout;
        case Phase::sending: return ApiErrorKind::sendTimeout;
        case Phase::receiving: return ApiErrorKind::receiveTimeout;
        }
        return ApiErrorKind::other;
    }

    // Enters phase (or stays in it) and restarts its inactivity bound.
    void enter(Phase phase) {
        if (_finished) return;
        // Phases only move forward. If an upload report arrives when the answer has begun, sending
        // (1) is below receiving (2), so the call stays in receiving and that bound restarts.
        if (static_cast<int>(phase) < static_cast<int>(_phase)) phase = _phase;
        _phase = phase;
        _timer.cancel();
        const auto ms = phaseTimeout(phase);
        // Zero or less switches the bound off for this phase.
        if (ms <= 0) return;
        _timer = _clock.timer(ms, [this, phase] {
            abort(timeoutKind(phase), u"no progress within "_s + QString::number(phaseTimeout(phase)) +
                                          u" ms"_s);
        });
    }

    void onUploadProgress(qint64 sent, qint64 total) {
        // With a total of 10, a report of 4 puts the call in sending and 10 moves it to receiving.
        // An unknown total is reported as -1 and fails this test, so the answer's own signals make
        // the move then.
        if (total >= 0 && sent >= total) {
            enter(Phase::receiving);
        } else if (sent > 0) {
            enter(Phase::sending);
        }
        if (_request.onSendProgress && _request.hasBody() && (sent > 0 || total > 0)) {
            mirtGuard([&] { _request.onSendProgress(sent, total); }, u"send progress"_s);
        }
    }


    int status() const {
        // Zero means that there is no HTTP status; result() relies on that to tell an answer from
        // a transport failure.
        return _reply ? _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    }
    static bool isSuccess(int status) { return status >= 200 && status <= 299; }

    // Bodies kept in memory have the client's cap; one saved to a file only the request's own.
    qint64 bodyCap() const { return _file ? _fileCap : _memoryCap; }

    void onMetaData() {
        enter(Phase::receiving);
        // The file is created only for a 2xx status, so an error answer leaves an existing file at
        // savePath untouched and has its body kept in _buffer. The test of _file prevents a second
        // truncation, as this signal can come more than once.
        if (!_request.savePath.isEmpty() && !_file && isSuccess(status())) {
            _file = std::make_unique<QFile>(_request.savePath);
            if (!_file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                return abort(ApiErrorKind::other, u"cannot write "_s + _request.savePath);
            }
        }
        bool known = false;
        const auto length = _reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        _expected = known ? length : -1;
        if (known && bodyCap() > 0 && length > bodyCap()) refuseLength();
    }

    void onReadyRead() {
        enter(Phase::receiving);
        // Once the call is aborted, whatever is still queued is ignored, so a dropped body does
        // not grow again.
        if (!_reply || !_reply->isOpen() || _abortKind) return;
        const auto chunk = _reply->readAll();
        // Counts what really arrives, because the announced length may be missing or wrong.
        _received += chunk.size();
        if (bodyCap() > 0 && _received > bodyCap()) return refuseLength();
        if (_file && _file->isOpen()) {
            // A short write, as on a full disk, counts as a failure too.
            if (_file->write(chunk) != chunk.size()) {
                abort(ApiErrorKind::other, u"cannot write "_s + _request.savePath);
            }
        } else {
            _buffer += chunk;
        }
        // Told per piece as it is read: the network layer's own progress signal is held back
        // to one in 100 ms and drops the last piece of a pause.
        if (_request.onReceiveProgress && !chunk.isEmpty() && !_abortKind) {
            mirtGuard([&] { _request.onReceiveProgress(_received, _expected); }, u"receive progress"_s);
        }
    }

    void abort(ApiErrorKind kind, const QString& why) {
        // The first reason wins: a later timeout or cancellation does not replace it.
        if (_finished || _abortKind) return;
        _abortKind = kind;
        _abortReason = why;
        // The reason has to be stored before this line, because aborting runs onFinished() inside
        // the call, and result() reads it there.
        if (_reply) _reply->abort();  // finishes the reply at once
    }

    // An answer longer than the cap is dropped, not held: a bad response.
    void refuseLength() {
        _buffer.clear();
        _buffer.squeeze();
        abort(ApiErrorKind::badResponse,
              u"the answer is longer than "_s + QString::number(bodyCap()) + u" bytes"_s);
    }

    // Fails before a reply exists (the body could not be prepared).
    void failSoon(ApiErrorKind kind, const QString& why) {
        _abortKind = kind;
        _abortReason = why;
        // Queued, since start() runs inside the constructor: finishing there would answer the
        // caller before the object is fully built.
        QMetaObject::invokeMethod(this, [this] { onFinished(); }, Qt::QueuedConnection);
    }

    void onFinished() {
        if (_finished) return;
        // Set first, so that nothing arriving from here on can complete the caller a second time.
        _finished = true;
        _timer.cancel();
        _deadline.cancel();
        _cancelSub = {};
        if (_reply) {
            onReadyRead();
            _reply->disconnect(this);
            _reply->deleteLater();
        }
        // A local copy: completing may resume the caller, who may destroy the client and this call
        // with it. For the same reason the completion comes last, and no member is touched after
        // it.
        auto done = _done;
        std::exception_ptr error;
        std::optional<ApiResponse> response;
        try {
            response = result();
        } catch (...) {
            error = std::current_exception();
        }
        if (_file) {
            _file->close();
            // A partial download is not left behind at savePath.
            if (error) QFile::remove(_request.savePath);
        }
        deleteLater();
        if (error) {
            done.completeError(error);
        } else {
            done.complete(std::move(*response));
        }
    }

    ApiResponse answer(int statusCode) const {
        ApiResponse r;
        r.statusCode = statusCode;
        r.request = _request;
        for (const auto& [name, value] : _reply->rawHeaderPairs()) {
            r.headers.add(QString::fromLatin1(name), QString::fromLatin1(value));
        }
        if (_file) return r;
        r.bytes = _buffer;
        // Parsed only if the content type mentions json, which covers forms such as
        // application/problem+json. Another type, or text that does not parse, is given as a
        // string instead of failing the request; an empty body leaves data unset.
        if (_request.responseType == ApiResponseType::json && !_buffer.isEmpty()) {
            const auto type = r.headers.value(u"Content-Type"_s).value_or(QString());
            bool ok = false;
            if (type.contains(u"json"_s, Qt::CaseInsensitive)) r.data = decodeJson(_buffer, ok);
            if (!ok) r.data = QString::fromUtf8(_buffer);
        }
        return r;
    }

    ApiResponse result() const {
        // refuseLength() alone sets this kind, and it runs only when a reply exists, so there is a
        // status to pass on. The other abort kinds below carry no response.
        if (_abortKind == ApiErrorKind::badResponse) {
            // Status and headers as they came; the body was dropped.
            auto response = answer(status());
            response.bytes.clear();
            response.data = QJsonValue();
            throw ApiError(ApiErrorKind::badResponse, _request, std::move(response),
                           mirtApiErrorKindName(ApiErrorKind::badResponse), _abortReason);
        }
        if (_abortKind) {
            throw ApiError(*_abortKind, _request, std::nullopt,
                           *_abortKind == ApiErrorKind::cancelled ? _abortReason
                                                                  : mirtApiErrorKindName(*_abortKind),
                           _abortReason);
        }
        const int code = status();
        const auto netError = _reply->error();
        // In Qt's enum, connection and proxy errors come before ContentAccessDenied, where those
        // drawn from the HTTP status begin. The two redirect errors sit in the lower range but
        // concern an answer that did arrive.
        const bool transportBroke = netError > QNetworkReply::NoError &&
                                    netError < QNetworkReply::ContentAccessDenied &&
                                    netError != QNetworkReply::InsecureRedirectError &&
                                    netError != QNetworkReply::TooManyRedirectsError;
        // A 200 whose connection broke midway is not returned as a success, for its body may be
        // cut short: it falls through to kindOf(). A 500 keeps its status and headers even if the
        // transport broke as well.
        if (code > 0 && !(isSuccess(code) && transportBroke)) {
            auto response = answer(code);
            if (isSuccess(code)) return response;
            throw ApiError(ApiErrorKind::badResponse, _request, std::move(response),
                           u"HTTP "_s + QString::number(code), _reply->errorString());
        }
        throw ApiError(kindOf(netError, _sawSslErrors), _request, std::nullopt,
                       _reply->errorString(), _reply->errorString());
    }

    MirtClock& _clock;
    ApiRequest _request;
    Completer<ApiResponse> _done;
    // Guarded, because the reply belongs to the network manager and may be deleted before this
    // call.
    QPointer<QNetworkReply> _reply;
    std::shared_ptr<QIODevice> _stream;
    std::unique_ptr<QFile> _file;
    QByteArray _buffer;
    MirtTimer _timer;
    MirtTimer _deadline;
    Subscription _cancelSub;
    Phase _phase = Phase::connecting;
    qint64 _connectMs = 0;
    qint64 _sendMs = 0;
    qint64 _receiveMs = 0;
    qint64 _deadlineMs = 0;
    qint64 _memoryCap = 0;
    qint64 _fileCap = 0;
    qint64 _received = 0;
    qint64 _expected = -1;  // the answer's announced length
    // Set when this client ended the call, empty when the reply finished by itself.
    std::optional<ApiErrorKind> _abortKind;
    QString _abortReason;
    bool _sawSslErrors = false;
    bool _finished = false;
};

}  // namespace

ApiClient::ApiClient(ApiClientSettings settings, MirtClock& clock, QObject* parent)
    : QObject(parent),
      _settings(std::move(settings)),
      _clock(clock),
      _network(new QNetworkAccessManager(this)) {}

// The network manager and the running calls are child objects, removed by the QObject base;
// ~ApiCall then answers callers that still wait.
ApiClient::~ApiClient() = default;

void ApiClient::addInterceptor(std::shared_ptr<HttpInterceptor> interceptor) {
    _interceptors.append(std::move(interceptor));
}

void ApiClient::removeInterceptor(const std::shared_ptr<HttpInterceptor>& interceptor) {
    _interceptors.removeAll(interceptor);
}

QUrl ApiClient::resolve(const QString& path, const QVariantMap& query) const {
    QUrl url(path);
    const auto scheme = url.scheme().toLower();
    // Only http or https with a host counts as absolute. Anything else is joined to the base as
    // text, not resolved as a relative link: with a base path of /v1/ and a path of /users, the
    // result ends in /v1/users.
    if (!((scheme == u"http"_s || scheme == u"https"_s) && !url.host().isEmpty())) {
        auto base = _settings.baseUrl.toString(QUrl::FullyEncoded);
        while (base.endsWith(u'/')) base.chop(1);
        url = QUrl(base + (path.startsWith(u'/') ? path : u'/' + path));
    }
    if (query.isEmpty()) return url;
    // Encoded by hand: QUrlQuery leaves "+" alone, which servers read as a blank.
    QStringList pairs;
    const auto add = [&](const QString& key, const QString& value) {
        pairs.append(QString::fromLatin1(QUrl::toPercentEncoding(key)) + u'=' +
                     QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    for (auto it = query.cbegin(); it != query.cend(); ++it) {
        // A list repeats its key, so ids with 1 and 2 gives ids=1&ids=2.
        if (it->metaType().id() == QMetaType::QStringList) {
            for (const auto& v : it->toStringList()) add(it.key(), v);
        } else if (it->metaType().id() == QMetaType::Bool) {
            add(it.key(), it->toBool() ? u"true"_s : u"false"_s);
        } else {
            add(it.key(), it->toString());
        }
    }
    // A query already in the path is kept in front. The pairs are encoded by now, and strict mode
    // takes their percent signs as they are, so a+b stays a%2Bb.
    const auto existing = url.query(QUrl::FullyEncoded);
    url.setQuery((existing.isEmpty() ? QString() : existing + u'&') + pairs.join(u'&'),
                 QUrl::StrictMode);
    return url;
}

QCoro::Task<ApiResponse> ApiClient::get(QString path, ApiOptions options) {
    return send("GET", std::move(path), {}, std::move(options));
}
QCoro::Task<ApiResponse> ApiClient::post(QString path, ApiBody body, ApiOptions options) {
    return send("POST", std::move(path), std::move(body), std::move(options));
}
QCoro::Task<ApiResponse> ApiClient::put(QString path, ApiBody body, ApiOptions options) {
    return send("PUT", std::move(path), std::move(body), std::move(options));
}
QCoro::Task<ApiResponse> ApiClient::patch(QString path, ApiBody body, ApiOptions options) {
    return send("PATCH", std::move(path), std::move(body), std::move(options));
}
QCoro::Task<ApiResponse> ApiClient::del(QString path, ApiBody body, ApiOptions options) {
    return send("DELETE", std::move(path), std::move(body), std::move(options));
}
QCoro::Task<ApiResponse> ApiClient::download(QString path, QString savePath, ApiOptions options) {
    options.savePath = std::move(savePath);
    return send("GET", std::move(path), {}, std::move(options));
}

QCoro::Task<ApiResponse> ApiClient::send(QByteArray method, QString path, ApiBody body,
                                         ApiOptions options) {
    ApiRequest request;
    static_cast<ApiOptions&>(request) = std::move(options);
    request.method = std::move(method);
    request.path = std::move(path);
    request.body = std::move(body);
    // Not a coroutine itself: the request moves into fetch()'s frame, so the caller's arguments
    // need not outlive the call.
    return fetch(std::move(request));
}

QCoro::Task<ApiResponse> ApiClient::fetch(ApiRequest request) {
    // Interceptors can suspend for a long time, and the client may be destroyed meanwhile; self is
    // null then.
    QPointer<ApiClient> self(this);
    request.method = request.method.toUpper();
    // Resolved once, before the interceptors: one that wants another address must change uri,
    // because path and query are not read again.
    request.uri = resolve(request.path, request.query);
    const auto hooks = _interceptors;  // a hook added meanwhile joins at the next request

    std::optional<ApiResponse> response;
    std::optional<ApiError> failure;
    try {
        // A request cancelled beforehand skips onRequest() and the network, but its failure still
        // passes through onError() below.
        if (request.cancelToken && request.cancelToken->isCancelled()) {
            throw ApiError(ApiErrorKind::cancelled, request, std::nullopt,
                           request.cancelToken->reason());
        }
        for (const auto& hook : hooks) {
            // A copy in, so that the request is still whole when a hook throws.
            auto changed = co_await hook->onRequest(request);
            request = std::move(changed);
        }
        if (!self) throw MirtDisposedError(u"the HTTP client is gone"_s);
        response = co_await self->transport(request);
    } catch (const ApiError& e) {
        failure = e;
    } catch (...) {
        // A hook failed (e.g. the token store): the request fails like any other.
        const auto error = std::current_exception();
        failure = ApiError(ApiErrorKind::other, request, std::nullopt,
                           ErrorReporter::errorText(error),
                           ErrorReporter::errorTypeName(error) + u": "_s +
                               ErrorReporter::errorText(error));
    }
    if (response) co_return std::move(*response);

    ApiError error = std::move(*failure);
    // Runs in the order of registration and uses only locals, since the client may be gone. next
    // hands on its error, perhaps a changed one, while resolve and reject end the loop. An
    // interceptor has to fill error for next and reject, and response for resolve.
    for (const auto& hook : hooks) {
        auto outcome = co_await hook->onError(error);
        switch (outcome.action) {
        case HttpErrorOutcome::Action::next:
            error = std::move(*outcome.error);
            break;
        case HttpErrorOutcome::Action::resolve:
            co_return std::move(*outcome.response);
        case HttpErrorOutcome::Action::reject:
            throw std::move(*outcome.error);
        }
    }
    throw error;
}

QCoro::Task<ApiResponse> ApiClient::transport(ApiRequest request) {
    Completer<ApiResponse> done;
    // The copy of done given to the call shares its result with the local one awaited below. The
    // call deletes itself, so no pointer is kept. As the wait touches just the local, it outlasts
    // the client, whose destruction completes it with a cancelled error.
    new ApiCall(*_network, _clock, _settings, std::move(request), done, this);
    co_return co_await done;
}
