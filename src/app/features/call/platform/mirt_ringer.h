#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <functional>
#include <memory>

class MirtAudioPlayer;

// Where the tones come from: a player per id and the folder their files are written to.
struct MirtToneDeps {
    std::function<std::unique_ptr<MirtAudioPlayer>(const QString& playerId)> makePlayer;
    // Must be callable off the UI thread; empty means no folder can be had.
    std::function<QString()> folder;

    // The kit's Qt player and the user's private temporary folder: the tone files' fixed names
    // in the shared temporary directory would let another user plant a file or link there.
    static MirtToneDeps standard();
};

// The looping incoming ringtone ("mirt_ringtone.wav"). One per owner: the call platform's and
// the buzz platform's each have their own player id. Never fails outward.
class MirtRinger {
public:
    explicit MirtRinger(QString playerId, MirtToneDeps deps = MirtToneDeps::standard());
    ~MirtRinger();
    MirtRinger(const MirtRinger&) = delete;
    MirtRinger& operator=(const MirtRinger&) = delete;

    const QString& playerId() const;
    QCoro::Task<void> start();
    // Frees the player; the next start() makes a new one.
    QCoro::Task<void> stop();

    struct State;

private:
    std::shared_ptr<State> _s;
};

// The looping ringback the caller hears while the own call is unanswered
// ("mirt_ringback.wav"). A release raises the generation, so that work begun before it drops
// its results; a start during a release waits for it. Never fails outward.
class MirtRingback {
public:
    explicit MirtRingback(QString playerId, MirtToneDeps deps = MirtToneDeps::standard());
    ~MirtRingback();
    MirtRingback(const MirtRingback&) = delete;
    MirtRingback& operator=(const MirtRingback&) = delete;

    const QString& playerId() const;
    QCoro::Task<void> start();
    // Stops the tone and frees its player; completes when the player is gone.
    QCoro::Task<void> release();
    QCoro::Task<void> mute() { return release(); }

    struct State;

private:
    std::shared_ptr<State> _s;
};
