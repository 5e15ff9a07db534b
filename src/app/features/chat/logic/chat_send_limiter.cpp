/*
 * Limits the posting rate with sliding windows: _history holds the recent stamps under each rule's
 * key, and a post has to wait while a rule's window is full. waitFor adds no stamp; record does
 * the counting, so a caller needs both, in that order. The token from record lets cancelAll undo
 * that one post.
 */
#include "features/chat/logic/chat_send_limiter.h"

#include "foundation/clock/mirt_clock.h"

using namespace Qt::StringLiterals;

namespace {
constexpr qint64 kMarginMs = 300;
constexpr qint64 kKeepMs = 60'000 + kMarginMs;  // the longest window with its margin
constexpr qint64 kClockBackMs = 1'000;
}  // namespace

QList<ChatSendLimiter::Rule> ChatSendLimiter::rulesFor(qint64 roomId) {
    const QString room = u"r:"_s + QString::number(roomId);
    // The first two keys carry the room id, so rooms do not fill each other's short windows; the
    // last key is shared by all rooms.
    return {{room + u":1s"_s, 1'000, 5}, {room + u":10s"_s, 10'000, 20}, {u"u:60s"_s, 60'000, 60}};
}

qint64 ChatSendLimiter::now() {
    const qint64 reading = _clock.nowMs();
    if (_lastMs && reading < *_lastMs - kClockBackMs) {
        // The clock was set back: the stamps no longer say how long ago anything was.
        _history.clear();
        _lastMs = reading;
    } else if (!_lastMs || reading > *_lastMs) {
        // Only a higher reading moves _lastMs, so small backward steps add up against the highest
        // one.
        _lastMs = reading;
    }
    return reading;
}

QList<ChatSendLimiter::Stamp> ChatSendLimiter::recent(const Rule& rule, qint64 nowMs) const {
    QList<Stamp> out;
    const auto it = _history.constFind(rule.key);
    if (it == _history.cend()) return out;
    const qint64 after = nowMs - (rule.windowMs + kMarginMs);
    for (const Stamp& stamp : *it) {
        if (stamp.atMs > after) out.append(stamp);
    }
    return out;
}

std::chrono::milliseconds ChatSendLimiter::waitFor(qint64 roomId) {
    const qint64 nowMs = now();
    qint64 wait = 0;
    for (const Rule& rule : rulesFor(roomId)) {
        const QList<Stamp> stamps = recent(rule, nowMs);
        if (stamps.size() < rule.limit) continue;
        // The oldest stamp that still counts toward the limit must leave the window.
        const Stamp& oldest = stamps[stamps.size() - rule.limit];
        // With limit 5, five stamps, the first at 10,000, and now 10,400, the 1 s rule gives
        // 10,000 + 1,000 + 300 - 10,400 = 900 ms. The longest wait among the rules wins.
        wait = std::max(wait, oldest.atMs + rule.windowMs + kMarginMs - nowMs);
    }
    return std::chrono::milliseconds(wait);
}

ChatPaceToken ChatSendLimiter::record(qint64 roomId) {
    const qint64 nowMs = now();
    const qint64 stale = nowMs - kKeepMs;
    // Without this, rooms no longer posted to would stay in the map.
    _history.removeIf([stale](const auto& entry) {
        const QList<Stamp>& stamps = entry.value();
        return std::all_of(stamps.cbegin(), stamps.cend(), [stale](const Stamp& s) { return s.atMs <= stale; });
    });
    ChatPaceToken token;
    for (const Rule& rule : rulesFor(roomId)) {
        const Stamp stamp{_nextId++, nowMs};
        token._stamps[rule.key] = stamp.id;
        QList<Stamp> kept = recent(rule, nowMs);
        kept.append(stamp);
        _history.insert(rule.key, std::move(kept));
    }
    return token;
}

void ChatSendLimiter::cancelAll(ChatPaceToken& token) {
    for (const auto& [key, id] : token._stamps) {
        const auto it = _history.find(key);
        if (it == _history.end()) continue;
        // Matching by id spares other posts stamped in the same millisecond.
        it->removeIf([id = id](const Stamp& s) { return s.id == id; });
    }
    token._stamps.clear();
}
