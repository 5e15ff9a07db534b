#pragma once

#include <QtCore/QCache>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtGui/QPixmap>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class MirtImageLoader;
class MirtMediaFetcher;

// The pictures of avatars for the whole process, by absolute address: each address is fetched
// once however many avatars and painted tiles show it, decoded pictures are kept (bounded, least
// recently used first out), and an address whose server answered with a failure is never
// fetched again. Fetching and decoding are MirtMediaFetcher's and MirtImageLoader's (no session
// token, http(s) only, a size cap, decoding off the UI thread); this keeps the squares, their
// circles per size and the failures. A connection that failed is not remembered here, so that a later avatar tries
// again once the network is back; who asked keeps that failure for itself (`failed`).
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
    // Whether the address's server answered with a failure (not fetched again).
    bool hasFailed(const QString& address) const { return _failedSet.contains(address); }
    // Fetches the picture unless it is at hand, on its way or its server answered with a failure.
    // Never waits.
    void request(const QString& address);
    bool isLoading(const QString& address) const { return _inFlight.contains(address); }

    ~MirtAvatarImages() override;

Q_SIGNALS:
    void arrived(const QString& address);
    // A fetch ended without a picture: a failure status, bytes that are not an image, or no
    // connection.
    void failed(const QString& address);

private:
    MirtAvatarImages();
    static QCoro::Task<void> fetch(QPointer<MirtAvatarImages> self, QString address);
    void rememberFailure(const QString& address);

    struct Entry {
        QPixmap picture;
        QHash<qint64, QPixmap> circles;  // by pixel side
    };
    QCache<QString, Entry> _pictures;  // cost in KiB
    QSet<QString> _inFlight;
    QSet<QString> _failedSet;
    QStringList _failedOrder;
    // The loader goes first: its waiting loads end as cancelled before the fetcher aborts.
    std::unique_ptr<MirtMediaFetcher> _fetcher;
    std::unique_ptr<MirtImageLoader> _loader;
};
