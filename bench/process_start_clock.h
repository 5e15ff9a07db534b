#pragma once

// The clock of the process-level start benchmarks: milliseconds since the driver started the
// process (its steady clock reading handed down in VELKIN_BENCH_START_NS; the steady clock is
// the same for every process of the machine), or since the first call without it.

#include <QtCore/QByteArray>

#include <chrono>
#include <cstdio>

inline double msSinceProcessStart() {
    using Clock = std::chrono::steady_clock;
    static const qint64 origin = [] {
        bool ok = false;
        const qint64 handed = qgetenv("VELKIN_BENCH_START_NS").toLongLong(&ok);
        return ok ? handed
                  : qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
    }();
    const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    return double(now - origin) / 1e6;
}

// One "phase <name> <ms>" line for the driver.
inline void printPhase(const char* name) {
    std::printf("phase %s %.3f\n", name, msSinceProcessStart());
}
