/*
 * Settles search text into a query: an edit does it after a timer, the search key at once, and
 * both end in the same comparison.
 */
#include "core/widgets/fields/mirt_settled_query.h"

MirtSettledQuery::MirtSettledQuery(MirtClock& clock, qint64 waitMs, std::function<void()> changed)
    : _clock(clock.handle()), _waitMs(waitMs), _changed(std::move(changed)) {}

MirtSettledQuery::~MirtSettledQuery() { _wait.cancel(); }

std::optional<QString> MirtSettledQuery::of(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
}

void MirtSettledQuery::edited(const QString& text) {
    auto* clock = _clock.get();
    if (!clock) return;
    _wait = clock->timer(_waitMs, [this, text] { settle(text); });
}

void MirtSettledQuery::settleNow(const QString& text) {
    // A pending timer would later put back the text of an older edit.
    _wait.cancel();
    settle(text);
}

void MirtSettledQuery::settle(const QString& text) {
    auto query = of(text);
    if (query == _query) return;
    // Stored first, so the callback reads the new query.
    _query = std::move(query);
    if (_changed) _changed();
}
