#pragma once

#include "foundation/state/providers.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDate>
#include <QtCore/QStringList>
#include <QtCore/QTime>
#include <QtCore/QUrl>
#include <QtGui/QImage>

#include <memory>
#include <optional>

class QWidget;

// Addresses found in content (messages, cards, reports) open only with these schemes.
bool mirtIsContentUrl(const QUrl& url);

class MirtUrlOpener {
public:
    virtual ~MirtUrlOpener() = default;
    // Hands the address to the system's handler; whether it was opened.
    virtual QCoro::Task<bool> open(QUrl url) = 0;
    // open() for addresses from content: anything but http, https and mailto answers false.
    QCoro::Task<bool> openContent(QUrl url);
};

struct MirtFilePickOptions {
    QString title;
    QStringList nameFilters;  // "圖片 (*.png *.jpg)"; all files when empty
    QString directory;
    QString acceptLabel;  // the confirm button's text; the platform's own when empty
};

class MirtFilePicker {
public:
    virtual ~MirtFilePicker() = default;
    // Local paths of the picked files; empty when cancelled.
    virtual QCoro::Task<QStringList> pickFiles(QWidget* parent, MirtFilePickOptions options,
                                               bool multiple) = 0;
    virtual QCoro::Task<std::optional<QString>> pickFolder(QWidget* parent,
                                                           MirtFilePickOptions options) = 0;
    virtual QCoro::Task<std::optional<QString>> pickSaveFile(QWidget* parent,
                                                             MirtFilePickOptions options,
                                                             QString suggestedName) = 0;
};

class MirtClipboard {
public:
    virtual ~MirtClipboard() = default;
    virtual QString text() const = 0;
    virtual void setText(const QString& text) = 0;
    // A null image when the clipboard holds none.
    virtual QImage image() const = 0;
    virtual void setImage(const QImage& image) = 0;
};

enum class MirtPlayerState { stopped, loading, playing, paused, completed, failed };

// Plays one source at a time. Without an output device play() ends in failed, never throws.
class MirtAudioPlayer {
public:
    virtual ~MirtAudioPlayer() = default;
    virtual void play(QUrl source) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    virtual Stream<MirtPlayerState> states() const = 0;  // current state on listen, then changes
    virtual Stream<qint64> positions() const = 0;  // milliseconds
    virtual qint64 durationMs() const = 0;
    // Kept for later sources too: play the source again from the start when it ends.
    virtual void setLoop(bool loop) = 0;
    // 0 … 1, kept for later sources too.
    virtual void setVolume(double volume) = 0;
    // Moves within the current source; before it has loaded, where it starts.
    virtual void seek(qint64 ms) { (void)ms; }
    // The source's length in milliseconds as the back end learns it.
    virtual Stream<qint64> durations() const { return {}; }
    // Kept for later sources too: at its end the source stays loaded, so that resume() (from
    // completed) and seek() play it again. Otherwise it is released there.
    virtual void setKeepLoaded(bool keep) { (void)keep; }
};

// The Qt player the kit hands out (the media module loads on its first play()).
std::unique_ptr<MirtAudioPlayer> mirtQtAudioPlayer();

struct MirtRecordingSettings {
    bool aac = true;  // AAC-LC in an MPEG-4 file; else PCM in WAV
    int bitRate = 64000;
    int sampleRate = 44100;
    int channels = 1;
};

// One recording at a time into a file the caller names. Without an input device start() answers
// false.
class MirtAudioRecorder {
public:
    virtual ~MirtAudioRecorder() = default;
    // Whether recording may start (an input device exists; with request the platform may ask).
    virtual QCoro::Task<bool> hasPermission(bool request) = 0;
    virtual bool supportsAac() const = 0;
    virtual QCoro::Task<bool> start(QString path, MirtRecordingSettings settings) = 0;
    // The recorded file, or nothing when nothing was recorded.
    virtual QCoro::Task<std::optional<QString>> stop() = 0;
    // Stops and deletes the file.
    virtual QCoro::Task<void> cancel() = 0;
};

// Whether the app is in front (its window active), and its changes.
class MirtAppForeground {
public:
    virtual ~MirtAppForeground() = default;
    virtual bool isForeground() const = 0;
    virtual Stream<bool> changes() const = 0;  // current value on listen, then changes
};

// The app's life-cycle state: resumed (a window active), inactive (shown, not active), hidden
// (minimised or no window shown), paused (suspended by the system).
enum class MirtAppLifecycleState { resumed, inactive, hidden, paused };

// The life-cycle state, none until the first report, and its changes.
class MirtAppLifecycle {
public:
    virtual ~MirtAppLifecycle() = default;
    virtual std::optional<MirtAppLifecycleState> state() const = 0;
    // Current value on listen, then changes.
    virtual Stream<std::optional<MirtAppLifecycleState>> changes() const = 0;
};

class MirtDateTimePicker {
public:
    virtual ~MirtDateTimePicker() = default;
    virtual QCoro::Task<std::optional<QDate>> pickDate(QWidget* parent, QDate initial, QDate first,
                                                       QDate last) = 0;
    virtual QCoro::Task<std::optional<QTime>> pickTime(QWidget* parent, QTime initial) = 0;
};

// The platform services views use, replaced as a whole in tests by the twins in
// tests/support/fake_platform_adapters.h. A new recorder per recording comes from makeRecorder.
struct MirtPlatformAdapters {
    std::shared_ptr<MirtUrlOpener> urlOpener;
    std::shared_ptr<MirtFilePicker> filePicker;
    std::shared_ptr<MirtClipboard> clipboard;
    std::shared_ptr<MirtAppForeground> foreground;
    std::shared_ptr<MirtAppLifecycle> lifecycle;
    std::shared_ptr<MirtDateTimePicker> dateTimePicker;
    std::function<std::unique_ptr<MirtAudioPlayer>()> makePlayer;
    std::function<std::unique_ptr<MirtAudioRecorder>()> makeRecorder;

    // The real Qt services.
    static std::shared_ptr<MirtPlatformAdapters> qt();
};

extern const Provider<std::shared_ptr<MirtPlatformAdapters>> mirtPlatformAdaptersProvider;
