// The composer's files: sending attachments in batches, the attach menu, pasting an image and
// recording a voice message with its bar.
#include "features/chats/composer/chat_composer.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/overlays/mirt_popup_menu.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/logic/chat_model_utils.h"
#include "features/chat/logic/files/mirt_attachment_rules.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chats/composer/chat_composer_sender.h"
#include "features/chats/composer/mirt_attach_menu.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

using namespace Qt::StringLiterals;

namespace {

// The composer runs only in desktop mode in this build.
constexpr bool kComposerDesktop = true;

// Deletes the files among these that the app made itself; a picked or dropped file stays.
void attachDropOwnTemp(const QList<ChatLocalAttachment>& attachments) {
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    for (const auto& a : attachments) {
        if (mirtIsOwnTempAttachment(a.path, temp)) QFile::remove(a.path);
    }
}

}  // namespace

// ---- sending ----

std::optional<MirtMessageView> ChatComposer::replyForSend() const {
    if (_params.replyTo && _params.replyTo->id != _usedReplyId) return _params.replyTo;
    return std::nullopt;
}

QCoro::Task<bool> ChatComposer::sendAttachments(QList<ChatLocalAttachment> attachments) {
    return runSendAttachments(QPointer<ChatComposer>(this), sender(), _params.roomId, std::move(attachments));
}

QCoro::Task<bool> ChatComposer::runSendAttachments(QPointer<ChatComposer> self,
                                                   std::shared_ptr<MirtComposerSender> sender, qint64 roomId,
                                                   QList<ChatLocalAttachment> attachments) {
    if (attachments.isEmpty()) co_return false;
    if (!self || self->_params.locked || !sender) {
        attachDropOwnTemp(attachments);
        co_return false;
    }
    QList<ChatLocalAttachment> kept;
    QList<ChatLocalAttachment> skipped;
    std::optional<QString> firstTooLarge;
    for (const auto& a : std::as_const(attachments)) {
        if (auto tooLarge = mirtFileTooLargeMessage(a.mime, a.size)) {
            if (!firstTooLarge) firstTooLarge = tooLarge;
            skipped.append(a);
        } else {
            kept.append(a);
        }
    }
    if (!skipped.isEmpty()) {
        attachDropOwnTemp(skipped);
        self->showNotice(attachments.size() == 1
                             ? *firstTooLarge
                             : u"有 "_s + QString::number(skipped.size()) + u" 個檔案超過大小上限，已略過"_s);
    }
    bool result = skipped.isEmpty();
    std::optional<MirtMessageView> reply = self->replyForSend();
    int failures = 0;
    QString failureText;
    bool anySent = false;
    const auto batches = mirtAttachmentBatches(kept);
    for (qsizetype i = 0; i < batches.size(); ++i) {
        MirtSendRequest request;
        request.attachments = batches[i];
        // A batch that fails leaves the reply for the next one.
        request.replyTo = anySent ? std::nullopt : reply;
        auto queued = queueRequest(sender, roomId, std::move(request));
        const std::exception_ptr error = (co_await queued).error;
        if (!self) {
            if (error) attachDropOwnTemp(batches[i]);
            for (qsizetype j = i + 1; j < batches.size(); ++j) attachDropOwnTemp(batches[j]);
            co_return false;
        }
        if (!error) {
            if (!anySent && reply) self->_usedReplyId = reply->id;
            anySent = true;
            continue;
        }
        attachDropOwnTemp(batches[i]);
        if (failures == 0) failureText = mirtErrorText(error);
        reportChatError(error, QString(), u"送出附件失敗"_s);
        result = false;
        ++failures;
    }
    if (failures == 1) {
        self->showNotice(failureText);
    } else if (failures > 1) {
        self->showNotice(u"有 "_s + QString::number(failures) + u" 則無法傳送："_s + failureText);
    }
    if (anySent) {
        if (auto onSent = self->_params.onSent) onSent();
    }
    co_return result;
}

// ---- the attach menu and paste ----

namespace {

// The buzz entry carries a subtitle, which plain menu items do not.
QWidget* attachBuzzEntry(MirtPopupMenu& menu) {
    const auto& theme = AppTheme::of(&menu);
    const auto& c = theme.colors;
    auto* button = new QPushButton;
    button->setObjectName(u"composerBuzz"_s);
    button->setAccessibleName(u"打訊息"_s);
    button->setCursor(Qt::PointingHandCursor);
    QColor hover = c.onSurface;
    hover.setAlphaF(0.08f);
    button->setStyleSheet(u"QPushButton { border: none; border-radius: 0; background: transparent; }"
                          "QPushButton:hover, QPushButton:focus { background: %1; }"_s.arg(hover.name(QColor::HexArgb)));
    button->setMinimumHeight(56);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    auto* icon = new QLabel;
    icon->setPixmap(MirtIcons::pixmap(u"campaign"_s, 20, c.onSurfaceVariant, menu.devicePixelRatioF()));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* title = new QLabel(u"打訊息"_s);
    title->setFont(theme.font(AppTextStyle::labelLarge));
    title->setStyleSheet(u"color: %1;"_s.arg(c.onSurface.name()));
    auto* subtitle = new QLabel(u"送出並響鈴提醒"_s);
    subtitle->setFont(theme.font(AppTextStyle::bodySmall));
    subtitle->setStyleSheet(u"color: %1;"_s.arg(c.onSurfaceVariant.name()));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    for (auto* label : {icon, title, subtitle}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QObject::connect(button, &QPushButton::clicked, &menu, [&menu] { menu.pick(u"buzz"_s); });
    return button;
}

QCoro::Task<void> attachMenuPick(QPointer<ChatComposer> self, QPoint at) {
    auto entries = mirtAttachMenuItems(kComposerDesktop, !kComposerDesktop);
    entries.push_back(MirtMenuEntry::item(u"composerPoll"_s, u"投票"_s, u"poll"_s, u"poll"_s));
    if (self->canBuzz()) entries.push_back(MirtMenuEntry::custom(u"composerBuzz"_s, attachBuzzEntry));
    auto showing = MirtPopupMenu::show(self, at, std::move(entries), u"attachMenu"_s);
    const auto picked = co_await showing;
    if (!self || !picked) co_return;
    self->attach(picked->toString());
}

}  // namespace

void ChatComposer::openAttachMenu() {
    if (_params.locked) return;
    mirtSpawn(attachMenuPick(QPointer<ChatComposer>(this), _attachButton->mapToGlobal(QPoint(0, 0))),
              u"composer attach menu"_s);
}

void ChatComposer::attach(const QString& value) {
    // The menu paste belongs to layouts without a keyboard; the desktop pastes with Control+V.
    if (value == u"paste") {
        pasteImage();
        return;
    }
    if (value == u"poll") {
        createPoll();
        return;
    }
    if (value == u"buzz") {
        sendAndBuzz();
        return;
    }
    if (_attaching || _params.locked) return;
    _attaching = true;
    mirtSpawn(runAttach(QPointer<ChatComposer>(this), value), u"composer attach"_s);
}

QCoro::Task<void> ChatComposer::runAttach(QPointer<ChatComposer> self, QString value) {
    auto source = self->_container.read(mirtAttachmentSourceProvider);
    auto picking = mirtCapture(mirtPickAttachments(std::move(source), std::move(value)));
    const auto picked = co_await picking;
    if (!self) co_return;
    self->_attaching = false;
    if (picked.error) {
        reportChatError(picked.error, QString(), u"挑選附件失敗"_s);
        self->showNotice(mirtErrorText(picked.error));
        co_return;
    }
    if (picked.value->isEmpty()) co_return;
    auto sending = self->sendAttachments(*picked.value);
    co_await sending;
}

void ChatComposer::pasteImage() {
    if (_params.locked) return;
    mirtSpawn(runKeyPaste(QPointer<ChatComposer>(this)), u"composer image paste"_s);
}

QCoro::Task<void> ChatComposer::runKeyPaste(QPointer<ChatComposer> self) {
    const auto platform = self->_container.read(mirtPlatformAdaptersProvider);
    if (platform && platform->clipboard && mirtClipboardHasText(*platform->clipboard)) co_return;
    auto source = self->_container.read(mirtAttachmentSourceProvider);
    auto reading = mirtCapture(source->clipboardImage());
    const auto image = co_await reading;
    if (image.error) {
        reportChatError(image.error, QString(), u"讀取剪貼簿失敗"_s);
        if (self) self->showNotice(u"無法讀取剪貼簿："_s + mirtErrorText(image.error));
        co_return;
    }
    if (!*image.value) co_return;
    if (!self) {
        auto discarding = source->discardClipboardImage(**image.value);
        co_await discarding;
        co_return;
    }
    auto sending = self->sendAttachments({**image.value});
    co_await sending;
}

// ---- voice ----

void ChatComposer::toggleRecord() {
    if (_recorder) {
        finishRecord(true);
    } else {
        startRecord();
    }
}

void ChatComposer::cancelRecord() { finishRecord(false); }

void ChatComposer::startRecord() {
    if (_recorder || _startingRecord || _params.locked) return;
    const auto factory = _container.read(mirtVoiceRecorderFactory);
    std::shared_ptr<MirtVoiceRecorder> recorder = factory ? factory() : nullptr;
    if (!recorder) {
        showNotice(u"需要麥克風權限才能錄音"_s);
        return;
    }
    _startingRecord = true;
    mirtSpawn(runStartRecord(QPointer<ChatComposer>(this), std::move(recorder)), u"composer record start"_s);
}

namespace {

enum class RecordStart { started, refused, askedGranted, askedRefused };

QCoro::Task<RecordStart> attachStartRecorder(std::shared_ptr<MirtVoiceRecorder> recorder) {
    auto checking = recorder->hasPermission(false);
    if (!co_await checking) {
        auto asking = recorder->hasPermission(true);
        co_return co_await asking ? RecordStart::askedGranted : RecordStart::askedRefused;
    }
    auto starting = recorder->start();
    co_return co_await starting ? RecordStart::started : RecordStart::refused;
}

}  // namespace

QCoro::Task<void> ChatComposer::runStartRecord(QPointer<ChatComposer> self, std::shared_ptr<MirtVoiceRecorder> recorder) {
    auto starting = mirtCapture(attachStartRecorder(recorder));
    const auto outcome = co_await starting;
    const bool started = outcome.ok() && *outcome.value == RecordStart::started;
    if (!self || (started && (self->_params.readOnly || self->_params.locked))) {
        if (self) self->_startingRecord = false;
        if (started) {
            auto cancelling = mirtCapture(recorder->cancel());
            co_await cancelling;
        }
        co_return;
    }
    self->_startingRecord = false;
    if (outcome.error) {
        reportChatError(outcome.error, QString(), u"開始錄音失敗"_s);
        self->showNotice(u"無法開始錄音："_s + mirtErrorText(outcome.error));
        co_return;
    }
    switch (*outcome.value) {
        case RecordStart::askedGranted:
            self->showNotice(u"已取得麥克風權限，再按一次開始錄音"_s);
            co_return;
        case RecordStart::askedRefused:
        case RecordStart::refused:
            self->showNotice(u"需要麥克風權限才能錄音"_s);
            co_return;
        case RecordStart::started:
            break;
    }
    self->_recorder = std::move(recorder);
    self->_recordStartedAt = self->_clock.nowMs();
    self->_recordTick = self->_clock.periodic(kRecordTickMs, [raw = self.data()] { raw->renderRecordBar(); });
    self->render();
}

void ChatComposer::finishRecord(bool send) {
    if (!_recorder) return;
    const qint64 now = _clock.nowMs();
    const qint64 started = _recordStartedAt.value_or(now);
    _recordTick.cancel();
    std::shared_ptr<MirtVoiceRecorder> recorder = std::exchange(_recorder, nullptr);
    _recordStartedAt.reset();
    if (_input) render();
    mirtSpawn(runFinishRecord(QPointer<ChatComposer>(this), std::move(recorder), send, now - started),
              u"composer record finish"_s);
}

QCoro::Task<void> ChatComposer::runFinishRecord(QPointer<ChatComposer> self, std::shared_ptr<MirtVoiceRecorder> recorder,
                                                bool send, qint64 elapsedMs) {
    // The recorder goes with this coroutine's frame, after its last step.
    auto body = [](QPointer<ChatComposer> self, std::shared_ptr<MirtVoiceRecorder> recorder, bool send,
                   qint64 elapsedMs) -> QCoro::Task<void> {
        if (!send) {
            auto cancelling = recorder->cancel();
            co_await cancelling;
            co_return;
        }
        auto stopping = recorder->stop();
        const std::optional<QString> path = co_await stopping;
        if (!path) co_return;
        if (elapsedMs < kMinRecordMs) {
            // Too short to be meant: the recording is dropped with its file.
            QFile::remove(*path);
            if (self) self->showNotice(u"錄音時間太短"_s);
            co_return;
        }
        auto making = mirtAttachmentFromPath(*path, std::nullopt, elapsedMs);
        const ChatLocalAttachment voice = co_await making;
        if (!self) {
            QFile::remove(*path);
            co_return;
        }
        auto sending = self->sendAttachments({voice});
        co_await sending;
    };
    auto running = mirtCapture(body(self, recorder, send, elapsedMs));
    const auto outcome = co_await running;
    if (outcome.error) {
        reportChatError(outcome.error, QString(), u"錄音處理失敗"_s);
        if (self) self->showNotice(u"錄音失敗："_s + mirtErrorText(outcome.error));
    }
}

void ChatComposer::afterAttachParams(const ChatComposerParams& old) {
    // Locking cancels a recording too, after the frame (onLocked).
    if (!old.readOnly && _params.readOnly) finishRecord(false);
}

// ---- the recording bar ----

void ChatComposer::buildRecordBar(QBoxLayout* body) {
    _recordBar = new QWidget(_body);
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
    connect(_cancelRecordButton, &QPushButton::clicked, this, [this] { cancelRecord(); });
    row->addWidget(_cancelRecordButton);
    body->addWidget(_recordBar);
}

void ChatComposer::renderRecordBar() {
    const bool on = _recorder != nullptr;
    _recordBar->setVisible(on);
    const auto& c = AppTheme::of(this).colors;
    _micButton->setToolTip(on ? u"送出錄音"_s : QString());
    _micButton->setIcon(MirtIcons::icon(on ? u"stop"_s : u"mic"_s, on ? c.error : c.onSurfaceVariant));
    if (!on) return;
    const qint64 elapsed = std::max<qint64>(0, _clock.nowMs() - _recordStartedAt.value_or(_clock.nowMs()));
    _recordElapsed->setText(mirtDuration(elapsed));
}

void ChatComposer::restyleRecordBar() {
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    _recordBar->setStyleSheet(u"#recordingBar { background: %1; border-radius: 12px; }"_s.arg(
        c.secondaryContainer.name()));
    _recordIcon->setPixmap(MirtIcons::pixmap(u"mic"_s, 20, c.error, devicePixelRatioF()));
    QFont elapsed = theme.font(AppTextStyle::titleSmall);
    elapsed.setWeight(QFont::DemiBold);
    _recordElapsed->setFont(elapsed);
    _recordElapsed->setStyleSheet(u"color: %1;"_s.arg(c.onSecondaryContainer.name()));
    _recordHint->setFont(theme.font(AppTextStyle::bodyMedium));
    _recordHint->setStyleSheet(u"color: %1;"_s.arg(c.onSecondaryContainer.name()));
    mirtStyleButton(_cancelRecordButton, MirtButtonStyle::text);
}
