// The real Qt services behind the platform adapters.
#include "core/widgets/adapters/platform_adapters.h"

#include "core/media/mirt_media_module.h"
#include "core/media/mirt_signal_relay.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "foundation/async/completer.h"

#include <QCoro/QCoroSignal>

#include <algorithm>

#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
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
    // The lambdas below hold copies of this completer, so either signal can resume the waiting
    // coroutine. The destroyed connection covers a parent that deletes the dialog while it is
    // open; without it the await would never end.
    Completer<int> done;
    QObject::connect(dialog, &QDialog::finished, dialog, [done](int r) mutable { done.complete(r); });
    QObject::connect(dialog, &QObject::destroyed, [done]() mutable { done.complete(QDialog::Rejected); });
    auto waiting = done.future();
    // open() returns at once instead of running a nested event loop as exec() would, so the wait
    // happens in the co_await below.
    dialog->open();
    co_return co_await std::move(waiting);
}

class QtUrlOpener final : public MirtUrlOpener {
public:
    QCoro::Task<bool> open(QUrl url) override { co_return QDesktopServices::openUrl(url); }
};

// Each pick builds a dialog with make(), sets its mode, and lets collect() show it and read the
// selection. A cancelled dialog and one destroyed while open look the same to callers: an empty
// list from pickFiles(), nullopt from the other two.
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
        // The file mode stays at Qt's default, AnyFile, so the user can type a name that does not
        // exist yet.
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->selectFile(suggestedName);
        auto files = collect(dialog);
        co_return first(co_await std::move(files));
    }

private:
    // Empty filters and an empty accept label leave Qt's own defaults in place. The caller
    // receives a dialog that is not yet shown, and collect() disposes of it.
    static QFileDialog* make(QWidget* parent, const MirtFilePickOptions& options) {
        auto* dialog = new QFileDialog(parent, options.title, options.directory);
        if (!options.nameFilters.isEmpty()) dialog->setNameFilters(options.nameFilters);
        if (!options.acceptLabel.isEmpty()) dialog->setLabelText(QFileDialog::Accept, options.acceptLabel);
        return dialog;
    }
    static QCoro::Task<QStringList> collect(QFileDialog* dialog) {
        // The parent may delete the dialog during the await, so afterwards it is reached only
        // through this guard. The raw pointer could be dangling by then.
        QPointer<QFileDialog> guard(dialog);
        auto running = runDialog(dialog);
        const int result = co_await std::move(running);
        if (!guard) co_return QStringList();
        const QStringList files = result == QDialog::Accepted ? guard->selectedFiles() : QStringList();
        // Deletion is deferred because this code may be running from inside the dialog's own
        // finished signal. The selection has already been copied out.
        guard->deleteLater();
        co_return files;
    }
    static std::optional<QString> first(const QStringList& files) {
        if (files.isEmpty()) return std::nullopt;
        return files.first();
    }
};

// Qt's default clipboard mode is used throughout, so the separate mouse selection on X11 is
// neither read nor changed.
class QtClipboard final : public MirtClipboard {
public:
    QString text() const override { return QGuiApplication::clipboard()->text(); }
    void setText(const QString& text) override { QGuiApplication::clipboard()->setText(text); }
    QImage image() const override { return QGuiApplication::clipboard()->image(); }
    void setImage(const QImage& image) override { QGuiApplication::clipboard()->setImage(image); }
};

// Turns Qt's application state into a single flag: only ApplicationActive counts as foreground,
// while inactive, hidden and suspended all give false.
class QtAppForeground final : public MirtAppForeground {
public:
    // A process without a GUI application (a tool, a test's client process) counts as always in
    // front: asking Qt's GUI state there is undefined.
    QtAppForeground() : _state(true) {
        auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (!gui) return;
        // The signal reports changes only, so the present state has to be read once here.
        _state.set(QGuiApplication::applicationState() == Qt::ApplicationActive);
        // This class is not a QObject, so _context stands in as the receiver. Its destruction cuts
        // the connection, and the captured this is not used after the object has gone.
        QObject::connect(gui, &QGuiApplication::applicationStateChanged, &_context,
                         [this](Qt::ApplicationState s) { _state.set(s == Qt::ApplicationActive); });
    }
    bool isForeground() const override { return _state.value(); }
    Stream<bool> changes() const override { return _state.stream(); }

private:
    QObject _context;
    ValueStream<bool> _state;
};

// Which window is active comes from the widgets' active window (the focus window without
// widgets); a minimised window is read from the windows themselves, since Qt's application
// state on X11 knows active and inactive only. Activation, window state and visibility changes
// are watched; each is read after Qt has applied it.
class QtAppLifecycle final : public QObject, public MirtAppLifecycle {
public:
    // The state stays nullopt until the first report(), and for good when there is no GUI
    // application, since nothing is then connected.
    QtAppLifecycle() : _state(std::nullopt) {
        auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (!gui) return;
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this] { report(); });
        // A filter on the application object sees the events of every object in the GUI thread, so
        // eventFilter() must stay cheap and pick out the few types it needs.
        gui->installEventFilter(this);
    }
    std::optional<MirtAppLifecycleState> state() const override { return _state.value(); }
    Stream<std::optional<MirtAppLifecycleState>> changes() const override { return _state.stream(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::WindowStateChange:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::Show:
        case QEvent::Hide:
            // Both QWindow objects and top-level widgets pass. Show and hide events of ordinary
            // child widgets are dropped here, otherwise every control that appears would trigger a
            // report.
            if (watched->isWindowType() ||
                (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())) {
                // The filter runs before the target handles the event, so reading now would give
                // the old state. One user action may queue several reports; each reads the state
                // afresh, so repeats do no harm.
                QMetaObject::invokeMethod(this, [this] { report(); }, Qt::QueuedConnection);
            }
            break;
        default:
            break;
        }
        // The filter only observes. Returning true would swallow the event for the whole
        // application.
        return false;
    }

private:
    // Only plain windows and dialogs count. Tooltips, popups and tool windows have other type
    // values, so a tooltip left visible beside a minimised main window does not keep the
    // application from being hidden.
    static bool shown(const QWindow* w) {
        const auto kind = w->flags() & Qt::WindowType_Mask;
        return (kind == Qt::Window || kind == Qt::Dialog) && w->isVisible() &&
            !(w->windowStates() & Qt::WindowMinimized);
    }
    static const QWindow* activeWindow() {
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
            const auto* widget = QApplication::activeWindow();
            // A widget that has no native window yet yields null, which report() treats as having
            // no active window.
            return widget ? widget->windowHandle() : nullptr;
        }
        return QGuiApplication::focusWindow();
    }
    // Derives the state from scratch, starting at hidden. Suspended gives paused; a hidden
    // application stays hidden. Otherwise a visible active window gives resumed, and any other
    // visible window gives inactive. With the only window minimised, neither test passes and the
    // result is hidden, even if Qt still calls the application inactive.
    void report() {
        const auto app = QGuiApplication::applicationState();
        MirtAppLifecycleState next = MirtAppLifecycleState::hidden;
        if (app == Qt::ApplicationSuspended) {
            next = MirtAppLifecycleState::paused;
        } else if (app != Qt::ApplicationHidden) {
            const auto* active = activeWindow();
            const auto windows = QGuiApplication::topLevelWindows();
            if (active && shown(active)) {
                next = MirtAppLifecycleState::resumed;
            } else if (std::any_of(windows.begin(), windows.end(), &QtAppLifecycle::shown)) {
                next = MirtAppLifecycleState::inactive;
            }
        }
        _state.set(next);
    }

    ValueStream<std::optional<MirtAppLifecycleState>> _state;
};

// A dialog around one editor widget, closed by two buttons whose keys derive from the dialog's
// key: "datePicker" gives "datePickerCancel" and "datePickerAction". Adding the editor to the body
// layout hands its ownership to the dialog's widget tree.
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
        // An invalid bound leaves that side at the calendar's default. The range is set before the
        // selection, so the selected date is judged against the final limits.
        if (first.isValid()) calendar->setMinimumDate(first);
        if (last.isValid()) calendar->setMaximumDate(last);
        calendar->setSelectedDate(initial.isValid() ? initial : QDate::currentDate());
        // The calendar belongs to the dialog and may be gone once the answer arrives, so the
        // choice lives in a value shared by the lambda and this coroutine. It is seeded from the
        // calendar because selectionChanged does not fire when the user confirms without touching
        // anything.
        auto picked = std::make_shared<QDate>(calendar->selectedDate());
        QObject::connect(calendar, &QCalendarWidget::selectionChanged, calendar,
                         [calendar, picked] { *picked = calendar->selectedDate(); });
        auto* dialog = new PickDialog(parent, u"datePicker"_s, u"選擇日期"_s, calendar);
        auto asking = dialog->ask();
        // Any answer except yes discards the choice, even if the user had moved the selection.
        if (co_await std::move(asking) != MirtDialogResult::yes) co_return std::nullopt;
        co_return std::optional<QDate>(*picked);
    }
    QCoro::Task<std::optional<QTime>> pickTime(QWidget* parent, QTime initial) override {
        // An invalid initial time starts the editor at 09:00. As with the date, the value is
        // mirrored into shared storage that outlives the editor.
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

    // Moves to loading and leaves the step to playing to the onStatus callback. The player is
    // looked for on every call, so a play() that failed for lack of a device can succeed later.
    void play(QUrl source) override {
        if (!ensurePlayer()) {
            qCInfo(lcMirtPlatform) << "no audio output; playback skipped";
            _state.set(MirtPlayerState::failed);
            return;
        }
        // Set before the player is touched, so that a status reported from within setSource() or
        // play() is not overwritten by loading.
        _state.set(MirtPlayerState::loading);
        _player->setSource(source);
        _player->play();
    }
    void pause() override {
        // Only a playing or loading source can be paused. Otherwise a late pause() after the end
        // would turn completed into paused, and resume() would then start it again.
        if (!_player || (_state.value() != MirtPlayerState::playing &&
                         _state.value() != MirtPlayerState::loading)) {
            return;
        }
        _player->pause();
        _state.set(MirtPlayerState::paused);
    }
    void resume() override {
        if (!_player) return;
        // A finished source can be replayed without setting it again only when it was kept loaded.
        // Without that flag, resume() after completion does nothing.
        if (_keepLoaded && _state.value() == MirtPlayerState::completed) {
            _state.set(MirtPlayerState::loading);
            _player->play();
            return;
        }
        if (_state.value() != MirtPlayerState::paused) return;
        _player->play();
        _state.set(MirtPlayerState::playing);
    }
    void seek(qint64 ms) override {
        // Seeking is ignored when stopped or failed, but allowed while loading, playing, paused or
        // completed.
        if (_player && _state.value() != MirtPlayerState::stopped && _state.value() != MirtPlayerState::failed) {
            _player->seek(ms);
        }
    }
    void stop() override {
        if (_player) _player->stop();
        // Set even when no player exists, so stop() also clears a failed state left by a skipped
        // play().
        _state.set(MirtPlayerState::stopped);
    }
    Stream<MirtPlayerState> states() const override { return _state.stream(); }
    Stream<qint64> positions() const override { return _position.stream(); }
    Stream<qint64> durations() const override { return _duration.stream(); }
    qint64 durationMs() const override { return _player ? _player->durationMs() : 0; }
    void setLoop(bool loop) override {
        // Like volume and keep-loaded, the value is remembered here and passed on at once if a
        // player exists; otherwise ensurePlayer() applies it on creation.
        _loop = loop;
        if (_player) _player->setLoop(loop);
    }
    void setVolume(double volume) override {
        // Out-of-range values are pulled to the nearest end: 1.4 becomes 1.0 and -0.2 becomes 0.0.
        _volume = std::clamp(volume, 0.0, 1.0);
        if (_player) _player->setVolume(_volume);
    }
    void setKeepLoaded(bool keep) override {
        _keepLoaded = keep;
        if (_player) _player->setKeepLoaded(keep);
    }

private:
    // Returns true once a player exists. A missing media module or a null playback object gives
    // false and leaves _player empty, so the next call tries again.
    bool ensurePlayer() {
        if (_player) return true;
        const auto* media = mirtMediaModule();
        if (!media) return false;
        _player.reset(media->createPlayback());
        if (!_player) return false;
        _player->setLoop(_loop);
        _player->setVolume(_volume);
        _player->setKeepLoaded(_keepLoaded);
        _player->onPosition = [this](qint64 ms) { _position.set(ms); };
        _player->onDuration = [this](qint64 ms) { _duration.set(ms); };
        // The playback statuses handled here have no paused or stopped, which is why pause(),
        // resume() and stop() write those transitions themselves.
        _player->onStatus = [this](MirtMediaPlayback::Status status, const QString& error) {
            switch (status) {
            case MirtMediaPlayback::Status::playing: _state.set(MirtPlayerState::playing); break;
            case MirtMediaPlayback::Status::ended: _state.set(MirtPlayerState::completed); break;
            case MirtMediaPlayback::Status::invalid: _state.set(MirtPlayerState::failed); break;
            case MirtMediaPlayback::Status::failed:
                qCWarning(lcMirtPlatform) << "audio player:" << error;
                _state.set(MirtPlayerState::failed);
                break;
            }
        };
        return true;
    }

    std::unique_ptr<MirtMediaPlayback> _player;
    bool _loop = false;
    bool _keepLoaded = false;
    double _volume = 1.0;
    ValueStream<MirtPlayerState> _state;
    ValueStream<qint64> _position;
    ValueStream<qint64> _duration;
};

// Records one file at a time. start() creates the capture and stop() waits for it to finish,
// releases it and returns the path; a held _capture means a recording is still in use.
class QtAudioRecorder final : public MirtAudioRecorder {
public:
    QCoro::Task<bool> hasPermission(bool) override {
        // Qt 6.4 has no permission API on this platform: an input device is the permission.
        const auto* media = mirtMediaModule();
        co_return media && media->hasAudioInput();
    }
    bool supportsAac() const override {
        const auto* media = mirtMediaModule();
        return media && media->encodesAac();
    }
    QCoro::Task<bool> start(QString path, MirtRecordingSettings settings) override {
        const auto* media = mirtMediaModule();
        if (!media || _capture) co_return false;
        _capture.reset(media->createCapture());
        if (!_capture) co_return false;
        // Turns the plain callback into a Qt signal, which stop() can await with a timeout.
        _capture->onStateChanged = [relay = &_relay] { Q_EMIT relay->changed(); };
        _path = path;
        co_return _capture->record(
            path, {settings.aac, settings.bitRate, settings.sampleRate, settings.channels});
    }
    QCoro::Task<std::optional<QString>> stop() override {
        if (!_capture) co_return std::nullopt;
        _capture->stop();
        // The encoder finishes the file after stop() returns; released before that, the file
        // would end without its index and not play.
        // The relay goes with the recorder: once it has gone, so has this object.
        const QPointer<MirtSignalRelay> alive(&_relay);
        // The condition is checked again after every change, since a change need not be the final
        // one. Each wait lasts at most three seconds; on a timeout the loop gives up and continues
        // with whatever is on disk.
        while (_capture && !_capture->isStopped()) {
            auto changed = qCoro(&_relay, &MirtSignalRelay::changed, std::chrono::seconds(3));
            const bool heard = (co_await std::move(changed)).has_value();
            // This must come before any member is touched, because the recorder may have been
            // destroyed during the await.
            if (!alive) co_return std::nullopt;
            if (!heard) break;
        }
        // Another stop() may have run during the wait and already released the capture.
        if (!_capture) co_return std::nullopt;
        const QString written = _capture->writtenPath();
        // The capture may report a path of its own, which wins over the requested one.
        const QString path = written.isEmpty() ? _path : written;
        _capture.reset();
        // A missing or zero-byte file counts as no recording.
        if (!QFile::exists(path) || QFile(path).size() == 0) co_return std::nullopt;
        co_return path;
    }
    // Goes through stop() so the encoder has let go of the file before it is removed.
    QCoro::Task<void> cancel() override {
        auto stopping = stop();
        const auto path = co_await std::move(stopping);
        if (path) QFile::remove(*path);
    }

private:
    MirtSignalRelay _relay;
    std::unique_ptr<MirtMediaCapture> _capture;
    QString _path;
};

}  // namespace

bool mirtIsContentUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == u"mailto") return !url.path().isEmpty();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

// Applies the check, then calls the virtual open(), so every implementation of the opener gets the
// same restriction.
QCoro::Task<bool> MirtUrlOpener::openContent(QUrl url) {
    if (!mirtIsContentUrl(url)) co_return false;
    auto opening = open(url);
    co_return co_await std::move(opening);
}

std::unique_ptr<MirtAudioPlayer> mirtQtAudioPlayer() {
    return std::unique_ptr<MirtAudioPlayer>(new QtAudioPlayer);
}

// The services are single instances shared by all users of the set, while players and recorders
// come from factories, because each holds the state of one playback or recording.
std::shared_ptr<MirtPlatformAdapters> MirtPlatformAdapters::qt() {
    auto a = std::make_shared<MirtPlatformAdapters>();
    a->urlOpener = std::make_shared<QtUrlOpener>();
    a->filePicker = std::make_shared<QtFilePicker>();
    a->clipboard = std::make_shared<QtClipboard>();
    a->foreground = std::make_shared<QtAppForeground>();
    a->lifecycle = std::make_shared<QtAppLifecycle>();
    a->dateTimePicker = std::make_shared<QtDateTimePicker>();
    a->makePlayer = [] { return mirtQtAudioPlayer(); };
    a->makeRecorder = [] { return std::unique_ptr<MirtAudioRecorder>(new QtAudioRecorder); };
    return a;
}

const Provider<std::shared_ptr<MirtPlatformAdapters>> mirtPlatformAdaptersProvider(
    u"mirtPlatformAdaptersProvider"_s, [](Ref) { return MirtPlatformAdapters::qt(); });
