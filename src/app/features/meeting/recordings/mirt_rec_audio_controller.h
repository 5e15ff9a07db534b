#pragma once

#include "features/meeting/logic/live/mirt_meet_state.h"
#include "foundation/async/cancel_token.h"
#include "foundation/async/subscription.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MirtMeetingApi;

// Playback of one local audio file. Failures of the calls are thrown.
class MirtRecPlayer {
public:
    virtual ~MirtRecPlayer() = default;
    virtual QCoro::Task<void> setFile(QString path) = 0;
    virtual QCoro::Task<void> play() = 0;
    virtual QCoro::Task<void> pause() = 0;
    // Stops and releases the loaded audio.
    virtual QCoro::Task<void> stop() = 0;
    virtual QCoro::Task<void> seek(std::chrono::milliseconds position) = 0;
    virtual void dispose() = 0;
    virtual Stream<std::chrono::milliseconds> position() const = 0;
    virtual Stream<std::chrono::milliseconds> duration() const = 0;
    virtual Stream<bool> playing() const = 0;
    // One event each time the audio has played to its end.
    virtual Stream<bool> completed() const = 0;
};

struct MirtRecAudioState {
    std::optional<qint64> recordingId;
    bool downloading = false;
    bool ready = false;
    bool playing = false;
    std::chrono::milliseconds position{0};
    std::chrono::milliseconds duration{0};
    std::optional<MirtMeetNotice> notice;

    bool operator==(const MirtRecAudioState&) const = default;
};

// Downloads a recording's audio into the audio folder (one download per recording at a time,
// starting at the newest position asked for) and plays it. A generation counter drops older
// downloads and deletes their files; player events count only while the audio is loaded.
class MirtRecAudioController final : public StateNotifier<MirtRecAudioState>,
                                     public std::enable_shared_from_this<MirtRecAudioController> {
public:
    struct Deps {
        QString code;
        std::function<std::shared_ptr<MirtMeetingApi>()> api;  // read at each download
        std::function<std::unique_ptr<MirtRecPlayer>()> makePlayer;
        std::function<QCoro::Task<QString>()> audioDir;
        std::function<void(qint64 recordingId)> markAudioGone;  // on the recordings of the code
    };

    explicit MirtRecAudioController(Deps deps);
    ~MirtRecAudioController() override;

    // Completes once playing has begun, the download has failed, or there was nothing to do.
    QCoro::Task<void> playAt(qint64 recordingId, double seconds);
    QCoro::Task<void> toggle();
    QCoro::Task<void> seek(std::chrono::milliseconds position);
    QCoro::Task<void> close();

    // Whole milliseconds, halves away from zero; zero for anything not finite or not above 0.
    static std::chrono::milliseconds startOf(double seconds);

private:
    std::shared_ptr<MirtRecPlayer> ensurePlayer();
    void dropFile();
    void onDispose() override;

    Deps _deps;
    CancelToken _cancel;
    // Shared so that a call waiting on it keeps it while the page goes.
    std::shared_ptr<MirtRecPlayer> _player;
    std::vector<Subscription> _subs;
    quint64 _generation = 0;
    MirtMeetNoticeCounter _notices;
    std::chrono::milliseconds _pendingStart{0};
    std::optional<QString> _file;
};

// Per meeting code, disposed with the page: the player goes and the file in use is deleted.
extern const ProviderFamily<QString, NotifierProvider<MirtRecAudioController>> mirtRecAudioControllerProvider;
extern const Provider<std::function<std::unique_ptr<MirtRecPlayer>()>> mirtRecPlayerFactoryProvider;
// "mirt-rec" in the private temporary folder, made when missing.
extern const Provider<std::function<QCoro::Task<QString>()>> mirtRecAudioDirProvider;
