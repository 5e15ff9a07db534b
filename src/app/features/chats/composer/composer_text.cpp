/*
 * Turns what is typed in the composer into send requests, and gives it back when a send fails. A
 * key press reaches onKey through the event filter. An Enter that nobody else takes leads to
 * sendText, which empties the field into a Draft and hands that to a coroutine. The coroutine
 * keeps the draft until the queue has answered, so a failure can put it back into the field or
 * park it beside newer text. Mentions and project references are kept in lists next to the text,
 * so code that replaces the text has to keep them in step. render() shows the state that
 * onChanged, onRoomTypeChanged and the draft steps leave behind.
 */
#include "features/chats/composer/composer_text.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_accessible.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/logic/composer_marks.h"
#include "features/chat/logic/zavo/zavo_cards.h"
#include "features/chat/views/emoji/mirt_emoji_text_edit.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chats/composer/chat_composer_sender.h"
#include "features/chats/composer/chat_composer_widgets.h"
#include "features/chats/composer/composer_host.h"
#include "features/chats/composer/mirt_attach_menu.h"
#include "foundation/async/spawn.h"

#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QGuiApplication>
#include <QtGui/QInputMethod>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextDocument>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kBridgeHintLimit = 800;  // code points the companion service surely keeps

}  // namespace

// The length is counted in code points, so a character stored as two UTF-16 units counts once.
// Exactly 800 gives no hint, 801 does. Callers in this class pass the encoded text, not what the
// field displays.
bool mirtShowBridgeTruncateHint(MirtRoomType roomType, QStringView messageText) {
    if (roomType != MirtRoomType::quillow) return false;
    return messageText.toUcs4().size() > kBridgeHintLimit;
}

// The controller is made before build(), because the field takes it by reference. It asks
// markRanges for the ranges to mark through a callback bound to this object.
ComposerText::ComposerText(ComposerHost& host, Keys keys, QWidget* parent) : _host(host), _keys(std::move(keys)) {
    _controller = std::make_unique<MirtEmojiTextEditingController>(
        [this](const QString& text) { return markRanges(text); });
    build(parent);
}

ComposerText::~ComposerText() {
    // The field holds the controller by reference: it goes while the controller still lives.
    _input->removeEventFilter(this);
    // The field has to be alive at this point, so this object must be destroyed before the parent
    // widget that would delete the field as its child. The member is already null while the
    // field's destructor runs.
    delete std::exchange(_input, nullptr);
}

void ComposerText::build(QWidget* parent) {
    // A failed draft kept aside while the field holds newer text.
    _parkedBar = new QWidget(parent);
    _parkedBar->setObjectName(u"failedDraftBar"_s);
    auto* parked = new QHBoxLayout(_parkedBar);
    parked->setContentsMargins(12, 4, 4, 4);
    auto* parkedText = new QLabel(u"有一則訊息未送出，草稿已保留"_s, _parkedBar);
    parkedText->setObjectName(u"failedDraftText"_s);
    parked->addWidget(parkedText, 1);
    auto* restore = new QPushButton(u"取回"_s, _parkedBar);
    restore->setObjectName(u"restoreFailedDraft"_s);
    // Without focus on click, the button leaves the caret and any running composition in the field
    // alone.
    restore->setFocusPolicy(Qt::NoFocus);
    connect(restore, &QPushButton::clicked, this, [this] { restoreParkedDraft(); });
    parked->addWidget(restore);
    auto* drop = composerButton(u"dropFailedDraft"_s, u"close"_s, u"捨棄草稿"_s, _parkedBar);
    connect(drop, &QToolButton::clicked, this, [this] {
        _parked.reset();
        _host.refresh();
    });
    parked->addWidget(drop);

    _bridgeHintLabel = new QLabel(u"訊息較長，Quillow 可能只收到開頭部分，其餘內容請至Velkin查看"_s, parent);
    _bridgeHintLabel->setObjectName(u"bridgeTruncateHint"_s);
    _bridgeHintLabel->setWordWrap(true);
    mirtSetAccessibleRole(_bridgeHintLabel, QAccessible::AlertMessage);

    _field = new QWidget(parent);
    _field->setObjectName(u"composerField"_s);
    _field->setAttribute(Qt::WA_StyledBackground);
    _fieldRow = new QHBoxLayout(_field);
    _fieldRow->setContentsMargins(14, 2, 4, 2);
    _fieldRow->setSpacing(0);
    ProviderContainer* container = _host.container().get();
    // With no container the field gets a null image provider factory and is still built.
    _input = new MirtEmojiTextEdit(*_controller, container ? container->read(mirtImageProviderFactory) : nullptr,
                                   _field);
    _input->setObjectName(u"composerInput"_s);
    _input->setPlaceholderText(u"輸入訊息（Enter 送出，Shift+Enter 換行）"_s);
    _input->setFrameShape(QFrame::NoFrame);
    _input->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _input->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _input->setTabChangesFocus(true);
    _input->installEventFilter(this);
    _input->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_input, &QWidget::customContextMenuRequested, this, [this](QPoint pos) {
        // Pasting an image from this menu is offered only off the desktop.
        QMenu* menu = mirtPasteImageContextMenu(_input, false, {});
        // Each request makes a new menu, so a closed one has to delete itself or they would pile
        // up under the field.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(_input->viewport()->mapToGlobal(pos));
    });
    // The document's size also changes when lines wrap anew after a change of width, so the height
    // follows the layout and not just the typing.
    connect(_input->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitInputHeight(); });
    _fieldRow->addWidget(_input, 1, Qt::AlignVCenter);

    _sendButton = composerButton(u"sendButton"_s, u"send"_s, u"送出"_s, parent);
    connect(_sendButton, &QToolButton::clicked, this, [this] { sendText(); });
}

// The hint is the value stored by the last onChanged or onRoomTypeChanged, while the send button
// looks at the live text. A field holding nothing but spaces shows no send button.
void ComposerText::render() {
    _parkedBar->setVisible(_parked.has_value());
    _bridgeHintLabel->setVisible(_bridgeHint);
    _sendButton->setVisible(filled());
}

void ComposerText::restyle(const AppThemeData& theme) {
    const auto& c = theme.colors;
    _field->setStyleSheet(u"#composerField { background: %1; border-radius: 20px; }"
                          "#composerInput { background: transparent; border: none; color: %2; padding: %3; }"_s.arg(
                              c.surface.name(), c.onSurface.name(), theme.inputPaddingCss()));
    // The object name in the selector keeps the background and border on the bar itself; a bare
    // rule would also reach its label and buttons.
    _parkedBar->setStyleSheet(u"#%1 { background: %2; border-left: 3px solid %3; border-radius: 6px; }"_s.arg(
        _parkedBar->objectName(), c.surfaceContainerHigh.name(), c.primary.name()));
    _input->setFont(theme.font(AppTextStyle::bodyLarge));
    _bridgeHintLabel->setFont(theme.font(AppTextStyle::bodySmall));
    _bridgeHintLabel->setStyleSheet(u"color: %1; padding: 0 8px;"_s.arg(c.tertiary.name()));
    // The new font changes the line height that the limits are made of, so this comes after
    // setFont.
    fitInputHeight();
}

// The document's size includes its margin on both sides, so that is taken off before the text is
// held between one line and kMaxLines, then added again. With a line of 20, a margin of 4 and no
// frame, ten lines (200) are cut to 120 and give a height of 128; an empty field gives 28. Beyond
// the limit the field scrolls.
void ComposerText::fitInputHeight() {
    const qreal line = mirtComposerStrut(_input->font());
    const qreal margins = 2 * _input->document()->documentMargin();
    const qreal content = _input->document()->documentLayout()->documentSize().height() - margins;
    const qreal shown = std::clamp(content, line, kMaxLines * line);
    const int height = int(std::ceil(shown + margins)) + 2 * _input->frameWidth();
    if (_input->height() != height || _input->minimumHeight() != height) _input->setFixedHeight(height);
    _field->setMinimumHeight(std::max(kComposerButtonSide + 4, height + 4));
}

// A negative selection start means no caret is set, and the end of the text stands in for it. The
// upper bound keeps left() and mid() in insertMention within the text.
qsizetype ComposerText::caret() const {
    const auto& value = _controller->value();
    return value.selectionStart < 0 ? value.text.size() : std::min(value.selectionStart, value.text.size());
}

bool ComposerText::filled() const { return !_controller->text().trimmed().isEmpty(); }

QList<std::pair<qsizetype, qsizetype>> ComposerText::markRanges(const QString& text) {
    // The cache answers when both the text and the number of mentions are unchanged. The count
    // starts at -1, so the first call is worked out even for an empty text.
    if (_markCache.text == text && _markCache.mentionCount == _mentions.size()) return _markCache.ranges;
    QList<std::pair<qsizetype, qsizetype>> ranges;
    // The callback is handed over while the controller is still being constructed, when
    // _controller is null, hence the check.
    const auto isEmoji = [this](QChar c) { return _controller && _controller->isEmojiUnit(c.unicode()); };
    for (const auto& r : mirtComposerMarkRanges(text, _mentions, isEmoji)) ranges.append({r.start, r.end});
    _markCache = {text, _mentions.size(), ranges};
    return ranges;
}

void ComposerText::addMention(MirtMention mention) { _mentions.append(std::move(mention)); }

void ComposerText::addZavoRef(const MirtZavoRef& ref) { _zavoRefs = mirtAddPickedZavoRef(_zavoRefs, ref); }

// Inserts at the caret, adding a space in front unless the caret is at the start or already
// follows one. With "hi", the caret at 2 and the label "Amy", " @Amy " goes in and the caret lands
// at 2 + 6 = 8.
void ComposerText::insertMention(const ChatMemberOption& member) {
    const QString label = memberMentionLabel(member);
    const QString text = _controller->text();
    const qsizetype at = caret();
    QString inserted;
    if (at > 0 && text.at(at - 1) != u' ') inserted += u' ';
    inserted += u'@' + label + u' ';
    _controller->prepareInsertPlain(inserted);
    // The mention is recorded before the text is set, so marks worked out for the new text can
    // already take it into account.
    _mentions.append(memberToMention(member));
    _controller->setValue(MirtTextValue::collapsed(text.left(at) + inserted + text.mid(at), at + inserted.size()));
    _host.focusInput();
}

// ---- text changes and keys ----

bool ComposerText::onChanged() {
    const QString text = _controller->text();
    const bool changed = text != _lastText;
    const bool wasFilled = !_lastText.trimmed().isEmpty();
    _lastText = text;
    const bool isFilled = !text.trimmed().isEmpty();
    if (changed && isFilled) {
        const MirtClock* clock = _host.clock().get();
        const qint64 now = clock ? clock->nowMs() : 0;
        // The first change reports typing at once, later ones when at least 3000 ms have passed:
        // after a report at 1000, a change at 3999 is silent and one at 4000 reports again.
        // Emptying the field reports nothing.
        if (clock && (!_lastTypingAtMs || now - *_lastTypingAtMs >= kTypingIntervalMs)) {
            _lastTypingAtMs = now;
            if (const auto s = _host.sender()) s->typing(_host.params().roomId);
        }
    }
    // Encoding is skipped when the text is the same, for example after a mere caret move, and the
    // old hint stays.
    const bool hint =
        changed ? mirtShowBridgeTruncateHint(_host.params().roomType, _controller->encode().text) : _bridgeHint;
    const bool same = isFilled == wasFilled && hint == _bridgeHint;
    _bridgeHint = hint;
    return !same;
}

// The text has not changed here, so onChanged would keep the old hint; it is worked out again for
// the new room type.
void ComposerText::onRoomTypeChanged() {
    _bridgeHint = mirtShowBridgeTruncateHint(_host.params().roomType, _controller->encode().text);
}

// Returning true keeps a key from the field. The composing flag follows the preedit text and is
// dropped on losing focus, so that a composition left open cannot swallow a later Enter.
bool ComposerText::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _input) {
        if (event->type() == QEvent::InputMethod) {
            _imeComposing = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        } else if (event->type() == QEvent::KeyPress && onKey(static_cast<QKeyEvent*>(event))) {
            return true;
        } else if (event->type() == QEvent::FocusOut) {
            _imeComposing = false;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool ComposerText::onKey(QKeyEvent* event) {
    const int key = event->key();
    // Key_Enter is the one on the keypad; both send.
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // A held Enter would otherwise fill the field with line breaks.
    if (event->isAutoRepeat()) return enter;
    // Without a handler, or when it declines, Escape goes on to the field.
    if (key == Qt::Key_Escape) return _keys.escape && _keys.escape();
    if (key == Qt::Key_V && event->modifiers() == Qt::ControlModifier) {
        // The field's own paste runs too: it takes the text, this the image.
        if (_keys.paste) _keys.paste();
        return false;
    }
    if (!enter) return false;
    if (_imeComposing || _controller->value().isComposing()) {
        // Enter belongs to the input method: it only commits what is being composed.
        QGuiApplication::inputMethod()->commit();
        return true;
    }
    // Shift is tested after the input method, so Shift+Enter during a composition commits it too
    // and adds no line break.
    if (event->modifiers() & Qt::ShiftModifier) return false;
    // The handler comes before sending, so an open menu can use Enter for its pick.
    if (_keys.enter && _keys.enter()) return true;
    sendText();
    return true;
}

// ---- sending ----

std::optional<ComposerText::Draft> ComposerText::takeDraft() {
    auto encoded = _controller->encode();
    if (encoded.text.trimmed().isEmpty()) return std::nullopt;
    Draft draft{encoded.text, encoded.emojis, _mentions, _zavoRefs, _host.params().replyTo, _controller->snapshot()};
    _mentions.clear();
    _zavoRefs.clear();
    _controller->setValue(MirtTextValue::collapsed(QString(), 0));
    return draft;
}

void ComposerText::sendText() {
    if (_sendingText || _host.params().locked) return;
    auto s = _host.sender();
    // The sender is checked before takeDraft, because taking the draft empties the field and
    // nothing would bring it back on an early return.
    if (!s) return;
    auto draft = takeDraft();
    if (!draft) return;
    // QCoro tasks run at once up to their first suspension, so the flag is set before the call.
    // Set afterwards, it could overwrite the reset of a send that finished immediately and block
    // later ones.
    _sendingText = true;
    mirtSpawn(queueDraft(QPointer<ComposerText>(this), std::move(s), _host.params().roomId, std::move(*draft)),
              u"composer text send"_s);
}

// Static and given its arguments by value, so it can outlive the composer; self is checked again
// after the wait. The request is a copy made from the draft, which leaves the draft whole for
// restoreDraft.
QCoro::Task<void> ComposerText::queueDraft(QPointer<ComposerText> self, std::shared_ptr<MirtComposerSender> sender,
                                           qint64 roomId, Draft draft) {
    auto queued = mirtComposerQueue(std::move(sender), roomId, draftRequest(draft));
    const std::exception_ptr error = (co_await queued).error;
    if (!self) co_return;
    self->_sendingText = false;
    if (!error) {
        if (auto onSent = self->_host.params().onSent) onSent();
        co_return;
    }
    reportChatError(error, QString(), u"送出文字訊息失敗"_s);
    self->restoreDraft(std::move(draft));
    self->_host.showNotice(mirtErrorText(error));
}

MirtSendRequest ComposerText::draftRequest(const Draft& draft) {
    MirtSendRequest request;
    request.text = draft.text;
    request.emojis = draft.emojis;
    request.replyTo = draft.replyTo;
    // A mention whose text was deleted before sending is dropped here, while the draft keeps its
    // full list.
    request.mentions = keepPresentMentions(draft.text, draft.mentions);
    // The data layer keeps only the references still in the text, once per send.
    request.zavoRefs = draft.zavoRefs;
    return request;
}

void ComposerText::restoreDraft(Draft draft) {
    if (!_controller->text().isEmpty()) {
        // The user typed meanwhile: that text wins the field, the draft waits beside it.
        _parked = std::move(draft);
        _host.refresh();
        return;
    }
    // Mentions go back before the text, so its marks can be worked out with them. The caret is put
    // at the end.
    _mentions = draft.mentions;
    const QString text = draft.snapshot.value.text;
    _controller->restore({draft.snapshot.emojiMap, MirtTextValue::collapsed(text, text.size())});
    _zavoRefs = draft.zavoRefs;
}

void ComposerText::restoreParkedDraft() {
    if (!_parked) return;
    // The parked draft is taken out first, so that restoreDraft starts with an empty slot and the
    // refresh hides the bar.
    Draft draft = *std::exchange(_parked, std::nullopt);
    if (_controller->text().isEmpty()) {
        restoreDraft(std::move(draft));
    } else {
        // The failed text goes first, what was typed since follows on the next line.
        const auto current = _controller->encode();
        // Emoji positions count from the start of their own text, so the newer ones move by the
        // older text plus the line break. After "abc" the shift is 4, and an emoji at 2 ends up at
        // 6.
        const qsizetype shift = draft.text.size() + 1;
        QList<MirtInlineEmojiRef> emojis = draft.emojis;
        for (auto emoji : current.emojis) {
            emoji.start += shift;
            emojis.append(emoji);
        }
        QList<MirtMention> mentions = draft.mentions + _mentions;
        QList<MirtZavoRef> refs = draft.zavoRefs;
        // References are added one by one through the same helper as a fresh pick, not simply
        // appended.
        for (const auto& ref : std::as_const(_zavoRefs)) refs = mirtAddPickedZavoRef(refs, ref);
        _mentions = mentions;
        _zavoRefs = refs;
        _controller->setMessage(draft.text + u'\n' + current.text, emojis);
    }
    _host.refresh();
    _host.focusInput();
}

void ComposerText::sendSticker(const MirtStickerRef& sticker) {
    // Stickers have their own flag, so one can be sent while a text is still on its way. The field
    // and its draft are not touched.
    if (_sendingSticker || _host.params().locked) return;
    auto s = _host.sender();
    if (!s) return;
    MirtSendRequest request;
    request.sticker = sticker;
    request.replyTo = _host.replyForSend();
    _sendingSticker = true;
    mirtSpawn(queueSticker(QPointer<ComposerText>(this), std::move(s), _host.params().roomId, std::move(request)),
              u"composer sticker send"_s);
}

QCoro::Task<void> ComposerText::queueSticker(QPointer<ComposerText> self, std::shared_ptr<MirtComposerSender> sender,
                                             qint64 roomId, MirtSendRequest request) {
    // The id is read before the request is moved away. The reply is marked as used after success,
    // so a failed sticker does not use it up.
    const auto replyId = request.replyTo ? std::optional(request.replyTo->id) : std::nullopt;
    auto queued = mirtComposerQueue(std::move(sender), roomId, std::move(request));
    const std::exception_ptr error = (co_await queued).error;
    if (!self) co_return;
    self->_sendingSticker = false;
    if (!error) {
        if (replyId) self->_host.markReplyUsed(*replyId);
        if (auto onSent = self->_host.params().onSent) onSent();
        co_return;
    }
    reportChatError(error, QString(), u"送出貼圖失敗"_s);
    self->_host.showNotice(mirtErrorText(error));
}
