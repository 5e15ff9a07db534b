#pragma once

// Keeps the media engine's audio off while an own outgoing call is still unanswered (the
// platform's ringback is what the caller hears then), and switches it on again afterwards. Only
// Apple platforms have such a switch; elsewhere the gate does nothing.

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class MirtAudioEngineGate : public std::enable_shared_from_this<MirtAudioEngineGate> {
public:
    // Sets the engine's capture (input) and playout (output) availability; may fail.
    using EngineSwitch = std::function<QCoro::Task<void>(bool input, bool output)>;

    static std::shared_ptr<MirtAudioEngineGate> create(bool applePlatform, EngineSwitch engineSwitch);
    // One for the whole run: inert on this platform.
    static std::shared_ptr<MirtAudioEngineGate> instance();

    // A media object is named by a token it keeps for its life, never by its address, so that
    // a later object at the same address cannot release an older one's hold.
    using Holder = std::shared_ptr<const void>;

    // Becomes the holder and switches capture and playout off. When that fails, the engine is
    // switched on again (its failure ignored) before the failure propagates.
    QCoro::Task<void> hold(Holder media);
    // Only the holder releases: a late release by an older media object does nothing.
    QCoro::Task<void> release(Holder media);
    // Retries a switch-on that failed before, when nobody holds the gate.
    QCoro::Task<void> recover();

    bool isHeldBy(const Holder& media) const;
    bool needsRecovery() const { return _recovery; }

private:
    MirtAudioEngineGate(bool applePlatform, EngineSwitch engineSwitch);
    bool hasHolder() const { return !_holder.expired(); }
    QCoro::Task<void> releaseStep();

    bool _apple;
    EngineSwitch _switch;
    std::weak_ptr<const void> _holder;
    bool _recovery = false;
};
