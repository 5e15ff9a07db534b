/*
 * Answers platform requests from fields the test sets and records the arguments. The coroutines
 * never wait on anything, so each runs to its end when called and its result is ready at once.
 * Players and recorders keep a small state machine, and adapters() bundles everything for the code
 * under test.
 */
#include "support/fake_platform_adapters.h"

#include <QtCore/QFile>

QCoro::Task<bool> FakeUrlOpener::open(QUrl url) {
    opened.append(url);
    co_return answer;
}

QCoro::Task<QStringList> FakeFilePicker::pickFiles(QWidget*, MirtFilePickOptions options, bool multiple) {
    asked.append(options);
    // Cuts the answer as a single-file dialog would: a and b become a, and an empty list stays
    // empty.
    co_return multiple ? files : files.mid(0, 1);
}

QCoro::Task<std::optional<QString>> FakeFilePicker::pickFolder(QWidget*, MirtFilePickOptions options) {
    asked.append(options);
    co_return std::optional<QString>(folder);
}

QCoro::Task<std::optional<QString>> FakeFilePicker::pickSaveFile(QWidget*, MirtFilePickOptions options,
                                                                 QString suggestedName) {
    asked.append(options);
    suggestedNames.append(suggestedName);
    co_return std::optional<QString>(saveFile);
}

QCoro::Task<std::optional<QDate>> FakeDateTimePicker::pickDate(QWidget*, QDate initial, QDate first, QDate last) {
    askedInitialDates.append(initial);
    askedDateRanges.append({first, last});
    co_return std::optional<QDate>(date);
}

QCoro::Task<std::optional<QTime>> FakeDateTimePicker::pickTime(QWidget*, QTime initial) {
    askedInitialTimes.append(initial);
    co_return std::optional<QTime>(time);
}

void FakeAudioPlayer::play(QUrl source) {
    played.append(source);
    state.set(MirtPlayerState::playing);
}
void FakeAudioPlayer::pause() {
    // Pausing counts only while playing, and resuming only while paused, so neither can start a
    // stopped player.
    if (state.value() == MirtPlayerState::playing) state.set(MirtPlayerState::paused);
}
void FakeAudioPlayer::resume() {
    if (state.value() == MirtPlayerState::paused) state.set(MirtPlayerState::playing);
}
void FakeAudioPlayer::stop() { state.set(MirtPlayerState::stopped); }

QCoro::Task<bool> FakeAudioRecorder::hasPermission(bool request) {
    if (request) ++permissionRequests;
    co_return permission;
}

QCoro::Task<bool> FakeAudioRecorder::start(QString target, MirtRecordingSettings chosen) {
    // A refused start keeps the path and settings of the earlier one.
    if (!permission || recording) co_return false;
    path = target;
    settings = chosen;
    recording = true;
    co_return true;
}

QCoro::Task<std::optional<QString>> FakeAudioRecorder::stop() {
    // Null when nothing is being recorded. Otherwise the path given to start() comes back, though
    // no file is written here.
    if (!recording) co_return std::nullopt;
    recording = false;
    co_return std::optional<QString>(path);
}

QCoro::Task<void> FakeAudioRecorder::cancel() {
    recording = false;
    cancelled = true;
    // The path is empty until a first start, and then there is nothing to remove.
    if (!path.isEmpty()) QFile::remove(path);
    co_return;
}

// Each call builds a new bundle around the same twins, so all bundles report to one set of fields.
std::shared_ptr<MirtPlatformAdapters> FakePlatform::adapters() const {
    auto a = std::make_shared<MirtPlatformAdapters>();
    a->urlOpener = urlOpener;
    a->filePicker = filePicker;
    a->clipboard = clipboard;
    a->foreground = foreground;
    a->lifecycle = lifecycle;
    a->dateTimePicker = dateTimePicker;
    // Captures the shared list rather than this, so the factory stays usable after the
    // FakePlatform is gone. The caller owns the player; the list only observes it.
    a->makePlayer = [list = players] {
        auto p = std::make_unique<FakeAudioPlayer>();
        list->push_back(p.get());
        return std::unique_ptr<MirtAudioPlayer>(std::move(p));
    };
    a->makeRecorder = [list = recorders] {
        auto r = std::make_unique<FakeAudioRecorder>();
        list->push_back(r.get());
        return std::unique_ptr<MirtAudioRecorder>(std::move(r));
    };
    return a;
}
