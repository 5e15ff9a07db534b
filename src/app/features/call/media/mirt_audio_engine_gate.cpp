/*
 * Tracks which media object keeps the engine's audio off and switches it on again when that object
 * lets go. hold() records the holder and switches off; release() clears the holder and runs the
 * shared switch-on step. If that step fails, a flag is left for recover() to act on later.
 */
#include "features/call/media/mirt_audio_engine_gate.h"

#include <QtCore/QtGlobal>

#include <exception>

namespace {

// Stands in for a missing switch, because calling an empty std::function would throw.
QCoro::Task<void> gateNoSwitch(bool, bool) { co_return; }

// Compares ownership, not addresses: two pointers match when neither orders before the other. An
// expired or null holder matches nothing.
bool gateSameHolder(const std::weak_ptr<const void>& a, const MirtAudioEngineGate::Holder& b) {
    return b && !a.expired() && !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

MirtAudioEngineGate::MirtAudioEngineGate(bool applePlatform, EngineSwitch engineSwitch)
    : _apple(applePlatform), _switch(engineSwitch ? std::move(engineSwitch) : EngineSwitch(gateNoSwitch)) {}

std::shared_ptr<MirtAudioEngineGate> MirtAudioEngineGate::create(bool applePlatform, EngineSwitch engineSwitch) {
    // The constructor is private, which std::make_shared cannot reach, hence the plain new.
    return std::shared_ptr<MirtAudioEngineGate>(new MirtAudioEngineGate(applePlatform, std::move(engineSwitch)));
}

std::shared_ptr<MirtAudioEngineGate> MirtAudioEngineGate::instance() {
#ifdef Q_OS_DARWIN
    constexpr bool apple = true;
#else
    constexpr bool apple = false;
#endif
    // No engine here has a switch of that kind; the gate stays inert.
    static const auto gate = create(apple, {});
    return gate;
}

bool MirtAudioEngineGate::isHeldBy(const Holder& media) const { return gateSameHolder(_holder, media); }

QCoro::Task<void> MirtAudioEngineGate::hold(Holder media) {
    if (!_apple) co_return;
    // Keeps the gate alive while the coroutine is suspended, even if its last outside owner lets
    // go.
    auto self = shared_from_this();
    _holder = media;
    // A catch block cannot contain co_await, so the failure is stored and handled after it.
    std::exception_ptr failure;
    try {
        auto off = _switch(false, false);
        co_await off;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // Another object may have taken the gate during the wait; its hold must not be undone.
    if (gateSameHolder(_holder, media)) {
        _holder.reset();
        try {
            auto step = releaseStep();
            co_await step;
        } catch (const std::exception&) {
            // The hold's own failure is the one to report.
        }
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> MirtAudioEngineGate::release(Holder media) {
    if (!gateSameHolder(_holder, media)) co_return;
    auto self = shared_from_this();
    _holder.reset();
    auto step = releaseStep();
    co_await step;
}

QCoro::Task<void> MirtAudioEngineGate::recover() {
    if (!_apple || hasHolder() || !_recovery) co_return;
    auto self = shared_from_this();
    auto step = releaseStep();
    co_await step;
}

QCoro::Task<void> MirtAudioEngineGate::releaseStep() {
    auto self = shared_from_this();
    bool failed = false;
    try {
        auto on = _switch(true, true);
        co_await on;
    } catch (const std::exception&) {
        failed = true;
    }
    if (!failed) {
        _recovery = false;
        co_return;
    }
    _recovery = true;
    // A holder that arrived during the failed attempt wants the audio off, so playout stays
    // untouched.
    if (hasHolder()) co_return;
    // Playout at least, so the far end is still heard; the next connect retries the rest.
    auto playoutOnly = _switch(false, true);
    co_await playoutOnly;
}
