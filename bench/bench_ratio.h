#pragma once

// What the benchmarks that print a ratio share: a console reporter that keeps each run's mean
// time, a wait for a task on the Qt event loop, and the p50/p99 lines beside a bare baseline.

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

// Keeps each run's mean time so that ratios can be printed after the table.
class BenchRatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.iterations > 0) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    // The mean time of the first run whose name starts with prefix; 0 when none ran.
    double time(const char* prefix) const {
        for (const auto& [name, value] : times) {
            if (name.rfind(prefix, 0) == 0) return value;
        }
        return 0.0;
    }
    std::map<std::string, double> times;
};

// Runs the event loop until task ends; its value, or its error rethrown.
template <class T>
T benchWait(QCoro::Task<T> task) {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
    std::exception_ptr error;
    auto runner = [](QCoro::Task<T> t, decltype(out)* o, std::exception_ptr* e) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                o->emplace(true);
            } else {
                o->emplace(co_await std::move(t));
            }
        } catch (...) {
            *e = std::current_exception();
        }
    };
    auto running = runner(std::move(task), &out, &error);
    while (!out && !error) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*out);
}

// The sample at fraction p of the sorted samples (nearest rank); 0 when there are none.
inline double benchPercentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto index = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[index];
}

// One line per sample set: its p50 and p99 in unit and, but for the bare set itself, both as
// multiples of the bare set's (bareName, named bareLabel in the text).
inline void benchPrintPercentiles(const std::map<std::string, std::vector<double>>& sets,
                                  const char* bareName, const char* unit, const char* bareLabel) {
    const auto bare = sets.find(bareName);
    for (const auto& [name, samples] : sets) {
        const double p50 = benchPercentile(samples, 0.50);
        const double p99 = benchPercentile(samples, 0.99);
        std::printf("%-52s p50 %8.2f %s  p99 %8.2f %s", name.c_str(), p50, unit, p99, unit);
        if (bare != sets.end() && &samples != &bare->second) {
            std::printf("  (%.2fx / %.2fx of the %s)", p50 / benchPercentile(bare->second, 0.50),
                        p99 / benchPercentile(bare->second, 0.99), bareLabel);
        }
        std::printf("\n");
    }
}
