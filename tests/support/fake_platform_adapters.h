#pragma once

#include "core/widgets/adapters/platform_adapters.h"

#include <QtCore/QList>

#include <deque>

// Test twins of the platform adapters: they answer what the test set and record what they were
// asked.
class FakeUrlOpener final : public MirtUrlOpener {
public:
    QCoro::Task<bool> open(QUrl url) override;
    QList<QUrl> opened;
    // Returned for every URL; the URL is recorded in opened even when this is false.
    bool answer = true;
};

class FakeFilePicker final : public MirtFilePicker {
public:
    QCoro::Task<QStringList> pickFiles(QWidget*, MirtFilePickOptions options, bool multiple) override;
    QCoro::Task<std::optional<QString>> pickFolder(QWidget*, MirtFilePickOptions options) override;
    QCoro::Task<std::optional<QString>> pickSaveFile(QWidget*, MirtFilePickOptions options,
                                                     QString suggestedName) override;
    QStringList files;  // answered by pickFiles (cut to one unless multiple)
    // Unset unless the test fills it, so by default the caller gets no folder.
    std::optional<QString> folder;
    std::optional<QString> saveFile;
    QList<MirtFilePickOptions> asked;
    // Filled only by pickSaveFile(), while asked collects the options of all three pickers.
    QStringList suggestedNames;
};

// Holds text and image separately: setting one does not clear the other.
class FakeClipboard final : public MirtClipboard {
public:
    QString text() const override { return textValue; }
    void setText(const QString& text) override { textValue = text; }
    QImage image() const override { return imageValue; }
    void setImage(const QImage& image) override { imageValue = image; }
    QString textValue;
    QImage imageValue;
};

// Starts in the foreground; set() updates both the current value and the stream.
class FakeAppForeground final : public MirtAppForeground {
public:
    bool isForeground() const override { return _state.value(); }
    Stream<bool> changes() const override { return _state.stream(); }
    void set(bool foreground) { _state.set(foreground); }

private:
    ValueStream<bool> _state{true};
};

// Starts with no known state, so code under test meets the null case unless the test sets one
// first.
class FakeAppLifecycle final : public MirtAppLifecycle {
public:
    std::optional<MirtAppLifecycleState> state() const override { return _state.value(); }
    Stream<std::optional<MirtAppLifecycleState>> changes() const override { return _state.stream(); }
    void set(std::optional<MirtAppLifecycleState> state) { _state.set(state); }

private:
    ValueStream<std::optional<MirtAppLifecycleState>> _state{std::nullopt};
};

// Returns the scripted value as it is, without checking it against the range asked for, so a test
// can answer with a date outside first and last.
class FakeDateTimePicker final : public MirtDateTimePicker {
public:
    QCoro::Task<std::optional<QDate>> pickDate(QWidget*, QDate initial, QDate first, QDate last) override;
    QCoro::Task<std::optional<QTime>> pickTime(QWidget*, QTime initial) override;
    std::optional<QDate> date;
    std::optional<QTime> time;
    QList<QDate> askedInitialDates;
    QList<std::pair<QDate, QDate>> askedDateRanges;  // first and last selectable
    QList<QTime> askedInitialTimes;
};

// Plays nothing and never advances by itself. A test moves playback along by setting position,
// duration and state, for example to stopped when a track should end.
class FakeAudioPlayer final : public MirtAudioPlayer {
public:
    void play(QUrl source) override;
    void pause() override;
    void resume() override;
    void stop() override;
    Stream<MirtPlayerState> states() const override { return state.stream(); }
    Stream<qint64> positions() const override { return position.stream(); }
    qint64 durationMs() const override { return duration; }
    void setLoop(bool on) override { loop = on; }
    void setVolume(double v) override { volume = v; }

    // Public so the test can force a state; play(), pause(), resume() and stop() write to it too.
    ValueStream<MirtPlayerState> state{MirtPlayerState::stopped};
    bool loop = false;
    double volume = 1.0;
    ValueStream<qint64> position{0};
    qint64 duration = 0;
    QList<QUrl> played;
};

// Tracks whether a recording is running without capturing sound. Code that reads the resulting
// file needs the test to put one at the path.
class FakeAudioRecorder final : public MirtAudioRecorder {
public:
    QCoro::Task<bool> hasPermission(bool request) override;
    bool supportsAac() const override { return aac; }
    QCoro::Task<bool> start(QString path, MirtRecordingSettings settings) override;
    QCoro::Task<std::optional<QString>> stop() override;
    QCoro::Task<void> cancel() override;

    // Checked by start() as well as hasPermission(), so clearing it makes both answer false.
    bool permission = true;
    bool aac = true;
    bool recording = false;
    // Set by cancel(), even when nothing was being recorded, and not reset by a later start().
    bool cancelled = false;
    // Counts only the calls that may prompt the user, not the plain checks.
    int permissionRequests = 0;
    QString path;
    MirtRecordingSettings settings;
};

// One set of twins and the adapters that hand them out (recorders and players made by the
// factories are kept for the test to drive).
struct FakePlatform {
    std::shared_ptr<FakeUrlOpener> urlOpener = std::make_shared<FakeUrlOpener>();
    std::shared_ptr<FakeFilePicker> filePicker = std::make_shared<FakeFilePicker>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeAppForeground> foreground = std::make_shared<FakeAppForeground>();
    std::shared_ptr<FakeAppLifecycle> lifecycle = std::make_shared<FakeAppLifecycle>();
    std::shared_ptr<FakeDateTimePicker> dateTimePicker = std::make_shared<FakeDateTimePicker>();
    // Raw pointers in order of creation. The code under test owns the players, so an entry may be
    // used only while its player is alive; nothing removes it afterwards.
    std::shared_ptr<std::vector<FakeAudioPlayer*>> players = std::make_shared<std::vector<FakeAudioPlayer*>>();
    std::shared_ptr<std::vector<FakeAudioRecorder*>> recorders =
        std::make_shared<std::vector<FakeAudioRecorder*>>();

    std::shared_ptr<MirtPlatformAdapters> adapters() const;
};
