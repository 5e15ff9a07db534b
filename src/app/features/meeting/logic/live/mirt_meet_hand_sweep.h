#pragma once

// The queue of raised-hand banners the meeting page plays one after another, and the rules
// around it: who raised a hand since the last snapshot, the banner's text and where it lands.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <optional>

// The participants, in order, whose hand is up now and was down (present, null) in `previous`;
// none without a previous map, and none who joined since.
template <class P>
QList<P> mirtMeetRaisedHands(const QList<P>& participants,
                             const std::optional<QHash<QString, std::optional<qint64>>>& previous,
                             const std::function<QString(const P&)>& identityOf,
                             const std::function<std::optional<qint64>(const P&)>& handOf) {
    QList<P> out;
    if (!previous) return out;
    for (const P& p : participants) {
        if (!handOf(p)) continue;
        const auto it = previous->constFind(identityOf(p));
        if (it != previous->constEnd() && !it.value()) out.append(p);
    }
    return out;
}

// One participant's hand as the queue reads it.
struct MirtMeetHandRecord {
    std::optional<qint64> hand;  // raise time, ms since the epoch; none while down
    QString identity;
    bool isLocal = false;
    QString name;
};

struct MirtMeetHandSweepItem {
    int seq = 0;
    QString identity;
    QString name;
    bool isLocal = false;
    bool operator==(const MirtMeetHandSweepItem&) const = default;
};

class MirtMeetHandSweepQueue {
public:
    // Takes the hands now; with `active` false new raises are remembered but never played.
    void update(const QList<MirtMeetHandRecord>& hands, bool active);
    std::optional<MirtMeetHandSweepItem> current() const;
    QSet<QString> pending() const;
    // 1 + 0.5 per queued item after the first, at most 3; 1 when empty.
    double speed() const;
    void finish(int seq);
    void clear() { _queue.clear(); }
    const QList<MirtMeetHandSweepItem>& items() const { return _queue; }

private:
    QList<MirtMeetHandSweepItem> _queue;
    std::optional<QHash<QString, std::optional<qint64>>> _previous;
    QHash<QString, qint64> _lastSeen;
    int _seq = 0;
};

// "你舉手了" for me, else the name and " 舉手了".
QString mirtMeetHandSweepText(bool isLocal, const QString& name);

struct MirtMeetHandLanding {
    double dx = 0;
    double dy = 0;
    double scale = 1;
    bool operator==(const MirtMeetHandLanding&) const = default;
};
// From the banner's top-left corner onto the badge; scale 1 for a banner without height.
MirtMeetHandLanding mirtMeetHandLanding(QPointF offset, QRectF target, double sourceHeight);
