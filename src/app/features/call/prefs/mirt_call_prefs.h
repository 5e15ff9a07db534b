#pragma once

// The call preferences the session, the call platform and the buzz rules share; each
// operation reads the store afresh.

#include <QCoro/QCoroTask>
#include <QtCore/QJsonObject>

#include <chrono>
#include <memory>
#include <optional>

class PreferencesStore;

using MirtCallTime = std::chrono::sys_time<std::chrono::microseconds>;

// "mirt_call_heartbeat": the time in whole milliseconds (floored) or, with none, removed.
// Failures are ignored.
QCoro::Task<void> mirtWriteCallHeartbeat(std::shared_ptr<PreferencesStore> store,
                                         std::optional<MirtCallTime> time);

// Whether the app itself ended this call on the system call screen: true when
// "mirt_callkit_app_ended" holds its id, which is then taken out (every copy). Runs after every
// earlier call of it in this process; any failure answers false.
QCoro::Task<bool> mirtCallkitConsumeAppEnded(std::shared_ptr<PreferencesStore> store, qint64 callId);

// "mirt_muted_rooms" when it holds a JSON object; none when absent, empty, another JSON value
// or not JSON.
std::optional<QJsonObject> mirtReadMutedRooms(const PreferencesStore& store);

// Removes "mirt_muted_rooms", then "mirt_buzz_muted_rooms"; a failure ends it quietly.
QCoro::Task<void> mirtClearMutedRooms(std::shared_ptr<PreferencesStore> store);
