/*
 * Turns picked, pasted or dropped files into queued messages and runs the attach menu with its
 * poll and buzz entries. A menu value goes through attach, which either hands it on or starts a
 * picker; picked files and a pasted image then meet in sendAttachments. The work that waits runs
 * in static coroutines holding a QPointer, because the composer may be destroyed while a menu,
 * picker or send is open, so self is tested again after a wait before it is used. Failures are
 * reported and shown as notices through the host.
 */
#include "features/chats/composer/composer_attachments.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/overlays/mirt_popup_menu.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/logic/chat_model_utils.h"
#include "features/chat/logic/files/mirt_attachment_rules.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chats/composer/chat_composer_sender.h"
#include "features/chats/composer/chat_composer_widgets.h"
#include "features/chats/composer/composer_host.h"
#include "features/chats/composer/create_poll_sheet.h"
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
    // The temp folder is looked up once for the whole list, and mirtIsOwnTempAttachment judges
    // each path against it. The result of the removal is ignored, so a file that is already gone
    // does no harm.
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    for (const auto& a : attachments) {
        if (mirtIsOwnTempAttachment(a.path, temp)) QFile::remove(a.path);
    }
}

}  // namespace

// The button belongs to the given parent, not to this object. Passing this as the connection's
// context ends the click handler when this object dies, even if the button lives on.
ComposerAttachments::ComposerAttachments(ComposerHost& host, Buzz buzz, QWidget* parent)
    : _host(host), _buzz(std::move(buzz)) {
    _attachButton = composerButton(u"attachButton"_s, u"attach_file"_s, u"附件"_s, parent);
    connect(_attachButton, &QToolButton::clicked, this, [this] { openAttachMenu(); });
}

// ---- sending ----

QCoro::Task<bool> ComposerAttachments::sendAttachments(QList<ChatLocalAttachment> attachments) {
    // The sender and the room id are fixed here, before the first wait, so batches sent later
    // still go to the room where the send began, even if the host's params change meanwhile.
    return runSendAttachments(QPointer<ComposerAttachments>(this), _host.sender(), _host.params().roomId,
                              std::move(attachments));
}

QCoro::Task<bool> ComposerAttachments::runSendAttachments(QPointer<ComposerAttachments> self,
                                                   std::shared_ptr<MirtComposerSender> sender, qint64 roomId,
                                                   QList<ChatLocalAttachment> attachments) {
    if (attachments.isEmpty()) co_return false;
    // Nothing will be queued on this path, so the app's own temporary files have no further use
    // and are deleted before giving up.
    if (!self || self->_host.params().locked || !sender) {
        attachDropOwnTemp(attachments);
        co_return false;
    }
    QList<ChatLocalAttachment> kept;
    QList<ChatLocalAttachment> skipped;
    std::optional<QString> firstTooLarge;
    for (const auto& a : std::as_const(attachments)) {
        // A message from the size check means the file is too large. Only the first one is kept,
        // for the notice about a single file.
        if (auto tooLarge = mirtFileTooLargeMessage(a.mime, a.size)) {
            if (!firstTooLarge) firstTooLarge = tooLarge;
            skipped.append(a);
        } else {
            kept.append(a);
        }
    }
    if (!skipped.isEmpty()) {
        attachDropOwnTemp(skipped);
        // One file on its own gets its exact size message; in a larger set the skipped ones are
        // counted. With three files of which two are too large, the notice gives the number 2 and
        // the third is still sent.
        self->_host.showNotice(attachments.size() == 1
                             ? *firstTooLarge
                             : u"有 "_s + QString::number(skipped.size()) + u" 個檔案超過大小上限，已略過"_s);
    }
    // A skipped file already makes the answer false, even if the remaining files are all queued.
    bool result = skipped.isEmpty();
    // The reply is copied once before the loop, so a change of reply target during the waits does
    // not alter this send.
    std::optional<MirtMessageView> reply = self->_host.replyForSend();
    int failures = 0;
    QString failureText;
    bool anySent = false;
    const auto batches = mirtAttachmentBatches(kept);
    for (qsizetype i = 0; i < batches.size(); ++i) {
        MirtSendRequest request;
        request.attachments = batches[i];
        // A batch that fails leaves the reply for the next one.
        request.replyTo = anySent ? std::nullopt : reply;
        auto queued = mirtComposerQueue(sender, roomId, std::move(request));
        // Waiting here for one batch before building the next keeps the messages in order, and
        // lets the next batch know whether the reply has been used.
        const std::exception_ptr error = (co_await queued).error;
        // The composer has gone, so the rest is abandoned. The current batch's temporary files are
        // deleted only if it failed, since a queued message still needs its files. The later
        // batches were not queued, so theirs go too.
        if (!self) {
            if (error) attachDropOwnTemp(batches[i]);
            for (qsizetype j = i + 1; j < batches.size(); ++j) attachDropOwnTemp(batches[j]);
            co_return false;
        }
        if (!error) {
            // The reply is marked used at the first success only. If batch 1 fails and batch 2 is
            // queued, batch 2 carried the reply and marks it here.
            if (!anySent && reply) self->_host.markReplyUsed(reply->id);
            anySent = true;
            continue;
        }
        attachDropOwnTemp(batches[i]);
        // The text of the first failure is kept and later ones only raise the count. Three batches
        // with two failures give one notice with the number 2 and the first error's text, while
        // both errors are reported.
        if (failures == 0) failureText = mirtErrorText(error);
        reportChatError(error, QString(), u"送出附件失敗"_s);
        result = false;
        ++failures;
    }
    if (failures == 1) {
        self->_host.showNotice(failureText);
    } else if (failures > 1) {
        self->_host.showNotice(u"有 "_s + QString::number(failures) + u" 則無法傳送："_s + failureText);
    }
    // Called once for the whole set, even when some batches failed. The callback is copied out of
    // the params first, so it stays alive if calling it makes the host replace them.
    if (anySent) {
        if (auto onSent = self->_host.params().onSent) onSent();
    }
    co_return result;
}

// ---- the attach menu and paste ----

namespace {

// The buzz entry carries a subtitle, which plain menu items do not.
QWidget* attachBuzzEntry(MirtPopupMenu& menu) {
    // The entry is built by hand but ends like a plain item: a click picks the value "buzz", which
    // runAttachMenu passes to attach.
    const auto& theme = AppTheme::of(&menu);
    const auto& c = theme.colors;
    auto* button = new QPushButton;
    button->setObjectName(u"composerBuzz"_s);
    button->setAccessibleName(u"打訊息"_s);
    button->setCursor(Qt::PointingHandCursor);
    QColor hover = c.onSurface;
    hover.setAlphaF(0.08f);
    // The colour is written with HexArgb because the plain name would drop the 8 % opacity and
    // paint a solid block on hover.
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
    // The labels cover the button, so they let mouse events through; otherwise a click on the text
    // or the picture would not reach it.
    for (auto* label : {icon, title, subtitle}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The menu is the connection's context, so the captured reference is not used after the menu
    // has gone.
    QObject::connect(button, &QPushButton::clicked, &menu, [&menu] { menu.pick(u"buzz"_s); });
    return button;
}

}  // namespace

void ComposerAttachments::openAttachMenu() {
    if (_host.params().locked) return;
    mirtSpawn(runAttachMenu(QPointer<ComposerAttachments>(this), _attachButton->mapToGlobal(QPoint(0, 0))),
              u"composer attach menu"_s);
}

QCoro::Task<void> ComposerAttachments::runAttachMenu(QPointer<ComposerAttachments> self, QPoint at) {
    auto entries = mirtAttachMenuItems(kComposerDesktop, !kComposerDesktop);
    entries.push_back(MirtMenuEntry::item(u"composerPoll"_s, u"投票"_s, u"poll"_s, u"poll"_s));
    // The callback may be unset, and it is asked anew at each opening, so the entry follows the
    // current room and lock.
    if (self->_buzz.offered && self->_buzz.offered()) {
        entries.push_back(MirtMenuEntry::custom(u"composerBuzz"_s, attachBuzzEntry));
    }
    auto showing = MirtPopupMenu::show(self->_host.view(), at, std::move(entries), u"attachMenu"_s);
    const auto picked = co_await showing;
    // No value means the menu was closed without a choice.
    if (!self || !picked) co_return;
    self->attach(picked->toString());
}

void ComposerAttachments::attach(const QString& value) {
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
        if (_buzz.start) _buzz.start();
        return;
    }
    // One picker at a time: a second request is dropped while the first is open. Paste, poll and
    // buzz returned above and are not held back by this flag.
    if (_attaching || _host.params().locked) return;
    // The flag must be set before the spawn. A QCoro task runs at once up to its first wait, and
    // runAttach may clear the flag right there when the container is gone; setting it afterwards
    // would block picking for good.
    _attaching = true;
    mirtSpawn(runAttach(QPointer<ComposerAttachments>(this), value), u"composer attach"_s);
}

QCoro::Task<void> ComposerAttachments::runAttach(QPointer<ComposerAttachments> self, QString value) {
    ProviderContainer* container = self->_host.container().get();
    if (!container) {
        self->_attaching = false;
        co_return;
    }
    auto source = container->read(mirtAttachmentSourceProvider);
    // mirtCapture turns an exception into the error field of its result, so a failed pick can be
    // handled below like a value.
    auto picking = mirtCapture(mirtPickAttachments(std::move(source), std::move(value)));
    const auto picked = co_await picking;
    if (!self) co_return;
    // Cleared as soon as the picker has answered, before the send, so more files can be picked
    // while these are being queued.
    self->_attaching = false;
    if (picked.error) {
        reportChatError(picked.error, QString(), u"挑選附件失敗"_s);
        self->_host.showNotice(mirtErrorText(picked.error));
        co_return;
    }
    if (picked.value->isEmpty()) co_return;
    auto sending = self->sendAttachments(*picked.value);
    co_await sending;
}

void ComposerAttachments::pasteImage() {
    if (_host.params().locked) return;
    mirtSpawn(runKeyPaste(QPointer<ComposerAttachments>(this)), u"composer image paste"_s);
}

QCoro::Task<void> ComposerAttachments::runKeyPaste(QPointer<ComposerAttachments> self) {
    ProviderContainer* container = self->_host.container().get();
    if (!container) co_return;
    const auto platform = container->read(mirtPlatformAdaptersProvider);
    // Text wins over a picture: a clipboard that offers both sends nothing from here.
    if (platform && platform->clipboard && mirtClipboardHasText(*platform->clipboard)) co_return;
    // The source is kept in a local because it is needed after the wait, when self may have gone.
    auto source = container->read(mirtAttachmentSourceProvider);
    auto reading = mirtCapture(source->clipboardImage());
    const auto image = co_await reading;
    if (image.error) {
        reportChatError(image.error, QString(), u"讀取剪貼簿失敗"_s);
        // The error is reported in either case, but the notice needs a living composer.
        if (self) self->_host.showNotice(u"無法讀取剪貼簿："_s + mirtErrorText(image.error));
        co_return;
    }
    if (!*image.value) co_return;
    // The image has been read but nobody is left to send it, so it is handed back to its source to
    // be discarded.
    if (!self) {
        auto discarding = source->discardClipboardImage(**image.value);
        co_await discarding;
        co_return;
    }
    auto sending = self->sendAttachments({**image.value});
    co_await sending;
}


// ---- the poll ----

void ComposerAttachments::createPoll() {
    // The sender and the room are taken when the sheet opens, so the poll goes to that room even
    // if the composer has moved on by the time it is filled in.
    auto s = _host.sender();
    if (!s) return;
    mirtSpawn(runCreatePoll(QPointer<ComposerAttachments>(this), std::move(s), _host.params().roomId),
              u"composer poll"_s);
}

QCoro::Task<void> ComposerAttachments::runCreatePoll(QPointer<ComposerAttachments> self,
                                                     std::shared_ptr<MirtComposerSender> sender, qint64 roomId) {
    ProviderContainer* container = self->_host.container().get();
    // Without a container or platform adapters the sheet gets a null date picker.
    const auto platform = container ? container->read(mirtPlatformAdaptersProvider) : nullptr;
    auto showing =
        showCreatePollSheet(self->_host.view(), sender->serverClock(), platform ? platform->dateTimePicker : nullptr);
    const std::optional<MirtPollInput> input = co_await std::move(showing);
    // A sheet closed without input sends nothing, and neither does one that outlived the composer.
    if (!input || !self) co_return;
    auto sending = mirtCapture(sender->sendPoll(*input, roomId));
    const auto sent = co_await std::move(sending);
    if (sent.error) {
        reportChatError(sent.error, QString(), u"建立投票失敗"_s);
        if (self) self->_host.showNotice(mirtErrorText(sent.error));
        co_return;
    }
    if (!self) co_return;
    // Reached only after sendPoll succeeded; as with onSent, a copy of the callback is called.
    if (auto onPollSent = self->_host.params().onPollSent) onPollSent();
}
