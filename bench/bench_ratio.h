#pragma once

// What the benchmarks that print a ratio share: a console reporter that keeps each run's mean
// time, and a wait for a task on the Qt event loop.

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>

#include <benchmark/benchmark.h>

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <type_traits>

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
