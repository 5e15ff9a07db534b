#pragma once

#include <QtCore/QCache>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtGui/QPixmap>

#include <QCoro/QCoroTask>

#include "foundation/clock/mirt_clock.h"

#include <memory>
#include <optional>
#include <unordered_map>

class MirtImageLoader;
class MirtMediaFetcher;

// The pictures of avatars for the whole process, by absolute address: each address is fetched
// once however many avatars and painted tiles show it, decoded pictures are kept (bounded, least
// recently used first out), and an address whose server refused it (4xx) or sent what is not a
// picture is never fetched again. A server error (5xx) or a failed connection is tried again
// after a growing back-off on the clock, a few times, so that one hiccup does not hide a face
// for the whole run; `retryDue` tells who still shows the address to ask again. Fetching and
// decoding are MirtMediaFetcher's and MirtImageLoader's (no session token, http(s) only, a size
// cap, decoding off the UI thread); this keeps the squares, their circles per size and the
// failures.
// UI thread only. Made at first use, with the application as its parent: its going aborts the
// fetches in flight.
class MirtAvatarImages : public QObject {
    Q_OBJECT
public:
    static MirtAvatarImages& shared();

    // The address made absolute against the service's web address, when it is http(s); else empty.
    static QString addressOf(const std::optional<QString>& url);

    // The picture when it is at hand (never fetches).
    QPixmap picture(const QString& address);
    // The picture scaled to cover a circle of the diameter at the pixel ratio, cut to the circle
    // with a smooth edge; kept per size, since painted lists ask on every scroll step. Null while
    // the picture is not at hand.
    QPixmap circle(const QString& address, int diameter, qreal devicePixelRatio);
    // Whether the address failed for good (not fetched again in this run).
    bool hasFailed(const QString& address) const { return _failedSet.contains(address); }
    // Fetches the picture unless it is at hand, on its way, failed for good or waiting out a
    // back-off. Never waits.
    void request(const QString& address);
    bool isLoading(const QString& address) const { return _inFlight.contains(address); }
    // The clock the back-offs run on; the system clock when none is set or it has gone.
    void setClock(MirtClockHandle clock) { _clock = std::move(clock); }

    // Back-offs after the first, second and third passing failure; one more ends the tries.
    static constexpr qint64 kRetryDelaysMs[] = {30'000, 120'000, 480'000};

    ~MirtAvatarImages() override;

Q_SIGNALS:
    void arrived(const QString& address);
    // A fetch ended without a picture: a failure status, bytes that are not an image, or no
    // connection.
    void failed(const QString& address);
    // A back-off after a passing failure is over: the address may be asked for again.
    void retryDue(const QString& address);

private:
    MirtAvatarImages();
    static QCoro::Task<void> fetch(QPointer<MirtAvatarImages> self, QString address);
    void rememberFailure(const QString& address);
    void backOff(const QString& address);
    MirtClock& clock() const;

    struct Entry {
        QPixmap picture;
        QHash<qint64, QPixmap> circles;  // by pixel side
    };
    QCache<QString, Entry> _pictures;  // cost in KiB
    QSet<QString> _inFlight;
    QSet<QString> _failedSet;
    QStringList _failedOrder;
    struct Retry {
        int failures = 0;
        qint64 notBeforeMs = 0;
        MirtTimer timer;
    };
    std::unordered_map<QString, Retry> _retries;
    MirtClockHandle _clock;
    // The loader goes first: its waiting loads end as cancelled before the fetcher aborts.
    std::unique_ptr<MirtMediaFetcher> _fetcher;
    std::unique_ptr<MirtImageLoader> _loader;
};
