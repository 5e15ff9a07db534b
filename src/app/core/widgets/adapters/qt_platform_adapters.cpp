// The real Qt services behind the platform adapters.
#include "core/widgets/adapters/platform_adapters.h"

#include "core/widgets/mirt_dialog.h"
#include "foundation/async/completer.h"

#include <QCoro/QCoroSignal>

#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtMultimedia/QAudioDevice>
#include <QtMultimedia/QAudioInput>
#include <QtMultimedia/QAudioOutput>
#include <QtMultimedia/QMediaCaptureSession>
#include <QtMultimedia/QMediaDevices>
#include <QtMultimedia/QMediaFormat>
#include <QtMultimedia/QMediaPlayer>
#include <QtMultimedia/QMediaRecorder>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTimeEdit>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcMirtPlatform, "velkin.ui.platform")

namespace {

// Opens a dialog with open() and completes with its result code; Rejected when it is destroyed
// first.
QCoro::Task<int> runDialog(QDialog* dialog) {
    Completer<int> done;
    QObject::connect(dialog, &QDialog::finished, dialog, [done](int r) mutable { done.complete(r); });
    QObject::connect(dialog, &QObject::destroyed, [done]() mutable { done.complete(QDialog::Rejected); });
    auto waiting = done.future();
    dialog->open();
    co_return co_await std::move(waiting);
}

class QtUrlOpener final : public MirtUrlOpener {
public:
    QCoro::Task<bool> open(QUrl url) override { co_return QDesktopServices::openUrl(url); }
};

class QtFilePicker final : public MirtFilePicker {
public:
    QCoro::Task<QStringList> pickFiles(QWidget* parent, MirtFilePickOptions options,
                                       bool multiple) override {
        auto* dialog = make(parent, options);
        dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        auto files = collect(dialog);
        co_return co_await std::move(files);
    }
    QCoro::Task<std::optional<QString>> pickFolder(QWidget* parent,
                                                   MirtFilePickOptions options) override {
        auto* dialog = make(parent, options);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        auto files = collect(dialog);
        co_return first(co_await std::move(files));
    }
    QCoro::Task<std::optional<QString>> pickSaveFile(QWidget* parent, MirtFilePickOptions options,
                                                     QString suggestedName) override {
        auto* dialog = make(parent, options);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->selectFile(suggestedName);
        auto files = collect(dialog);
        co_return first(co_await std::move(files));
    }

private:
    static QFileDialog* make(QWidget* parent, const MirtFilePickOptions& options) {
        auto* dialog = new QFileDialog(parent, options.title, options.directory);
        if (!options.nameFilters.isEmpty()) dialog->setNameFilters(options.nameFilters);
        return dialog;
    }
    static QCoro::Task<QStringList> collect(QFileDialog* dialog) {
        QPointer<QFileDialog> guard(dialog);
        auto running = runDialog(dialog);
        const int result = co_await std::move(running);
        if (!guard) co_return QStringList();
        const QStringList files = result == QDialog::Accepted ? guard->selectedFiles() : QStringList();
        guard->deleteLater();
        co_return files;
    }
    static std::optional<QString> first(const QStringList& files) {
        if (files.isEmpty()) return std::nullopt;
        return files.first();
    }
};

class QtClipboard final : public MirtClipboard {
public:
    QString text() const override { return QGuiApplication::clipboard()->text(); }
    void setText(const QString& text) override { QGuiApplication::clipboard()->setText(text); }
    QImage image() const override { return QGuiApplication::clipboard()->image(); }
    void setImage(const QImage& image) override { QGuiApplication::clipboard()->setImage(image); }
};

class QtAppForeground final : public MirtAppForeground {
public:
    // A process without a GUI application (a tool, a test's client process) counts as always in
    // front: asking Qt's GUI state there is undefined.
    QtAppForeground() : _state(true) {
        auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (!gui) return;
        _state.set(QGuiApplication::applicationState() == Qt::ApplicationActive);
        QObject::connect(gui, &QGuiApplication::applicationStateChanged, &_context,
                         [this](Qt::ApplicationState s) { _state.set(s == Qt::ApplicationActive); });
    }
    bool isForeground() const override { return _state.value(); }
    Stream<bool> changes() const override { return _state.stream(); }

private:
    QObject _context;
    ValueStream<bool> _state;
};

class PickDialog final : public MirtDialog {
public:
    PickDialog(QWidget* parent, const QString& key, const QString& title, QWidget* editor)
        : MirtDialog(parent, key, title) {
        body()->addWidget(editor);
        auto* cancel = addButton(key + u"Cancel"_s, u"取消"_s, false, false);
        auto* ok = addButton(key + u"Action"_s, u"確定"_s, true, false);
        connect(cancel, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::no); });
        connect(ok, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::yes); });
    }
};

class QtDateTimePicker final : public MirtDateTimePicker {
public:
    QCoro::Task<std::optional<QDate>> pickDate(QWidget* parent, QDate initial, QDate first,
                                               QDate last) override {
        auto* calendar = new QCalendarWidget;
        calendar->setObjectName(u"datePickerCalendar"_s);
        if (first.isValid()) calendar->setMinimumDate(first);
        if (last.isValid()) calendar->setMaximumDate(last);
        calendar->setSelectedDate(initial.isValid() ? initial : QDate::currentDate());
        auto picked = std::make_shared<QDate>(calendar->selectedDate());
        QObject::connect(calendar, &QCalendarWidget::selectionChanged, calendar,
                         [calendar, picked] { *picked = calendar->selectedDate(); });
        auto* dialog = new PickDialog(parent, u"datePicker"_s, u"選擇日期"_s, calendar);
        auto asking = dialog->ask();
        if (co_await std::move(asking) != MirtDialogResult::yes) co_return std::nullopt;
        co_return std::optional<QDate>(*picked);
    }
    QCoro::Task<std::optional<QTime>> pickTime(QWidget* parent, QTime initial) override {
        auto* edit = new QTimeEdit(initial.isValid() ? initial : QTime(9, 0));
        edit->setObjectName(u"timePickerEdit"_s);
        edit->setDisplayFormat(u"HH:mm"_s);
        auto picked = std::make_shared<QTime>(edit->time());
        QObject::connect(edit, &QTimeEdit::timeChanged, edit, [picked](QTime t) { *picked = t; });
        auto* dialog = new PickDialog(parent, u"timePicker"_s, u"選擇時間"_s, edit);
        auto asking = dialog->ask();
        if (co_await std::move(asking) != MirtDialogResult::yes) co_return std::nullopt;
        co_return std::optional<QTime>(*picked);
    }
};

// The media player is made on the first play() that has an output device: without one (or
// without the media back end's elements) constructing it can fail inside the back end.
class QtAudioPlayer final : public MirtAudioPlayer {
public:
    QtAudioPlayer() : _state(MirtPlayerState::stopped), _position(0) {}

    void play(QUrl source) override {
        if (!ensurePlayer()) {
            qCInfo(lcMirtPlatform) << "no audio output; playback skipped";
            _state.set(MirtPlayerState::failed);
            return;
        }
        _state.set(MirtPlayerState::loading);
        _player->setSource(source);
        _player->play();
    }
    void pause() override {
        if (!_player || (_state.value() != MirtPlayerState::playing &&
                         _state.value() != MirtPlayerState::loading)) {
            return;
        }
        _player->pause();
        _state.set(MirtPlayerState::paused);
    }
    void resume() override {
        if (!_player || _state.value() != MirtPlayerState::paused) return;
        _player->play();
        _state.set(MirtPlayerState::playing);
    }
    void stop() override {
        if (_player) _player->stop();
        _state.set(MirtPlayerState::stopped);
    }
    Stream<MirtPlayerState> states() const override { return _state.stream(); }
    Stream<qint64> positions() const override { return _position.stream(); }
    qint64 durationMs() const override { return _player ? _player->duration() : 0; }

private:
    bool ensurePlayer() {
        if (_player) return true;
        if (QMediaDevices::audioOutputs().isEmpty()) return false;
        _player = std::make_unique<QMediaPlayer>();
        if (!_player->isAvailable()) {
            _player.reset();
            return false;
        }
        auto* output = new QAudioOutput(_player.get());
        _player->setAudioOutput(output);
        auto* p = _player.get();
        QObject::connect(p, &QMediaPlayer::positionChanged, p, [this](qint64 ms) { _position.set(ms); });
        QObject::connect(p, &QMediaPlayer::mediaStatusChanged, p, [this, p](QMediaPlayer::MediaStatus s) {
            if (s == QMediaPlayer::EndOfMedia) _state.set(MirtPlayerState::completed);
            if (s == QMediaPlayer::InvalidMedia) _state.set(MirtPlayerState::failed);
            if (s == QMediaPlayer::BufferedMedia && p->playbackState() == QMediaPlayer::PlayingState) {
                _state.set(MirtPlayerState::playing);
            }
        });
        QObject::connect(p, &QMediaPlayer::errorOccurred, p, [this](QMediaPlayer::Error, const QString& text) {
            qCWarning(lcMirtPlatform) << "audio player:" << text;
            _state.set(MirtPlayerState::failed);
        });
        return true;
    }

    std::unique_ptr<QMediaPlayer> _player;
    ValueStream<MirtPlayerState> _state;
    ValueStream<qint64> _position;
};

class QtAudioRecorder final : public MirtAudioRecorder {
public:
    ~QtAudioRecorder() override {
        if (_recorder && _recorder->recorderState() != QMediaRecorder::StoppedState) _recorder->stop();
    }

    QCoro::Task<bool> hasPermission(bool) override {
        // Qt 6.4 has no permission API on this platform: an input device is the permission.
        co_return !QMediaDevices::audioInputs().isEmpty();
    }
    bool supportsAac() const override {
        QMediaFormat format(QMediaFormat::Mpeg4Audio);
        return format.supportedAudioCodecs(QMediaFormat::Encode).contains(QMediaFormat::AudioCodec::AAC);
    }
    QCoro::Task<bool> start(QString path, MirtRecordingSettings settings) override {
        if (QMediaDevices::audioInputs().isEmpty() || _recorder) co_return false;
        _input = std::make_unique<QAudioInput>();
        _recorder = std::make_unique<QMediaRecorder>();
        _session = std::make_unique<QMediaCaptureSession>();
        _session->setAudioInput(_input.get());
        _session->setRecorder(_recorder.get());
        QMediaFormat format(settings.aac ? QMediaFormat::Mpeg4Audio : QMediaFormat::Wave);
        format.setAudioCodec(settings.aac ? QMediaFormat::AudioCodec::AAC : QMediaFormat::AudioCodec::Wave);
        _recorder->setMediaFormat(format);
        _recorder->setAudioBitRate(settings.bitRate);
        _recorder->setAudioSampleRate(settings.sampleRate);
        _recorder->setAudioChannelCount(settings.channels);
        _recorder->setOutputLocation(QUrl::fromLocalFile(path));
        _path = path;
        _recorder->record();
        co_return _recorder->recorderState() == QMediaRecorder::RecordingState &&
            _recorder->error() == QMediaRecorder::NoError;
    }
    QCoro::Task<std::optional<QString>> stop() override {
        if (!_recorder) co_return std::nullopt;
        _recorder->stop();
        // The encoder finishes the file after stop() returns; released before that, the file
        // would end without its index and not play.
        while (_recorder && _recorder->recorderState() != QMediaRecorder::StoppedState) {
            auto changed = qCoro(_recorder.get(), &QMediaRecorder::recorderStateChanged, std::chrono::seconds(3));
            if (!co_await std::move(changed)) break;
        }
        if (!_recorder) co_return std::nullopt;
        const QString path = _recorder->actualLocation().isLocalFile()
            ? _recorder->actualLocation().toLocalFile()
            : _path;
        release();
        if (!QFile::exists(path) || QFile(path).size() == 0) co_return std::nullopt;
        co_return path;
    }
    QCoro::Task<void> cancel() override {
        auto stopping = stop();
        const auto path = co_await std::move(stopping);
        if (path) QFile::remove(*path);
    }

private:
    void release() {
        _session.reset();
        _recorder.reset();
        _input.reset();
    }

    std::unique_ptr<QAudioInput> _input;
    std::unique_ptr<QMediaRecorder> _recorder;
    std::unique_ptr<QMediaCaptureSession> _session;
    QString _path;
};

}  // namespace

bool mirtIsContentUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == u"mailto") return !url.path().isEmpty();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QCoro::Task<bool> MirtUrlOpener::openContent(QUrl url) {
    if (!mirtIsContentUrl(url)) co_return false;
    auto opening = open(url);
    co_return co_await std::move(opening);
}

std::shared_ptr<MirtPlatformAdapters> MirtPlatformAdapters::qt() {
    auto a = std::make_shared<MirtPlatformAdapters>();
    a->urlOpener = std::make_shared<QtUrlOpener>();
    a->filePicker = std::make_shared<QtFilePicker>();
    a->clipboard = std::make_shared<QtClipboard>();
    a->foreground = std::make_shared<QtAppForeground>();
    a->dateTimePicker = std::make_shared<QtDateTimePicker>();
    a->makePlayer = [] { return std::unique_ptr<MirtAudioPlayer>(new QtAudioPlayer); };
    a->makeRecorder = [] { return std::unique_ptr<MirtAudioRecorder>(new QtAudioRecorder); };
    return a;
}

const Provider<std::shared_ptr<MirtPlatformAdapters>> mirtPlatformAdaptersProvider(
    u"mirtPlatformAdaptersProvider"_s, [](Ref) { return MirtPlatformAdapters::qt(); });
