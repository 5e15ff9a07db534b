/*
 * Turns successive snapshots of raised hands into a queue of banners. update compares the new
 * snapshot with the previous one, drops banners whose hand is no longer up and appends the new
 * raises. The caller plays current and then passes its seq to finish, which brings up the next.
 * clear empties only the queue, so what was already seen stays remembered.
 */
#include "features/meeting/logic/live/mirt_meet_hand_sweep.h"

#include <algorithm>

using namespace Qt::StringLiterals;

void MirtMeetHandSweepQueue::update(const QList<MirtMeetHandRecord>& hands, bool active) {
    const auto raised = mirtMeetRaisedHands<MirtMeetHandRecord>(
        hands, _previous, [](const MirtMeetHandRecord& h) { return h.identity; },
        [](const MirtMeetHandRecord& h) { return h.hand; });
    // One raise carries one time stamp: a time already seen is never played twice.
    QList<MirtMeetHandRecord> fresh;
    // Must run before _lastSeen is updated below, or each raise would look already seen. If a hand
    // with time 1000 vanishes and returns with 1000, it is skipped; 1500 counts as a new raise.
    for (const auto& h : raised) {
        const auto seen = _lastSeen.constFind(h.identity);
        if (seen == _lastSeen.constEnd() || seen.value() != *h.hand) fresh.append(h);
    }
    QHash<QString, std::optional<qint64>> now;
    for (const auto& h : hands) now.insert(h.identity, h.hand);
    _previous = now;
    for (const auto& h : hands) {
        if (h.hand) _lastSeen.insert(h.identity, *h.hand);
    }
    // Someone who lowered the hand or left loses the banner, even the one at the front.
    _queue.removeIf([&now](const MirtMeetHandSweepItem& item) {
        const auto it = now.constFind(item.identity);
        return it == now.constEnd() || !it.value();
    });
    // Comes after the bookkeeping, so hands raised while inactive aren't announced once active
    // turns true.
    if (!active) return;
    const QSet<QString> queued = pending();
    for (const auto& h : fresh) {
        if (queued.contains(h.identity)) continue;
        _queue.append({++_seq, h.identity, h.name, h.isLocal});
    }
}

std::optional<MirtMeetHandSweepItem> MirtMeetHandSweepQueue::current() const {
    if (_queue.isEmpty()) return std::nullopt;
    return _queue.first();
}

QSet<QString> MirtMeetHandSweepQueue::pending() const {
    QSet<QString> out;
    for (const auto& item : _queue) out.insert(item.identity);
    return out;
}

double MirtMeetHandSweepQueue::speed() const {
    if (_queue.isEmpty()) return 1.0;
    // Three queued banners give 1 + 0.5 * 2 = 2; from five on it stays at 3.
    return std::min(3.0, 1.0 + 0.5 * double(_queue.size() - 1));
}

void MirtMeetHandSweepQueue::finish(int seq) {
    // Matches by seq, not by position: update may have removed the item already, and the next
    // banner must not be dropped in its place.
    _queue.removeIf([seq](const MirtMeetHandSweepItem& item) { return item.seq == seq; });
}

QString mirtMeetHandSweepText(bool isLocal, const QString& name) {
    return isLocal ? u"你舉手了"_s : name + u" 舉手了"_s;
}

MirtMeetHandLanding mirtMeetHandLanding(QPointF offset, QRectF target, double sourceHeight) {
    // A target 20 high and a source 40 high give scale 0.5.
    return {target.left() - offset.x(), target.top() - offset.y(),
            sourceHeight > 0 ? target.height() / sourceHeight : 1.0};
}
