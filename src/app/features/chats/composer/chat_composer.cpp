/*
 * Puts together the input area of a conversation and keeps its parts in step. build makes the
 * widgets and the parts for text, lookups, buzz, attachments and voice, which reach back through
 * the composer as their ComposerHost. Changes arrive as new parameters, text edits, keys or panel
 * toggles; they update _params, _panel or a part, and render then brings the widgets in line with
 * that state. Colours go another way, through restyle, which runs at construction and when the
 * theme changes. A locked conversation hides the whole body behind a bar.
 */
#include "features/chats/composer/chat_composer.h"

#include "features/stickers/panels/mirt_emoji_panel.h"
#include "features/stickers/panels/mirt_sticker_panel.h"

#include "core/config/theme/app_theme.h"
#include "core/providers/app_providers.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/emoji/mirt_emoji_picker.h"
#include "features/chat/views/emoji/mirt_emoji_text_edit.h"
#include "features/chats/composer/chat_composer_sender.h"
#include "features/chats/composer/chat_composer_widgets.h"
#include "features/chats/composer/composer_attachments.h"
#include "features/chats/composer/composer_buzz.h"
#include "features/friends/friend_providers.h"
#include "features/screenshot/session/screenshot_session_providers.h"
#include "foundation/async/spawn.h"
#include "features/stickers/visibility/mirt_hide_stickers.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int kPanelMaxHeight = 280;

}  // namespace

// Keeps handles to the container and the clock, not references, so each use of the container asks
// for it anew and copes with null. build comes first, as everything after it uses the widgets and
// parts it makes.
ChatComposer::ChatComposer(ProviderContainer& container, MirtClock& clock, ChatComposerParams params,
                           QWidget* parent)
    : QWidget(parent), _container(container.handle()), _clock(clock.handle()), _params(std::move(params)) {
    setObjectName(u"chatComposer"_s);
    build();
    connect(&_text->controller(), &MirtEmojiTextEditingController::valueChanged, this, [this] { onChanged(); });
    // restyle can set tool icons back to the plain colour, and render then colours the one whose
    // panel is open. The order has to stay, here and in changeEvent.
    restyle();
    render();
}

ChatComposer::~ChatComposer() {
    // The parts go before the widgets they made, the later parts before the ones they use.
    disconnect(&_text->controller(), nullptr, this, nullptr);
    // Reverse of the order in build: voice was given the attachments, and lookups and buzz were
    // given the text part, which therefore goes last. Left to ~QWidget, the child widgets would be
    // deleted after the parts in any case, but the order among the parts is set here.
    _voice.reset();
    _attachments.reset();
    _buzz.reset();
    _lookups.reset();
    _text.reset();
}

// Null once the container is gone, so callers must test the result.
std::shared_ptr<MirtComposerSender> ChatComposer::sender() const {
    ProviderContainer* container = _container.get();
    return container ? container->read(mirtComposerSenderProvider) : nullptr;
}

void ChatComposer::setParams(ChatComposerParams params) {
    // The old set is kept for the comparisons below, which act on transitions and not on the
    // present values: passing the same locked parameters twice runs onLocked once.
    const ChatComposerParams old = std::exchange(_params, std::move(params));
    const auto replyId = [](const ChatComposerParams& p) { return p.replyTo ? std::optional(p.replyTo->id) : std::nullopt; };
    // The mark of a used reply belongs to one choice of message. Going from a reply to 5 to none
    // and back to 5 clears it on the way, so 5 can be replied to again.
    if (replyId(old) != replyId(_params)) _usedReplyId.reset();
    if (old.roomType != _params.roomType) _text->onRoomTypeChanged();
    if (!old.locked && _params.locked) {
        // After the frame that shows the bar, and only if it still stands.
        QTimer::singleShot(0, this, [self = QPointer<ChatComposer>(this)] {
            if (self && self->_params.locked) self->onLocked();
        });
    }
    // Locking cancels a recording too, after the frame (onLocked).
    if (!old.readOnly && _params.readOnly) _voice->finishRecord(false);
    // Runs even when none of the checks above matched, since a snippet or the blocked state may
    // have changed under the same ids.
    render();
}

// The locked state hides the body but does not reset it; this does. The render inside closePanel
// stops early while locked, so the cleared _panel shows its effect at the first render after
// unlocking.
void ChatComposer::onLocked() {
    _lookups->closeZavo();
    closePanel();
    _voice->finishRecord(false);
}

// ---- building and drawing ----

void ChatComposer::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // A sibling of _body, not a child, so that render can show one and hide the other.
    _lockedBar = new QWidget(this);
    _lockedBar->setObjectName(u"directLockBanner"_s);
    auto* lockRow = new QHBoxLayout(_lockedBar);
    lockRow->setContentsMargins(16, 14, 16, 14);
    lockRow->setSpacing(10);
    auto* lockIcon = new QLabel(_lockedBar);
    lockIcon->setObjectName(u"directLockIcon"_s);
    lockRow->addWidget(lockIcon, 0, Qt::AlignTop);
    _lockedText = new QLabel(_lockedBar);
    _lockedText->setObjectName(u"directLockText"_s);
    _lockedText->setWordWrap(true);
    lockRow->addWidget(_lockedText, 1);
    _addFriendButton = new QPushButton(u"輸入好友碼"_s, _lockedBar);
    _addFriendButton->setObjectName(u"directLockAddFriend"_s);
    _addFriendButton->setCursor(Qt::PointingHandCursor);
    // The container is looked up at the click, not captured, because it may have gone since the
    // button was made.
    connect(_addFriendButton, &QPushButton::clicked, this, [this] {
        if (ProviderContainer* container = _container.get()) openMirtFriendAdd(*container);
    });
    lockRow->addWidget(_addFriendButton, 0, Qt::AlignVCenter);
    column->addWidget(_lockedBar);

    _body = new QWidget(this);
    auto* body = new QVBoxLayout(_body);
    body->setContentsMargins(12, 6, 12, 10);
    body->setSpacing(6);
    column->addWidget(_body);

    ComposerHost& host = *this;
    ComposerText::Keys keys;
    keys.escape = [this] { return onEscape(); };
    // _lookups does not exist yet when this is set. The lambda reads the member when the key is
    // pressed, by which time build has finished.
    keys.enter = [this] { return _lookups->enter(); };
    keys.paste = [this] { pasteImage(); };
    _text = std::make_unique<ComposerText>(host, std::move(keys), _body);
    // The order follows the needs: lookups and buzz take the text part, and voice takes the
    // attachments.
    _lookups = std::make_unique<ComposerLookups>(host, *_text, _body);
    _buzz = std::make_unique<ComposerBuzz>(host, *_text);
    ComposerAttachments::Buzz buzz;
    // The attachments get the buzz as two callbacks and so need no ComposerBuzz; offered is a
    // question to ask anew, as the answer can change.
    buzz.offered = [this] { return canBuzz(); };
    buzz.start = [this] { sendAndBuzz(); };
    _attachments = std::make_unique<ComposerAttachments>(host, std::move(buzz), _body);
    _voice = std::make_unique<ComposerVoice>(host, *_attachments, _body);

    // From here on the order of adding is the order on screen: lookup menus on top, then the reply
    // bar, the parked draft, recording and hint, and the input row. Panels are added later and
    // land below that row.
    body->addWidget(_lookups->mentionMenu());
    body->addWidget(_lookups->zavoMenu());

    _replyBar = new QWidget(_body);
    _replyBar->setObjectName(u"replyBar"_s);
    auto* reply = new QHBoxLayout(_replyBar);
    reply->setContentsMargins(12, 6, 4, 6);
    reply->setSpacing(8);
    auto* replyIcon = new QLabel(_replyBar);
    replyIcon->setObjectName(u"replyIcon"_s);
    reply->addWidget(replyIcon);
    auto* replyTexts = new QVBoxLayout;
    replyTexts->setSpacing(0);
    _replyTitle = new QLabel(_replyBar);
    _replySnippet = new ComposerElidedLabel(_replyBar);
    _replySnippet->setObjectName(u"replySnippet"_s);
    replyTexts->addWidget(_replyTitle);
    replyTexts->addWidget(_replySnippet);
    reply->addLayout(replyTexts, 1);
    auto* cancelReply = composerButton(u"cancelReply"_s, u"close"_s, u"取消回覆"_s, _replyBar);
    // The callback is copied before the call, because it may lead to setParams, which replaces
    // _params and would destroy the function while it runs.
    connect(cancelReply, &QToolButton::clicked, this, [this] {
        if (auto fn = _params.onCancelReply) fn();
    });
    reply->addWidget(cancelReply);
    body->addWidget(_replyBar);

    body->addWidget(_text->parkedBar());
    body->addWidget(_voice->recordBar());
    body->addWidget(_text->bridgeHintLabel());

    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    _stickerButton = composerButton(u"stickerButton"_s, u"image_outlined"_s, u"貼圖"_s, _body);
    connect(_stickerButton, &QToolButton::clicked, this, [this] { togglePanel(ComposerPanel::sticker); });
    _screenshotButton = composerButton(u"screenshotButton"_s, u"screenshot_monitor"_s, u"截圖"_s, _body);
    // start gives a task that nothing here waits for, so mirtSpawn takes it over under a name.
    connect(_screenshotButton, &QToolButton::clicked, this, [this] {
        ProviderContainer* container = _container.get();
        if (!container) return;
        mirtSpawn(container->notifier(screenshotControllerProvider)->start(ScreenshotTrigger::button),
                  u"screenshot"_s);
    });
    // Bottom alignment keeps the buttons on the last line when the input grows taller.
    row->addWidget(_attachments->attachButton(), 0, Qt::AlignBottom);
    row->addWidget(_stickerButton, 0, Qt::AlignBottom);
    row->addWidget(_screenshotButton, 0, Qt::AlignBottom);

    // Belongs to the text field and sits in the field's own row, unlike the other buttons of this
    // row.
    _emojiButton = composerButton(u"emojiButton"_s, u"emoji_emotions_outlined"_s, u"表情符號"_s, _text->field());
    connect(_emojiButton, &QToolButton::clicked, this, [this] { togglePanel(ComposerPanel::emoji); });
    _text->fieldRow()->addWidget(_emojiButton, 0, Qt::AlignBottom);
    row->addWidget(_text->field(), 1, Qt::AlignBottom);
    row->addWidget(_text->sendButton(), 0, Qt::AlignBottom);
    row->addWidget(_voice->micButton(), 0, Qt::AlignBottom);
    body->addLayout(row);
    _text->fitInputHeight();
}

// Makes a panel when it is first opened and keeps it hidden afterwards, so a conversation where
// none is opened does not pay for them. render calls this before it sets their visibility.
void ChatComposer::ensurePanels() {
    const int windowHeight = window()->height();
    // Two fifths of the window, up to the limit: a window 600 px high gives 240, one of 800 would
    // give 320 and gets 280. A height of zero falls back to the limit.
    const int height = windowHeight > 0 ? std::min(int(0.4 * windowHeight), kPanelMaxHeight) : kPanelMaxHeight;
    const auto& theme = AppTheme::of(this);
    // The picker's configuration is made for one colour scheme and height.
    if (_emojiPanel && (_emojiPanelHeight != height || _emojiPanelScheme != theme.colors.surface)) {
        // Taken out of the body at once but deleted on a later turn of the event loop, so a signal
        // still being handled does not lose its sender. The cleared pointer lets the code below
        // make a new panel, now or at the next opening.
        _emojiPanel->hide();
        _emojiPanel->setParent(nullptr);
        _emojiPanel->deleteLater();
        _emojiPanel = nullptr;
    }
    ProviderContainer* container = _container.get();
    if (_panel == ComposerPanel::emoji && !_emojiPanel && container) {
        // The panel's callbacks hold this guarded pointer and test it before they reach into the
        // composer, so a late call does nothing.
        QPointer<ChatComposer> self(this);
        auto preferences = container->read(preferencesStoreProvider);
        // A copy, since the picker function can be called long after this theme reference was
        // taken.
        const AppColorScheme colors = theme.colors;
        // The picker is made for each body height the panel asks for (less under its tabs).
        auto picker = [self, preferences, colors](int pickerHeight, QWidget* parent) -> QWidget* {
            if (!self) return nullptr;
            auto* p = new MirtEmojiPicker(mirtEmojiPickerConfig(colors, pickerHeight), preferences, parent);
            p->setObjectName(u"emojiPicker"_s);
            connect(p, &MirtEmojiPicker::emojiSelected, self, [self](const QString& emoji) {
                // The controller is asked for at each signal, and the new value is worked out from
                // its current one, so the emoji goes in at the cursor or selection of that moment.
                // setValue reports back through onChanged as typing does.
                auto& controller = self->_text->controller();
                controller.setValue(mirtInsertText(controller.value(), emoji));
            });
            connect(p, &MirtEmojiPicker::backspacePressed, self, [self] {
                auto& controller = self->_text->controller();
                controller.setValue(mirtBackspace(controller.value()));
            });
            return p;
        };
        auto* panel = new MirtEmojiPanel(*container, height, std::move(picker), [self](const MirtStickerRef& sticker) {
            if (self) self->insertInlineEmoji(sticker);
        }, _body);
        _body->layout()->addWidget(panel);
        _emojiPanel = panel;
        _emojiPanelHeight = height;
        _emojiPanelScheme = theme.colors.surface;
    }
    // Unlike the emoji panel this one is not remade for a new height or theme; the loop at the end
    // gives it the new height.
    if (_panel == ComposerPanel::sticker && !_stickerPanel && container) {
        QPointer<ChatComposer> self(this);
        auto* panel = new MirtStickerPanel(*container, [self](const MirtStickerRef& sticker) {
            if (self) self->sendSticker(sticker);
        }, height, _body);
        _body->layout()->addWidget(panel);
        _stickerPanel = panel;
    }
    for (QWidget* panel : {_emojiPanel, _stickerPanel}) {
        if (panel) panel->setFixedHeight(height);
    }
}

// Safe to call again at any time, since it sets the widgets from the current state and not from
// what changed. The calls on _text come before the microphone is decided, which depends on
// filled().
void ChatComposer::render() {
    const bool locked = _params.locked;
    _lockedBar->setVisible(locked);
    _body->setVisible(!locked);
    _lockedText->setText(_params.peerBlocked ? u"你已封鎖對方，解除封鎖後才能重新加好友"_s
                                             : u"你們目前不是好友，無法傳送訊息。向對方索取好友碼即可重新加好友。"_s);
    _addFriendButton->setVisible(!_params.peerBlocked);
    // The rest concerns the hidden body. It is brought up to date by the render that follows
    // unlocking.
    if (locked) return;

    _lookups->render();
    renderReplyBar();
    _text->render();

    ProviderContainer* container = _container.get();
    // Without a container the setting cannot be read, and stickers count as shown.
    const bool hideStickers = container && container->read(mirtHideStickersProvider);
    _stickerButton->setVisible(!hideStickers);
    const auto& c = AppTheme::of(this).colors;
    const bool stickerOpen = _panel == ComposerPanel::sticker;
    _stickerButton->setToolTip(stickerOpen ? u"收起貼圖"_s : u"貼圖"_s);
    _stickerButton->setIcon(MirtIcons::icon(u"image_outlined"_s, stickerOpen ? c.primary : c.onSurfaceVariant));
    const bool emojiOpen = _panel == ComposerPanel::emoji;
    _emojiButton->setToolTip(emojiOpen ? u"收起表情符號"_s : u"表情符號"_s);
    _emojiButton->setIcon(MirtIcons::icon(u"emoji_emotions_outlined"_s, emojiOpen ? c.primary : c.onSurfaceVariant));

    _voice->micButton()->setVisible(!_text->filled());
    _voice->render();

    // Has to run before the two lines below: it may create a panel, or drop one and leave its
    // pointer null.
    ensurePanels();
    if (_emojiPanel) _emojiPanel->setVisible(emojiOpen);
    // Hiding stickers also hides an open panel while _panel keeps its value, so the panel returns
    // at the first render after the setting is turned off.
    if (_stickerPanel) _stickerPanel->setVisible(stickerOpen && !hideStickers);
}

void ChatComposer::renderReplyBar() {
    // Without a reply the labels keep their old text, which the hidden bar does not show.
    _replyBar->setVisible(_params.replyTo.has_value());
    if (!_params.replyTo) return;
    const auto& message = *_params.replyTo;
    _replyTitle->setText(u"回覆 "_s + message.senderName);
    _replySnippet->setText(mirtMessageSnippet(message));
}

// Applies the theme's fonts and colours. It needs the widgets and parts from build, and the
// findChild calls rely on the object names given there.
void ChatComposer::restyle() {
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    // Set before the sheets below. They can change palettes, which comes back through changeEvent;
    // with the old colour still here, restyle would be entered again from within itself.
    _styledFor = c.surface;
    // Each rule on the widgets it is for: one sheet on the composer put every widget in it
    // through the style sheet machinery (about a tenth of opening a room).
    _background = c.surfaceContainerLow;
    update();
    // The name in the selector keeps the background and the border off the labels and the button
    // inside the bar.
    _replyBar->setStyleSheet(u"#%1 { background: %2; border-left: 3px solid %3; border-radius: 6px; }"_s.arg(
        _replyBar->objectName(), c.surfaceContainerHigh.name(), c.primary.name()));
    _lockedBar->setStyleSheet(u"#directLockBanner { background: %1; }"_s.arg(c.surfaceContainerLow.name()));
    const QString toolButton = u"QToolButton { border: none; border-radius: 18px; }"
                               "QToolButton:hover { background: %1; }"_s.arg(c.surfaceContainerHighest.name());
    // Finds the parts' buttons as well, at any depth below the composer.
    for (auto* button : findChildren<QToolButton*>()) button->setStyleSheet(toolButton);
    _replyTitle->setFont(theme.font(AppTextStyle::labelMedium));
    _replyTitle->setStyleSheet(u"color: %1; font-weight: 600;"_s.arg(c.primary.name()));
    _replySnippet->setFont(theme.font(AppTextStyle::bodySmall));
    _replySnippet->setColor(c.onSurfaceVariant);
    _lockedText->setFont(theme.font(AppTextStyle::bodyMedium));
    _lockedText->setStyleSheet(u"color: %1;"_s.arg(c.onSurfaceVariant.name()));
    mirtStyleButton(_addFriendButton, MirtButtonStyle::tonal);
    _lockedBar->findChild<QLabel*>(u"directLockIcon"_s)
        ->setPixmap(MirtIcons::pixmap(u"lock"_s, 20, c.onSurfaceVariant, devicePixelRatioF()));
    _replyBar->findChild<QLabel*>(u"replyIcon"_s)
        ->setPixmap(MirtIcons::pixmap(u"reply"_s, 18, c.primary, devicePixelRatioF()));
    for (auto* button : findChildren<QToolButton*>()) {
        // The icon name is read from a property on the button; a button without one keeps the icon
        // it has.
        const QString icon = button->property("mirtIcon").toString();
        if (!icon.isEmpty()) setComposerButtonIcon(button, icon, c.onSurfaceVariant);
    }
    // After the loop, which would otherwise put the plain colour back on the send button. The
    // parts follow for the same reason, so their own colours are the last to be set.
    setComposerButtonIcon(_text->sendButton(), u"send"_s, c.primary);
    _voice->restyle(theme);
    _lookups->restyle(theme);
    _text->restyle(theme);
}

void ChatComposer::paintEvent(QPaintEvent* event) {
    // Painted, not a sheet: a palette colour would hide a change of theme from the composer.
    QPainter(this).fillRect(event->rect(), _background);
}

void ChatComposer::changeEvent(QEvent* event) {
    // The base class goes first. The test of _text below matters because change events can arrive
    // while build has not made the parts yet.
    QWidget::changeEvent(event);
    // Style sheets change palettes too: only a new theme restyles.
    if (event->type() == QEvent::PaletteChange && _text && AppTheme::of(this).colors.surface != _styledFor) {
        restyle();
        render();
    }
}

void ChatComposer::insertInlineEmoji(const MirtStickerRef& sticker) {
    auto& controller = _text->controller();
    // A refused insertion is explained just when the count has reached the limit; a refusal for
    // another reason passes without a notice.
    if (!controller.insertEmoji(sticker) && controller.emojiCount() >= kMirtMaxInlineEmojis) {
        showNotice(u"一則訊息最多 30 個表情貼"_s);
    }
}

void ChatComposer::showNotice(const QString& text) {
    // With no snack bar host around the composer the notice is dropped. Queue mode lets one
    // already showing finish, and each stays for 4 seconds.
    if (auto* host = MirtSnackBarHost::nearest(this)) {
        host->show(MirtSnackBarSpec(text).withDuration(4000), MirtSnackBarMode::queue);
    }
}

// Gives a reply target to one message and not to those after it. With replyTo 42 and nothing used,
// 42 is returned; once _usedReplyId holds 42 the result is empty, even while the parameters still
// carry it. setParams clears the mark when the target changes.
std::optional<MirtMessageView> ChatComposer::replyForSend() const {
    if (_params.replyTo && _params.replyTo->id != _usedReplyId) return _params.replyTo;
    return std::nullopt;
}

// ---- text changes and keys ----

void ChatComposer::onChanged() {
    // The text part goes first and the value is read afterwards, so the lookups see the text as
    // that part leaves it.
    const bool textChanged = _text->onChanged();
    const MirtTextValue value = _text->controller().value();
    // Kept in a variable of its own: written straight into the condition, the call would be
    // skipped whenever textChanged is true, and the mention menu would lag behind the text.
    const bool mentionChanged = _lookups->updateMention(value);
    if (textChanged || mentionChanged) render();
    _lookups->updateZavo(value);
}

// Closes one thing per press: an open lookup takes the key first, then the panel. False tells the
// text part that nothing here used the key.
bool ChatComposer::onEscape() {
    if (_lookups->escape()) return true;
    if (_panel == ComposerPanel::none) return false;
    closePanel();
    return true;
}

// ---- panels and focus ----

void ChatComposer::focusInput() {
    // A read-only conversation does not take the focus, also when togglePanel asks for it.
    if (_params.readOnly) return;
    _text->input()->setFocus(Qt::OtherFocusReason);
}

void ChatComposer::dismissInput() {
    // Clears the focus wherever it is in the application, not just in this composer.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    closePanel();
}

void ChatComposer::togglePanel(ComposerPanel panel) {
    // The same button closes its panel, the other one switches: with emoji open, pressing sticker
    // leaves sticker open. One value for both means that two panels cannot be open together.
    _panel = _panel == panel ? ComposerPanel::none : panel;
    render();
    // The click may have moved the focus to the button; this returns it, so typing can go on
    // beside the open panel.
    focusInput();
}

void ChatComposer::closePanel() {
    // With nothing open there is no state to change, so the render is saved.
    if (_panel == ComposerPanel::none) return;
    _panel = ComposerPanel::none;
    render();
}

// ---- what the pane and the tests call, handed to the parts ----

MirtEmojiTextEditingController& ChatComposer::controller() const { return _text->controller(); }
// Refers to the text part's own list, so it must not be kept beyond the composer, and its contents
// can change with later edits.
const QList<MirtMention>& ChatComposer::mentions() const { return _text->mentions(); }
const QList<MirtZavoRef>& ChatComposer::zavoRefs() const { return _text->zavoRefs(); }
bool ChatComposer::bridgeHintShown() const { return _text->bridgeHintShown(); }
bool ChatComposer::hasParkedDraft() const { return _text->hasParkedDraft(); }
void ChatComposer::insertMention(const ChatMemberOption& member) { _text->insertMention(member); }
void ChatComposer::sendText() { _text->sendText(); }
void ChatComposer::sendSticker(const MirtStickerRef& sticker) { _text->sendSticker(sticker); }

// Takes the list by value and moves it on, so the caller's own list need not live until the task
// ends.
QCoro::Task<bool> ChatComposer::sendAttachments(QList<ChatLocalAttachment> attachments) {
    return _attachments->sendAttachments(std::move(attachments));
}
void ChatComposer::attach(const QString& value) { _attachments->attach(value); }
void ChatComposer::openAttachMenu() { _attachments->openAttachMenu(); }
// Reached from the paste key as well, through the callback set in build.
void ChatComposer::pasteImage() { _attachments->pasteImage(); }
void ChatComposer::createPoll() { _attachments->createPoll(); }
void ChatComposer::toggleRecord() { _voice->toggleRecord(); }
// False drops the recording; locking and turning read-only end it in the same way.
void ChatComposer::cancelRecord() { _voice->finishRecord(false); }
bool ChatComposer::recording() const { return _voice->recording(); }
bool ChatComposer::canBuzz() const { return _buzz->canBuzz(); }
void ChatComposer::sendAndBuzz() { _buzz->sendAndBuzz(); }
