#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QHash>

// Counts a room's notifications that come less than 20 seconds apart; a time before the last
// one counts as within.
class MirtToastCounter {
public:
    static constexpr qint64 windowMs = 20'000;

    // The room's count including this notification.
    int add(qint64 roomId, const QDateTime& at);
    void reset(qint64 roomId);

private:
    QHash<qint64, int> _counts;
    QHash<qint64, QDateTime> _last;
};
