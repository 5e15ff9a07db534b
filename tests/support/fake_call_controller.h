/*
 * Overrides the controller's operations so that views can be tested without a call. The
 * asynchronous ones go through op, which logs an entry and hands any hold and failure found for
 * that name to answer. A test fills holds and failures beforehand, pushes states with publish and
 * checks log afterwards. The plain void operations only log, so they can be neither held nor made
 * to fail.
 */
#pragma once

// A scripted call controller for the call views: it publishes whatever state a test sets, logs
// each operation the views call and answers with a scripted failure or a held completion.

#include "features/call/controller/mirt_call_controller.h"
#include "features/call/controller/mirt_call_controller_providers.h"
#include "foundation/async/completer.h"

#include <QtCore/QStringList>

#include <exception>
#include <functional>
#include <map>
#include <memory>

class FakeCallController final : public MirtCallController {
public:
    FakeCallController() : MirtCallController(deps()) {}

    using MirtCallController::start;

    // The override of mirtCallControllerProvider that hands out this controller.
    static ProviderOverride overrideIn(std::shared_ptr<FakeCallController>* out) {
        // The pointer is filled when the provider is built, so a test can use it only after the
        // container has first read the provider. It must stay valid that long, and a rebuild
        // replaces it with a new controller.
        return mirtCallControllerProvider.overrideWith([out](Ref) -> std::shared_ptr<MirtCallController> {
            auto fake = std::make_shared<FakeCallController>();
            *out = fake;
            return fake;
        });
    }

    void publish(MirtCallState state) { setState(std::move(state)); }
    int count(const QString& entry) const { return static_cast<int>(log.count(entry)); }

    QStringList log;
    // Operation name ("join", "toggleSpeaker", …) → the failure it answers with.
    std::map<QString, std::exception_ptr> failures;
    // Operation name → a completion it waits for before answering.
    std::map<QString, Completer<void>> holds;
    // Runs inside refreshAudioOutputs (the list read again).
    std::function<void()> onRefreshOutputs;
    // What startingRoomId reports; a test sets it by hand, as start does not touch it.
    std::optional<qint64> starting;

    std::optional<qint64> startingRoomId() const override { return starting; }
    // No separate name is given, so the key in failures and holds is the whole entry:
    // "refreshActive 7" for room 7, not "refreshActive".
    QCoro::Task<void> refreshActive(qint64 roomId) override { return op(QStringLiteral("refreshActive ") + QString::number(roomId)); }
    QCoro::Task<void> decline(qint64 callId) override { return op(QStringLiteral("decline ") + QString::number(callId), QStringLiteral("decline")); }
    QCoro::Task<void> leave() override { return op(QStringLiteral("leave")); }
    QCoro::Task<void> start(qint64 roomId, MirtCallKind kind) override {
        // The log carries the arguments and the key does not: a video call in room 7 logs "start 7
        // video" and looks up "start".
        return op(QStringLiteral("start %1 %2").arg(roomId).arg(kind == MirtCallKind::video ? QStringLiteral("video") : QStringLiteral("voice")), QStringLiteral("start"));
    }
    // The third argument is neither used nor logged. Joining call 5 with audio only logs "join 5
    // audio", otherwise "join 5".
    QCoro::Task<void> join(qint64 callId, bool audioOnly = false, bool = false) override {
        return op(QStringLiteral("join %1%2").arg(callId).arg(audioOnly ? QStringLiteral(" audio") : QString()), QStringLiteral("join"));
    }
    QCoro::Task<void> confirmSwitch() override { return op(QStringLiteral("confirmSwitch")); }
    void cancelSwitch() override { log.append(QStringLiteral("cancelSwitch")); }
    QCoro::Task<void> rejoinLost() override { return op(QStringLiteral("rejoinLost")); }
    void dismissLost() override { log.append(QStringLiteral("dismissLost")); }
    QCoro::Task<void> toggleMic() override { return op(QStringLiteral("toggleMic")); }
    QCoro::Task<void> toggleCam() override { return op(QStringLiteral("toggleCam")); }
    QCoro::Task<void> flipCamera() override { return op(QStringLiteral("flipCamera")); }
    QCoro::Task<void> toggleSpeaker() override { return op(QStringLiteral("toggleSpeaker")); }
    QCoro::Task<void> selectAudioOutput(MirtAudioOutput output) override {
        return op(QStringLiteral("selectAudioOutput ") + output.id, QStringLiteral("selectAudioOutput"));
    }
    QCoro::Task<void> refreshAudioOutputs() override {
        // The hook runs before the entry is logged and before any hold or failure applies, so a
        // state it publishes is in place even when the operation then fails.
        if (onRefreshOutputs) onRefreshOutputs();
        return op(QStringLiteral("refreshAudioOutputs"));
    }
    void minimize() override { log.append(QStringLiteral("minimize")); }
    void expand() override { log.append(QStringLiteral("expand")); }

private:
    // Only the platform is filled in, with the one that does nothing; the other dependencies keep
    // their defaults.
    static Deps deps() {
        Deps d;
        d.platform = std::make_shared<MirtCallPlatformNoop>();
        return d;
    }
    // Not a coroutine itself: the entry is logged during the call, and the maps are read at that
    // moment. Changing failures while an operation is held does not alter its answer.
    QCoro::Task<void> op(QString entry, QString name = {}) {
        if (name.isEmpty()) name = entry;
        log.append(entry);
        // Each lookup is guarded by count, because at throws on a missing key.
        return answer(holds.count(name) ? std::optional<Completer<void>>(holds.at(name)) : std::nullopt,
                      failures.count(name) ? failures.at(name) : nullptr);
    }
    // Static and given its arguments by value, so a held operation keeps no reference to the
    // controller or its maps.
    static QCoro::Task<void> answer(std::optional<Completer<void>> hold, std::exception_ptr failure) {
        // The hold comes first: with both scripted, the operation stays pending until released and
        // fails after that.
        if (hold) {
            auto waiting = hold->future();
            co_await std::move(waiting);
        }
        if (failure) std::rethrow_exception(failure);
    }
};
