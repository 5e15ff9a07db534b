/*
 * Records a voice message from the microphone button and passes it to the attachments for sending.
 * A click starts an asynchronous permission check and start, and a set _recorder afterwards means
 * that a recording is running. Stopping, cancelling and destruction all go through finishRecord,
 * which hands the recorder to a coroutine that cancels it or turns its file into an attachment.
 * The coroutines own the recorder while they work, so it can be shut down even after this object
 * is gone.
 */
#include "features/chats/composer/composer_voice.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/logic/files/mirt_attachment_rules.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chats/composer/chat_composer_widgets.h"
#include "features/chats/composer/composer_attachments.h"
#include "features/chats/composer/composer_host.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"

#include <QtCore/QFile>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

using namespace Qt::StringLiterals;

ComposerVoice::ComposerVoice(ComposerHost& host, ComposerAttachments& attachments, QWidget* parent)
    : _host(host), _attachments(attachments) {
    build(parent);
}

// A running recording is cancelled, not sent. _ending keeps finishRecord from asking the host to
// refresh a part that is being destroyed; the host itself must still exist, as its clock is read.
ComposerVoice::~ComposerVoice() {
    _ending = true;
    finishRecord(false);
}

void ComposerVoice::build(QWidget* parent) {
    _recordBar = new QWidget(parent);
    _recordBar->setObjectName(u"recordingBar"_s);
    _recordBar->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(_recordBar);
    row->setContentsMargins(14, 6, 6, 6);
    row->setSpacing(10);
    _recordIcon = new QLabel(_recordBar);
    _recordIcon->setObjectName(u"recordingIcon"_s);
    row->addWidget(_recordIcon);
    _recordElapsed = new QLabel(_recordBar);
    _recordElapsed->setObjectName(u"recordingElapsed"_s);
    row->addWidget(_recordElapsed);
    _recordHint = new QLabel(u"錄音中，再按一次麥克風送出"_s, _recordBar);
    _recordHint->setObjectName(u"recordingHint"_s);
    row->addWidget(_recordHint, 1);
    _cancelRecordButton = new QPushButton(u"取消"_s, _recordBar);
    _cancelRecordButton->setObjectName(u"cancelRecord"_s);
    _cancelRecordButton->setFocusPolicy(Qt::NoFocus);
    _cancelRecordButton->setCursor(Qt::PointingHandCursor);
    connect(_cancelRecordButton, &QPushButton::clicked, this, [this] { finishRecord(false); });
    row->addWidget(_cancelRecordButton);

    _micButton = composerButton(u"micButton"_s, u"mic"_s, QString(), parent);
    connect(_micButton, &QToolButton::clicked, this, [this] { toggleRecord(); });
}

// While a start is still pending _recorder is null, so a second click goes to startRecord, which
// ignores it.
void ComposerVoice::toggleRecord() {
    if (_recorder) {
        finishRecord(true);
    } else {
        startRecord();
    }
}

void ComposerVoice::startRecord() {
    if (_recorder || _startingRecord || _host.params().locked) return;
    ProviderContainer* container = _host.container().get();
    const auto factory = container ? container->read(mirtVoiceRecorderFactory) : nullptr;
    // A missing container, factory or recorder ends in the same notice.
    std::shared_ptr<MirtVoiceRecorder> recorder = factory ? factory() : nullptr;
    if (!recorder) {
        _host.showNotice(u"需要麥克風權限才能錄音"_s);
        return;
    }
    // Set before the coroutine is called, because it runs at once and may clear the flag before
    // returning here.
    _startingRecord = true;
    mirtSpawn(runStartRecord(QPointer<ComposerVoice>(this), std::move(recorder)), u"composer record start"_s);
}

namespace {

// The two asked values mean that permission had to be requested first; no recording was started,
// whatever the answer.
enum class RecordStart { started, refused, askedGranted, askedRefused };

QCoro::Task<RecordStart> attachStartRecorder(std::shared_ptr<MirtVoiceRecorder> recorder) {
    auto checking = recorder->hasPermission(false);
    if (!co_await checking) {
        // A granted request does not go on to start(). The user presses the button again, so
        // recording never begins on the answer to a permission prompt.
        auto asking = recorder->hasPermission(true);
        co_return co_await asking ? RecordStart::askedGranted : RecordStart::askedRefused;
    }
    auto starting = recorder->start();
    co_return co_await starting ? RecordStart::started : RecordStart::refused;
}

}  // namespace

QCoro::Task<void> ComposerVoice::runStartRecord(QPointer<ComposerVoice> self, std::shared_ptr<MirtVoiceRecorder> recorder) {
    auto starting = mirtCapture(attachStartRecorder(recorder));
    const auto outcome = co_await starting;
    const bool started = outcome.ok() && *outcome.value == RecordStart::started;
    MirtClock* clock = self ? self->_host.clock().get() : nullptr;
    // The object, the room's rights or the clock may have gone during the wait. A recorder that
    // did start must then be cancelled, or it would run on with nothing to stop it. An attempt
    // that did not start goes on to its notice if the object is alive.
    if (!self || (started && (self->_host.params().readOnly || self->_host.params().locked || !clock))) {
        if (self) self->_startingRecord = false;
        if (started) {
            auto cancelling = mirtCapture(recorder->cancel());
            // This second wait may outlive the object too, so self is not used after it.
            co_await cancelling;
        }
        co_return;
    }
    self->_startingRecord = false;
    if (outcome.error) {
        reportChatError(outcome.error, QString(), u"開始錄音失敗"_s);
        self->_host.showNotice(u"無法開始錄音："_s + mirtErrorText(outcome.error));
        co_return;
    }
    // The value can be read here because a failed outcome has already returned.
    switch (*outcome.value) {
        case RecordStart::askedGranted:
            self->_host.showNotice(u"已取得麥克風權限，再按一次開始錄音"_s);
            co_return;
        case RecordStart::askedRefused:
        case RecordStart::refused:
            self->_host.showNotice(u"需要麥克風權限才能錄音"_s);
            co_return;
        case RecordStart::started:
            break;
    }
    // The recorder is stored once it is running, so a non-null _recorder always has something to
    // stop. The start time is set before the tick and the refresh that show it.
    self->_recorder = std::move(recorder);
    self->_recordStartedAt = clock->nowMs();
    // The tick is this part's own and is cancelled with it.
    self->_recordTick = clock->periodic(kRecordTickMs, [raw = self.data()] { raw->renderElapsed(); });
    self->_host.refresh();
}

// Does nothing without a recording, so a second call is harmless. The length is measured before
// stop() is awaited: started at 5000 and ended at 12500 gives 7500 ms, however long stopping
// takes.
void ComposerVoice::finishRecord(bool send) {
    if (!_recorder) return;
    const MirtClock* clock = _host.clock().get();
    const qint64 now = clock ? clock->nowMs() : 0;
    // Without the clock the length is unknown: zero, which is too short to send.
    const qint64 started = clock ? _recordStartedAt.value_or(now) : now;
    _recordTick.cancel();
    // Emptying the member before the refresh lets render() hide the bar at once and leaves a new
    // recording free to start.
    std::shared_ptr<MirtVoiceRecorder> recorder = std::exchange(_recorder, nullptr);
    _recordStartedAt.reset();
    if (!_ending) _host.refresh();
    mirtSpawn(runFinishRecord(QPointer<ComposerVoice>(this), std::move(recorder), send, now - started),
              u"composer record finish"_s);
}

QCoro::Task<void> ComposerVoice::runFinishRecord(QPointer<ComposerVoice> self, std::shared_ptr<MirtVoiceRecorder> recorder,
                                                bool send, qint64 elapsedMs) {
    // The recorder goes with this coroutine's frame, after its last step.
    auto body = [](QPointer<ComposerVoice> self, std::shared_ptr<MirtVoiceRecorder> recorder, bool send,
                   qint64 elapsedMs) -> QCoro::Task<void> {
        if (!send) {
            auto cancelling = recorder->cancel();
            co_await cancelling;
            co_return;
        }
        auto stopping = recorder->stop();
        const std::optional<QString> path = co_await stopping;
        // Without a path there is no file to send or remove, so it ends without a notice.
        if (!path) co_return;
        if (elapsedMs < kMinRecordMs) {
            // Too short to be meant: the recording is dropped with its file.
            QFile::remove(*path);
            if (self) self->_host.showNotice(u"錄音時間太短"_s);
            co_return;
        }
        auto making = mirtAttachmentFromPath(*path, std::nullopt, elapsedMs);
        const ChatLocalAttachment voice = co_await making;
        // With the object gone nobody can send the attachment, so its file is removed here.
        if (!self) {
            QFile::remove(*path);
            co_return;
        }
        auto sending = self->_attachments.sendAttachments({voice});
        co_await sending;
    };
    auto running = mirtCapture(body(self, recorder, send, elapsedMs));
    const auto outcome = co_await running;
    if (outcome.error) {
        reportChatError(outcome.error, QString(), u"錄音處理失敗"_s);
        // The failure is reported even when the object is gone; the notice needs it alive.
        if (self) self->_host.showNotice(u"錄音失敗："_s + mirtErrorText(outcome.error));
    }
}

// ---- the recording bar ----

void ComposerVoice::render() {
    const bool on = _recorder != nullptr;
    _recordBar->setVisible(on);
    const auto& c = AppTheme::of(_host.view()).colors;
    _micButton->setToolTip(on ? u"送出錄音"_s : QString());
    _micButton->setIcon(MirtIcons::icon(on ? u"stop"_s : u"mic"_s, on ? c.error : c.onSurfaceVariant));
    renderElapsed();
}

// Called by the tick and by render(). A clock that was set back shows zero, not a negative time,
// and so does a missing start time.
void ComposerVoice::renderElapsed() {
    const MirtClock* clock = _host.clock().get();
    if (!_recorder || !clock) return;
    const qint64 now = clock->nowMs();
    _recordElapsed->setText(mirtDuration(std::max<qint64>(0, now - _recordStartedAt.value_or(now))));
}

// The microphone button gets its icon colour in render(), so a theme change needs that call as
// well. The pixmap is made for the view's pixel ratio to stay sharp on scaled screens.
void ComposerVoice::restyle(const AppThemeData& theme) {
    const auto& c = theme.colors;
    _recordBar->setStyleSheet(u"#recordingBar { background: %1; border-radius: 12px; }"_s.arg(
        c.secondaryContainer.name()));
    _recordIcon->setPixmap(MirtIcons::pixmap(u"mic"_s, 20, c.error, _host.view()->devicePixelRatioF()));
    QFont elapsed = theme.font(AppTextStyle::titleSmall);
    elapsed.setWeight(QFont::DemiBold);
    _recordElapsed->setFont(elapsed);
    _recordElapsed->setStyleSheet(u"color: %1;"_s.arg(c.onSecondaryContainer.name()));
    _recordHint->setFont(theme.font(AppTextStyle::bodyMedium));
    _recordHint->setStyleSheet(u"color: %1;"_s.arg(c.onSecondaryContainer.name()));
    mirtStyleButton(_cancelRecordButton, MirtButtonStyle::text);
}
