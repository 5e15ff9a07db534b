#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>
#include <variant>

// Reconnect after the delay (0: at once).
struct MirtReconnectAfter {
    qint64 delayMs = 0;
    QString toString() const;
    bool operator==(const MirtReconnectAfter&) const = default;
};
// Stop and re-check the account's access.
struct MirtReconnectStop {
    bool operator==(const MirtReconnectStop&) const = default;
};
// Wait until the app window is visible again.
struct MirtReconnectWhenVisible {
    bool operator==(const MirtReconnectWhenVisible&) const = default;
};
using MirtReconnectDecision =
    std::variant<MirtReconnectAfter, MirtReconnectStop, MirtReconnectWhenVisible>;

// A uniform random number in [0, 1).
using MirtRandom = std::function<double()>;

// What the realtime socket does after a close, and its delays. Pure functions.
class MirtReconnectPolicy {
public:
    MirtReconnectPolicy() = delete;

    // 1, 2, 4, 8, 16, then 30 s for attempts 0 to 5 and beyond, times 0.7 to 1.3.
    static qint64 backoff(int attempt, const MirtRandom& random);
    // 30 to 48 s: another connection of the same user took over.
    static qint64 replacedDelay(const MirtRandom& random);
    static MirtReconnectDecision decide(std::optional<int> closeCode, int attempt,
                                        int consecutive4401, const MirtRandom& random,
                                        bool visible);
};
