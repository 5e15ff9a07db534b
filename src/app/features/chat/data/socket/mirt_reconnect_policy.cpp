/*
 * Turns a close code and the caller's counters into a decision, and works out the randomised
 * delays. Nothing is remembered between calls, so the caller must advance the counters itself.
 */
#include "features/chat/data/socket/mirt_reconnect_policy.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

QString MirtReconnectAfter::toString() const {
    return u"MirtReconnectAfter("_s + QString::number(delayMs) + u" ms)"_s;
}

qint64 MirtReconnectPolicy::backoff(int attempt, const MirtRandom& random) {
    // A negative attempt counts as 0, and the upper bound keeps the shift small: at 5 it gives 32,
    // which the next line cuts to 30.
    const int n = std::clamp(attempt, 0, 5);
    const qint64 baseSeconds = std::min<qint64>(qint64(1) << n, 30);
    const double factor = 0.7 + 0.6 * random();
    // Attempt 2 with a random value of 0.5 gives 4 * 1000 * 1.0 = 4000 ms.
    return std::llround(static_cast<double>(baseSeconds) * 1000.0 * factor);
}

qint64 MirtReconnectPolicy::replacedDelay(const MirtRandom& random) {
    return std::llround(30000.0 * (1.0 + 0.6 * random()));
}

MirtReconnectDecision MirtReconnectPolicy::decide(std::optional<int> closeCode, int attempt,
                                                  int consecutive4401, const MirtRandom& random,
                                                  bool visible) {
    // A close without a code becomes 0 and takes the default backoff.
    switch (closeCode.value_or(0)) {
    case 4401:  // the ticket or session went stale: one quick retry, then back off
        if (consecutive4401 <= 1) return MirtReconnectAfter{0};
        return MirtReconnectAfter{backoff(attempt, random)};
    case 4403:
        return MirtReconnectStop{};
    case 4408:  // the server asked for a fresh connection
        return MirtReconnectAfter{0};
    case 4409:  // replaced by another connection of the same user
        if (visible) return MirtReconnectAfter{replacedDelay(random)};
        return MirtReconnectWhenVisible{};
    default:
        return MirtReconnectAfter{backoff(attempt, random)};
    }
}
