/*
 * Fetches one http or https address into memory or a file and turns the end of the transfer into a
 * response or a MirtMediaFetchError. get and download both go through fetch, which creates a
 * MediaCall as a child of the fetcher and waits on a Completer shared with it. Reply signals,
 * timers and the cancel token lead to onFinished, which closes the call and picks the outcome. An
 * early stop goes through abort, which notes the reason and leaves the rest to the reply's
 * finished signal. Destroying the fetcher ends its running calls through ~MediaCall instead.
 */
#include "core/widgets/images/media_fetcher.h"

#include "core/network/api_error.h"
#include "core/utils/image_load_error.h"
#include "foundation/async/completer.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <memory>

using namespace Qt::StringLiterals;

using Kind = MirtMediaFetchError::Kind;

// An exception_ptr cannot be inspected directly, so the error is rethrown and caught by type. Null
// has to be turned away first, because rethrowing a null pointer is undefined behaviour.
std::optional<int> mirtHttpStatusOf(std::exception_ptr error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const MirtMediaFetchError& e) {
        return e.statusCode();
    } catch (const MirtImageLoadError& e) {
        return e.statusCode();
    } catch (const ApiError& e) {
        return e.statusCode();
    } catch (...) {
        return std::nullopt;
    }
}

// An error without a status gives an empty optional, which compares unequal to 410, so a time-out
// does not count as expired.
bool mirtIsExpiredError(std::exception_ptr error) { return mirtHttpStatusOf(error) == 410; }

namespace {

bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http"_s || scheme == u"https"_s) && !url.host().isEmpty();
}

// One fetch on the wire. Deletes itself once it has completed; completes as cancelled when its
// fetcher goes first.
class MediaCall final : public QObject {
public:
    MediaCall(QNetworkAccessManager& network, MirtClock& clock,
              const MirtMediaFetchSettings& settings, const QUrl& url, QString savePath,
              const CancelToken& cancel, Completer<MirtMediaResponse> done, QObject* parent)
        : QObject(parent), _clock(clock), _receiveTimeoutMs(settings.receiveTimeoutMs),
          _maxBytes(settings.maxBytes), _savePath(std::move(savePath)), _done(std::move(done)) {
        QNetworkRequest request(url);
        // Under this policy Qt waits at each redirect until redirectAllowed is emitted, which
        // gives the handler below its chance to refuse the target.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::UserVerifiedRedirectPolicy);
        request.setMaximumRedirectsAllowed(settings.maxRedirects);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        _reply = network.get(request);
        connect(_reply, &QNetworkReply::redirected, this, [this](const QUrl& to) {
            if (!isWebAddress(to)) return abort(Kind::badAddress, u"redirect to a non-web address"_s);
            Q_EMIT _reply->redirectAllowed();
        });
        connect(_reply, &QNetworkReply::requestSent, this, [this] { heardFromServer(); });
        connect(_reply, &QNetworkReply::metaDataChanged, this, [this] {
            heardFromServer();
            onMetaData();
        });
        connect(_reply, &QNetworkReply::readyRead, this, [this] {
            heardFromServer();
            onReadyRead();
        });
        connect(_reply, &QNetworkReply::finished, this, &MediaCall::onFinished);
        _cancelSub = cancel.onCancel([this](const QString& why) { abort(Kind::cancelled, why); });
        if (settings.deadlineMs > 0) {
            _deadline = clock.timer(settings.deadlineMs, [this, ms = settings.deadlineMs] {
                abort(Kind::timedOut, u"not done within "_s + QString::number(ms) + u" ms"_s);
            });
        }
        if (settings.connectTimeoutMs > 0) {
            _connect = clock.timer(settings.connectTimeoutMs, [this, ms = settings.connectTimeoutMs] {
                abort(Kind::timedOut, u"not connected within "_s + QString::number(ms) + u" ms"_s);
            });
        }
    }

    ~MediaCall() override {
        // Already set after a normal end, when nothing is left to do. Otherwise the call is being
        // destroyed in mid-transfer: the reply is disconnected before it is aborted, because abort
        // emits finished at once and would run onFinished on an object being torn down.
        if (_finished) return;
        _finished = true;
        if (_reply) {
            _reply->disconnect(this);
            _reply->abort();
        }
        discardFile();
        _done.completeError(std::make_exception_ptr(
            MirtMediaFetchError(Kind::cancelled, u"the media fetcher was closed"_s)));
    }

private:
    int status() const { return _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }
    static bool isSuccess(int status) { return status >= 200 && status <= 299; }

    // Each sign of life from the server starts the receive time-out again: a slow transfer that
    // keeps moving is not cut off, a silent one is.
    void heardFromServer() {
        // The first sign of life ends the connect time-out even when no receive time-out is set.
        // With a receive time-out of 30000 ms, data every 20 seconds keeps the transfer going, yet
        // _deadline can still end it.
        _connect.cancel();
        if (_finished || _receiveTimeoutMs <= 0) return;
        _receive = _clock.timer(_receiveTimeoutMs, [this, ms = _receiveTimeoutMs] {
            abort(Kind::timedOut, u"nothing received for "_s + QString::number(ms) + u" ms"_s);
        });
    }

    void onMetaData() {
        // The headers of a redirect or an error page stop here, so a 302 or 404 neither opens nor
        // truncates the file at _savePath.
        if (_finished || !isSuccess(status())) return;
        const auto length = _reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > _maxBytes) {
            return abort(Kind::tooLarge, u"the answer is larger than the cap"_s);
        }
        // The signal can come more than once. Without the test of _file, a second one would open
        // with Truncate again and wipe what was already written.
        if (!_savePath.isEmpty() && !_file) {
            _file = std::make_unique<QFile>(_savePath);
            if (!_file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                abort(Kind::io, u"cannot write the file"_s);
            }
        }
    }

    void onReadyRead() {
        if (_finished || !_reply || !_reply->isOpen()) return;
        const QByteArray chunk = _reply->readAll();
        // Error pages are read and dropped; only a success counts against the cap.
        if (!isSuccess(status())) return;
        // Counted here as well because an answer may come without a Content-Length. The cap itself
        // is allowed: with _maxBytes 10, chunks of 6 and 4 pass, while 6 and 5 make 11 and abort.
        _received += chunk.size();
        if (_received > _maxBytes) return abort(Kind::tooLarge, u"the answer is larger than the cap"_s);
        if (_file && _file->isOpen()) {
            if (_file->write(chunk) != chunk.size()) abort(Kind::io, u"cannot write the file"_s);
        } else {
            _buffer += chunk;
        }
    }

    // The first reason wins, so a later time-out cannot replace a cancel. It is stored before the
    // reply is aborted because onFinished runs inside that call and reads it; callers should do
    // nothing more with the transfer afterwards.
    void abort(Kind kind, const QString& why) {
        if (_finished || _abortKind) return;
        _abortKind = kind;
        _abortReason = why;
        if (_reply) _reply->abort();  // finishes the reply at once
    }

    void discardFile() {
        if (!_file) return;
        _file->close();
        QFile::remove(_savePath);
    }

    void onFinished() {
        if (_finished) return;
        // Takes in what is still unread. This must come before _finished is set, since onReadyRead
        // returns at once after that. If the tail passes the cap, abort records tooLarge and the
        // choice below reports it.
        onReadyRead();
        _finished = true;
        _deadline.cancel();
        _connect.cancel();
        _receive.cancel();
        _cancelSub = {};
        _reply->disconnect(this);
        _reply->deleteLater();
        std::exception_ptr error;
        const int code = status();
        // The order decides which cause is reported. Our own abort comes first, because the reply
        // then carries a cancellation error too. The status comes before the reply's error,
        // because Qt also reports a 404 as an error and its code would be lost.
        if (_abortKind) {
            error = std::make_exception_ptr(MirtMediaFetchError(*_abortKind, _abortReason));
        } else if (code >= 300 && code <= 399) {
            // A redirect Qt would not follow: to another scheme, or one too many.
            error = std::make_exception_ptr(MirtMediaFetchError(
                Kind::badAddress, u"redirect not followed (HTTP "_s + QString::number(code) + u")"_s));
        } else if (code > 0 && !isSuccess(code)) {
            error = std::make_exception_ptr(MirtMediaFetchError(
                Kind::httpStatus, u"HTTP "_s + QString::number(code), code));
        } else if (_reply->error() != QNetworkReply::NoError) {
            error = std::make_exception_ptr(MirtMediaFetchError(Kind::network, _reply->errorString()));
        }
        MirtMediaResponse response;
        if (error) {
            discardFile();
        } else {
            if (_file) _file->close();
            response.bytes = std::move(_buffer);
            response.contentType = _reply->header(QNetworkRequest::ContentTypeHeader).toString();
            response.finalUrl = _reply->url();
        }
        // The completion below is posted to the application, not to this object: Qt drops a queued
        // call whose receiver is destroyed first, and the waiter would then hang.
        deleteLater();
        // On a later turn: the waiter may drop the fetcher, and with it the network and the
        // reply, which are still on this stack (inside the reply's finished signal or a timer).
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done = _done, error, response = std::move(response)]() mutable {
                if (error) {
                    done.completeError(error);
                } else {
                    done.complete(std::move(response));
                }
            },
            Qt::QueuedConnection);
    }

    MirtClock& _clock;
    qint64 _receiveTimeoutMs;
    qint64 _maxBytes;
    QString _savePath;
    Completer<MirtMediaResponse> _done;
    QPointer<QNetworkReply> _reply;
    std::unique_ptr<QFile> _file;
    QByteArray _buffer;
    qint64 _received = 0;
    MirtTimer _deadline;
    MirtTimer _connect;
    MirtTimer _receive;
    Subscription _cancelSub;
    std::optional<Kind> _abortKind;
    QString _abortReason;
    // Whichever of onFinished and the destructor sets this first is the one that completes _done,
    // so the waiter gets a single outcome.
    bool _finished = false;
};

}  // namespace

MirtMediaFetcher::MirtMediaFetcher(MirtClock& clock, MirtMediaFetchSettings settings,
                                   QObject* parent)
    : QObject(parent), _clock(clock), _settings(settings),
      _network(new QNetworkAccessManager(this)) {
    // Redirects are judged per hop by the call (web addresses only).
    _network->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

MirtMediaFetcher::~MirtMediaFetcher() {
    // The calls first: each completes its waiter as cancelled while the network is still here.
    const auto children = this->children();
    // This has to run ahead of QObject's own cleanup, which deletes children in order of creation
    // and would take _network first. The loop walks a copy, since deleting a child changes
    // children(). MediaCall has no Q_OBJECT, hence the dynamic_cast.
    for (auto* child : children) {
        if (auto* call = dynamic_cast<MediaCall*>(child)) delete call;
    }
}

QCoro::Task<MirtMediaResponse> MirtMediaFetcher::get(QUrl url, CancelToken cancel) {
    return fetch(std::move(url), QString(), std::move(cancel));
}

QCoro::Task<MirtMediaResponse> MirtMediaFetcher::download(QUrl url, QString savePath,
                                                          CancelToken cancel) {
    return fetch(std::move(url), std::move(savePath), std::move(cancel));
}

// The parameters are taken by value because the coroutine outlives the caller's statement. A
// refusal is thrown to the awaiting caller before any request is made.
QCoro::Task<MirtMediaResponse> MirtMediaFetcher::fetch(QUrl url, QString savePath,
                                                       CancelToken cancel) {
    if (!isWebAddress(url)) {
        throw MirtMediaFetchError(Kind::badAddress, u"not an http(s) address"_s);
    }
    if (cancel.isCancelled()) throw MirtMediaFetchError(Kind::cancelled, cancel.reason());
    Completer<MirtMediaResponse> done;
    // Owned by the fetcher as its child until it deletes itself on finishing. It receives a copy
    // of done, and completing that copy wakes the wait below.
    new MediaCall(*_network, _clock, _settings, url, std::move(savePath), cancel, done, this);
    // Nothing of this object is touched after the wait: the fetcher may be gone by then.
    co_return co_await done;
}
