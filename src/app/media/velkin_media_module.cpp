// Qt Multimedia's side of the audio adapters and the QR camera, loaded at first use (see
// core/media/mirt_media_module.h).
#include "core/media/mirt_media_module.h"
#include "core/media/room/media_room.h"
#include "media/gst_file_playback.h"
#include "media/room/gst_media_room.h"
#include "media/room/gst_ui_post.h"
#include "media/room/gst_video_view.h"

#include <gst/gst.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtMultimedia/QAudioDevice>
#include <QtMultimedia/QAudioInput>
#include <QtMultimedia/QAudioOutput>
#include <QtMultimedia/QCamera>
#include <QtMultimedia/QMediaCaptureSession>
#include <QtMultimedia/QMediaDevices>
#include <QtMultimedia/QMediaFormat>
#include <QtMultimedia/QMediaPlayer>
#include <QtMultimedia/QMediaRecorder>
#include <QtMultimedia/QVideoFrame>
#include <QtMultimedia/QVideoSink>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Declared early because createPlayback calls it above its definition.
bool gstReady();

// Plays one audio source at a time. Two things are added to the player: a seek made too early is
// held until the source has loaded, and a finished source is unloaded unless setKeepLoaded asks
// otherwise.
class Playback final : public MirtMediaPlayback {
public:
    Playback() {
        // The player is the output's parent and deletes it. It is also the context of the
        // connections below, so they end with it.
        _player.setAudioOutput(new QAudioOutput(&_player));
        QObject::connect(&_player, &QMediaPlayer::positionChanged, &_player, [this](qint64 ms) {
            if (onPosition) onPosition(ms);
        });
        QObject::connect(&_player, &QMediaPlayer::durationChanged, &_player, [this](qint64 ms) {
            if (onDuration) onDuration(ms);
        });
        QObject::connect(&_player, &QMediaPlayer::mediaStatusChanged, &_player,
                         [this](QMediaPlayer::MediaStatus s) {
                             if ((s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::BufferedMedia) &&
                                 _pendingSeekMs >= 0) {
                                 // The stored seek is cleared before the position is set, so a
                                 // status signal raised by that call cannot apply it again. For
                                 // example, seek(5000) while loading stores 5000, and the first
                                 // loaded or buffered status jumps there and leaves -1.
                                 _player.setPosition(std::exchange(_pendingSeekMs, -1));
                             }
                             // This only queues the unloading, so the owner hears about the end
                             // first and can still start something else.
                             if (s == QMediaPlayer::EndOfMedia && !_keepLoaded) releaseLater();
                             if (!onStatus) return;
                             if (s == QMediaPlayer::EndOfMedia) onStatus(Status::ended, {});
                             if (s == QMediaPlayer::InvalidMedia) onStatus(Status::invalid, {});
                             // Buffered media may also be paused or stopped, so playing is
                             // reported only when the player really is in that state.
                             if (s == QMediaPlayer::BufferedMedia &&
                                 _player.playbackState() == QMediaPlayer::PlayingState) {
                                 onStatus(Status::playing, {});
                             }
                         });
        QObject::connect(&_player, &QMediaPlayer::errorOccurred, &_player,
                         [this](QMediaPlayer::Error, const QString& text) {
                             if (onStatus) onStatus(Status::failed, text);
                         });
    }
    bool isAvailable() const { return _player.isAvailable(); }

    void setSource(const QUrl& source) override {
        // A seek still waiting was meant for the previous source.
        _pendingSeekMs = -1;
        _player.setSource(source);
    }
    void play() override { _player.play(); }
    void pause() override { _player.pause(); }
    void stop() override { _player.stop(); }
    qint64 durationMs() const override { return _player.duration(); }
    void seek(qint64 ms) override {
        const auto status = _player.mediaStatus();
        // A seek before the source has loaded would be lost.
        if (status == QMediaPlayer::NoMedia || status == QMediaPlayer::LoadingMedia) {
            // A later seek replaces the waiting one. Negative positions become 0, which also keeps
            // them apart from the -1 that means none.
            _pendingSeekMs = std::max<qint64>(0, ms);
        } else {
            _player.setPosition(std::max<qint64>(0, ms));
        }
    }
    void setLoop(bool loop) override { _player.setLoops(loop ? QMediaPlayer::Infinite : QMediaPlayer::Once); }
    void setVolume(double volume) override {
        if (auto* output = _player.audioOutput()) output->setVolume(static_cast<float>(volume));
    }
    void setKeepLoaded(bool keep) override { _keepLoaded = keep; }

private:
    // Not inside the status signal; and not when a new source came meanwhile.
    void releaseLater() {
        // Remembered so that the queued call can tell whether the source has changed.
        const QUrl ended = _player.source();
        QMetaObject::invokeMethod(
            &_player,
            [this, ended] {
                // Everything is checked again, since the owner may have acted on the ended status:
                // a new source, a replay or a late setKeepLoaded(true) each stop the unloading.
                // With the player as context, the call is dropped if the player is gone by then.
                if (!_keepLoaded && _player.source() == ended &&
                    _player.mediaStatus() == QMediaPlayer::EndOfMedia) {
                    _player.setSource(QUrl());
                }
            },
            Qt::QueuedConnection);
    }

    QMediaPlayer _player;
    bool _keepLoaded = false;
    // -1 when no seek is waiting.
    qint64 _pendingSeekMs = -1;
};

// Records the default microphone into a file. The session joins the input to the recorder, and the
// owner follows progress through onStateChanged and isStopped.
class Capture final : public MirtMediaCapture {
public:
    Capture() {
        _session.setAudioInput(&_input);
        _session.setRecorder(&_recorder);
        QObject::connect(&_recorder, &QMediaRecorder::recorderStateChanged, &_recorder, [this] {
            if (onStateChanged) onStateChanged();
        });
    }
    ~Capture() override {
        // Ends a running recording while the session and the input still exist.
        if (_recorder.recorderState() != QMediaRecorder::StoppedState) _recorder.stop();
    }

    // The format and the rates must be set before record() starts. The result covers only what is
    // known when that call returns: the recorder is in its recording state and has no error.
    bool record(const QString& path, const Settings& settings) override {
        // The container and the codec are chosen together: AAC in an MPEG-4 audio file, or Wave in
        // a Wave file.
        QMediaFormat format(settings.aac ? QMediaFormat::Mpeg4Audio : QMediaFormat::Wave);
        format.setAudioCodec(settings.aac ? QMediaFormat::AudioCodec::AAC : QMediaFormat::AudioCodec::Wave);
        _recorder.setMediaFormat(format);
        _recorder.setAudioBitRate(settings.bitRate);
        _recorder.setAudioSampleRate(settings.sampleRate);
        _recorder.setAudioChannelCount(settings.channels);
        _recorder.setOutputLocation(QUrl::fromLocalFile(path));
        _recorder.record();
        return _recorder.recorderState() == QMediaRecorder::RecordingState &&
            _recorder.error() == QMediaRecorder::NoError;
    }
    void stop() override { _recorder.stop(); }
    bool isStopped() const override { return _recorder.recorderState() == QMediaRecorder::StoppedState; }
    // Asks the recorder for the real location, which can differ from the requested path, for
    // example by an added file extension. Empty when there is no local file.
    QString writtenPath() const override {
        return _recorder.actualLocation().isLocalFile() ? _recorder.actualLocation().toLocalFile() : QString();
    }

private:
    // Members in this order: the session goes first, then what it holds.
    QAudioInput _input;
    QMediaRecorder _recorder;
    QMediaCaptureSession _session;
};

// The camera's picture, cropped to cover the view; made only with a camera, since the media back
// end builds its pipeline here.
class CameraView final : public QWidget {
public:
    CameraView(const QCameraDevice& device, std::function<void(const QImage&)> onFrame,
               std::function<void()> onFailure, QWidget* parent)
        : QWidget(parent), _onFrame(std::move(onFrame)), _onFailure(std::move(onFailure)) {
        _session = new QMediaCaptureSession(this);
        _camera = new QCamera(device, this);
        _sink = new QVideoSink(this);
        _session->setCamera(_camera);
        _session->setVideoSink(_sink);
        connect(_camera, &QCamera::errorOccurred, this, [this] {
            if (_failed) return;
            // Set before the camera stops, so that errors or frames arriving because of it are
            // ignored and the owner hears of one failure only.
            _failed = true;
            _camera->stop();
            if (_onFailure) _onFailure();
        });
        connect(_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            if (_failed) return;
            QImage image = frame.toImage();
            // A frame that cannot be converted is skipped, and the last good picture stays on
            // screen.
            if (image.isNull()) return;
            _frame = image;
            update();
            if (_onFrame) _onFrame(image);
        });
        // Started last, when the session and both handlers are in place, so that an early error or
        // frame is not missed.
        _camera->start();
    }
    // Nothing reaches the callbacks while the camera and the sink are being deleted.
    ~CameraView() override {
        _camera->disconnect(this);
        _sink->disconnect(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (_frame.isNull()) return;
        // Scales until both sides cover the view, then centres, so the overflow falls outside. A
        // 1280x720 frame in a 400x400 view becomes 711x400 at x = -155, cutting both sides evenly.
        const QSize covered = _frame.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(QPoint((width() - covered.width()) / 2, (height() - covered.height()) / 2),
                           covered);
        p.drawImage(target, _frame);
    }

private:
    std::function<void(const QImage&)> _onFrame;
    std::function<void()> _onFailure;
    QMediaCaptureSession* _session = nullptr;
    QCamera* _camera = nullptr;
    QVideoSink* _sink = nullptr;
    QImage _frame;
    bool _failed = false;
};

// A network video through the player and a sink of our own, painted letterboxed: no widget
// module of Qt Multimedia is needed.
class NetworkVideo final : public MirtMediaVideoView {
public:
    NetworkVideo(QWidget* parent, const QUrl& url) : MirtMediaVideoView(parent) {
        // Tells Qt not to clear the background first. paintEvent must therefore fill the whole
        // widget, which its black rectangle does.
        setAttribute(Qt::WA_OpaquePaintEvent);
        _player = new QMediaPlayer(this);
        _sink = new QVideoSink(this);
        _player->setVideoSink(_sink);
        // Without an output device the video still plays, only without sound.
        if (!QMediaDevices::audioOutputs().isEmpty()) _player->setAudioOutput(new QAudioOutput(_player));
        connect(_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            QImage image = frame.toImage();
            if (image.isNull()) return;
            // Compared before the new image replaces the old one. videoSize() answers from _frame,
            // so the owner must be told when its size changes; the first frame counts as a change
            // from an empty size.
            const bool resized = image.size() != _frame.size();
            _frame = std::move(image);
            update();
            if (resized) changed();
        });
        connect(_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
            // Both statuses mean ready, and a source may pass through both; report() lets only the
            // first one through.
            if (s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::BufferedMedia) report(Status::ready, {});
            if (s == QMediaPlayer::EndOfMedia) report(Status::ended, {});
            if (s == QMediaPlayer::InvalidMedia) report(Status::failed, _player->errorString());
        });
        connect(_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) {
            report(Status::failed, text);
        });
        connect(_player, &QMediaPlayer::positionChanged, this, [this] { changed(); });
        connect(_player, &QMediaPlayer::durationChanged, this, [this] { changed(); });
        connect(_player, &QMediaPlayer::playbackStateChanged, this, [this] { changed(); });
        // On the next turn: the owner sets its callbacks first.
        QMetaObject::invokeMethod(this, [this, url] { _player->setSource(url); }, Qt::QueuedConnection);
    }
    // No callback runs while the player and the sink go.
    ~NetworkVideo() override {
        // Cleared before stop(), which can itself change the player's state and emit signals.
        onStatus = nullptr;
        onChanged = nullptr;
        _player->disconnect(this);
        _sink->disconnect(this);
        _player->stop();
    }

    void play() override { _player->play(); }
    void pause() override { _player->pause(); }
    void seek(qint64 ms) override { _player->setPosition(ms); }
    bool isAvailable() const { return _player->isAvailable(); }
    bool isPlaying() const override { return _player->playbackState() == QMediaPlayer::PlayingState; }
    qint64 positionMs() const override { return _player->position(); }
    qint64 durationMs() const override { return _player->duration(); }
    // Empty until the first frame has arrived.
    QSize videoSize() const override { return _frame.size(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (_frame.isNull()) return;
        // Fits the whole frame inside the widget and centres it, leaving black bars. A 1280x720
        // frame in a 400x400 widget becomes 400x225 at y = 87.
        const QSize fitted = _frame.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, _frame);
    }

private:
    // Filters what reaches onStatus. After a failure nothing more is reported, and ready is
    // reported once; ended may repeat, for instance after each replay.
    void report(Status status, const QString& error) {
        // One failure is enough: the back end may send several for one cause.
        if (_failed) return;
        if (status == Status::failed) _failed = true;
        if (status == Status::ready && _ready) return;
        if (status == Status::ready) _ready = true;
        if (onStatus) onStatus(status, error);
    }
    void changed() {
        if (onChanged) onChanged();
    }

    QMediaPlayer* _player = nullptr;
    QVideoSink* _sink = nullptr;
    QImage _frame;
    bool _ready = false;
    bool _failed = false;
};

bool hasAudioOutput() { return !QMediaDevices::audioOutputs().isEmpty(); }
bool hasAudioInput() { return !QMediaDevices::audioInputs().isEmpty(); }

// Asks about encoding, not decoding: a system may play AAC and still be unable to record it.
bool encodesAac() {
    QMediaFormat format(QMediaFormat::Mpeg4Audio);
    return format.supportedAudioCodecs(QMediaFormat::Encode).contains(QMediaFormat::AudioCodec::AAC);
}

// Without an output device (or without the back end's elements) making the player can fail
// inside the back end.
MirtMediaPlayback* createPlayback() {
    // With this variable set to 1, a silent GStreamer playback is used, and no audio device is
    // needed.
    if (qEnvironmentVariableIntValue("VELKIN_MEDIA_TEST_SOURCES") == 1) {
        return gstReady() ? gstCreateSilentPlayback() : nullptr;
    }
    if (!hasAudioOutput()) return nullptr;
    auto playback = std::make_unique<Playback>();
    // A player without a working back end is deleted on return and the caller gets null. Otherwise
    // release() hands it to the caller, who must delete it.
    return playback->isAvailable() ? playback.release() : nullptr;
}

// Null without an input device; otherwise the caller owns the result.
MirtMediaCapture* createCapture() { return hasAudioInput() ? new Capture : nullptr; }

QWidget* createCameraView(QWidget* parent, std::function<void(const QImage&)> onFrame,
                          std::function<void()> onFailure) {
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    // Without a camera no view is made, and neither callback is ever called.
    if (device.isNull()) return nullptr;
    return new CameraView(device, std::move(onFrame), std::move(onFailure), parent);
}

// The local static runs the initialisation at the first call, once even if several threads arrive
// together, and keeps the answer. A failed start is therefore not tried again in this process.
bool gstReady() {
    static const bool ready = [] {
        GError* error = nullptr;
        const bool ok = gst_init_check(nullptr, nullptr, &error);
        // GStreamer allocates the error when it fails, and the caller has to free it.
        if (error) g_error_free(error);
        return ok;
    }();
    return ready;
}

// Null when GStreamer cannot start. Test sources passed by the caller win; the environment
// variable applies only when none were given.
MediaRoom* createRoom(const MediaRoomOptions& options, const MirtMediaTestSources* testSources) {
    if (!gstReady()) return nullptr;
    MirtMediaTestSources fromEnvironment;
    if (!testSources && qEnvironmentVariableIntValue("VELKIN_MEDIA_TEST_SOURCES") == 1) testSources = &fromEnvironment;
    return new GstMediaRoom(options, testSources);
}

MediaVideoView* createVideoView(QWidget* parent) { return new GstVideoView(parent); }

void waitForMediaWorker() { gstWaitForWorker(); }

MirtMediaVideoView* createNetworkVideo(QWidget* parent, const QUrl& url) {
    // The view queues its source for the next turn of the event loop, so one found unavailable is
    // deleted here before it loads anything. Deleting it also takes it out of its parent.
    auto video = std::make_unique<NetworkVideo>(parent, url);
    return video->isAvailable() ? video.release() : nullptr;
}

// The functions are matched to the table's members by position, so their order must follow the
// declaration of MirtMediaModule. Two members of the same function type could be swapped without a
// compile error, as hasAudioOutput and hasAudioInput show.
const MirtMediaModule kModule{&hasAudioOutput, &hasAudioInput,    &encodesAac,      &createPlayback,
                              &createCapture,  &createCameraView, &createRoom,      &createVideoView,
                              &waitForMediaWorker, &createNetworkVideo};

}  // namespace

// C linkage keeps the exported name plain, so that it can be looked up by name in the loaded
// library. The table is static: the caller must not free it, and it is valid only while the
// library stays loaded.
extern "C" Q_DECL_EXPORT const MirtMediaModule* velkin_media_module() { return &kModule; }
