#pragma once

#include "foundation/clock/mirt_clock.h"

#include <QtCore/QString>

#include <functional>
#include <optional>

// The query of a search field: its trimmed text (none when blank), settled a wait after the
// last edit or at once on the search key. changed runs only when the settled query differs.
class MirtSettledQuery {
public:
    MirtSettledQuery(MirtClock& clock, qint64 waitMs, std::function<void()> changed);
    ~MirtSettledQuery();
    MirtSettledQuery(const MirtSettledQuery&) = delete;
    MirtSettledQuery& operator=(const MirtSettledQuery&) = delete;

    // An edit: waits again from now.
    void edited(const QString& text);
    // The search key: no wait.
    void settleNow(const QString& text);
    const std::optional<QString>& query() const { return _query; }

    static std::optional<QString> of(const QString& text);

private:
    void settle(const QString& text);

    MirtClockHandle _clock;
    qint64 _waitMs;
    std::function<void()> _changed;
    std::optional<QString> _query;
    MirtTimer _wait;  // cancelled with this object, so it never fires after it
};
