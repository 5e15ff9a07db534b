#pragma once

#include "foundation/async/cancel_token.h"
#include "foundation/errors/mirt_error.h"

#include <QCoro/QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QUrl>

#include <exception>
#include <optional>

class MirtClock;
class QNetworkAccessManager;

struct MirtMediaFetchSettings {
    qint64 maxBytes = 64LL * 1024 * 1024;  // a larger answer is cut off and fails
    qint64 deadlineMs = 60'000;            // the whole fetch, redirects included; 0: none
    qint64 connectTimeoutMs = 0;           // until the request is on the wire; 0: none
    qint64 receiveTimeoutMs = 0;           // the longest silence after that; 0: none
    int maxRedirects = 5;
};

struct MirtMediaResponse {
    QByteArray bytes;  // empty for a download to a file
    QString contentType;
    QUrl finalUrl;
};

// A media fetch failed. statusCode is the HTTP status of an answer outside 200..299.
class MirtMediaFetchError : public MirtError {
public:
    enum class Kind { httpStatus, badAddress, tooLarge, timedOut, network, cancelled, io };
    MirtMediaFetchError(Kind kind, QString message, std::optional<int> statusCode = std::nullopt)
        : MirtError(std::move(message)), _kind(kind), _statusCode(statusCode) {}
    Kind kind() const { return _kind; }
    std::optional<int> statusCode() const { return _statusCode; }

private:
    Kind _kind;
    std::optional<int> _statusCode;
};

// The HTTP status an image, media or API failure carries; none for anything else.
std::optional<int> mirtHttpStatusOf(std::exception_ptr error);
// The file's signed address has expired (the file server answers 410 Gone).
bool mirtIsExpiredError(std::exception_ptr error);

// Fetches pictures, audio and files from their addresses with a client of its own: no session
// token and no cookies of the back end's client, http and https only (redirects too), a size
// cap, a deadline for the whole fetch and, for long transfers, a connect and a receive time-out
// in its place. Aborts what is running when destroyed.
class MirtMediaFetcher : public QObject {
    Q_OBJECT
public:
    explicit MirtMediaFetcher(MirtClock& clock, MirtMediaFetchSettings settings = {},
                              QObject* parent = nullptr);
    ~MirtMediaFetcher() override;

    const MirtMediaFetchSettings& settings() const { return _settings; }

    // Throws MirtMediaFetchError.
    QCoro::Task<MirtMediaResponse> get(QUrl url, CancelToken cancel = CancelToken());
    // Streams the answer into savePath; what was written is removed on failure.
    QCoro::Task<MirtMediaResponse> download(QUrl url, QString savePath,
                                            CancelToken cancel = CancelToken());

private:
    QCoro::Task<MirtMediaResponse> fetch(QUrl url, QString savePath, CancelToken cancel);

    MirtClock& _clock;
    MirtMediaFetchSettings _settings;
    QNetworkAccessManager* _network;
};
