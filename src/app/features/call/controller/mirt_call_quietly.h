#pragma once

#include "foundation/async/spawn.h"

#include <QCoro/QCoroTask>

#include <exception>

// A request or platform call whose failure matters to no one (a background leave, hiding a
// screen, a tone): awaited or started with its failure dropped.
template <class T>
QCoro::Task<void> mirtCallQuietly(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception&) {
    }
}
template <class T>
void mirtCallSpawnQuietly(QCoro::Task<T> task) {
    mirtSpawn(mirtCallQuietly(std::move(task)), QStringLiteral("call"));
}
