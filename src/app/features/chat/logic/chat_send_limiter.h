#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <map>
#include <optional>

class MirtClock;

// The stamps one post added, one per pacing rule; lets exactly those be taken back.
class ChatPaceToken {
public:
    bool isEmpty() const { return _stamps.empty(); }

private:
    friend class ChatSendLimiter;
    std::map<QString, quint64> _stamps;  // rule key -> stamp id
};

// Paces the outbox's posts: at most 5 per second and 20 per 10 seconds to one room, and 60 per
// minute in all, each window widened by 300 ms. Owned by one user's send queue, on the UI thread.
// A wall clock set back by more than a second forgets every stamp.
class ChatSendLimiter {
public:
    explicit ChatSendLimiter(MirtClock& clock) : _clock(clock) {}

    // How long to wait before the next post to the room may go; zero when it may go now.
    std::chrono::milliseconds waitFor(qint64 roomId);
    // Counts one post to the room now.
    ChatPaceToken record(qint64 roomId);
    // Takes back the stamps of one recorded post and empties the token.
    void cancelAll(ChatPaceToken& token);
    // Forgets every stamp.
    void clear() { _history.clear(); }

private:
    struct Rule {
        QString key;
        qint64 windowMs;
        qsizetype limit;
    };
    struct Stamp {
        quint64 id;
        qint64 atMs;
    };

    static QList<Rule> rulesFor(qint64 roomId);
    qint64 now();
    QList<Stamp> recent(const Rule& rule, qint64 nowMs) const;

    MirtClock& _clock;
    QHash<QString, QList<Stamp>> _history;
    std::optional<qint64> _lastMs;
    quint64 _nextId = 1;
};
