#include "features/chats/composer/chat_composer.h"

#include "core/config/theme/app_theme.h"
#include "core/providers/app_providers.h"
#include "core/widgets/mirt_accessible.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/logic/composer_marks.h"
#include "features/chat/logic/zavo/zavo_cards.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/emoji/mirt_emoji_picker.h"
#include "features/chat/views/emoji/mirt_emoji_text_edit.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chats/composer/chat_composer_sender.h"
#include "features/chats/composer/chat_composer_widgets.h"
#include "features/chats/composer/mirt_attach_menu.h"
#include "features/friends/friend_providers.h"
#include "features/stickers/visibility/mirt_hide_stickers.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"

#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QInputMethod>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtGui/QTextDocument>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kBridgeHintLimit = 800;  // code points the companion service surely keeps
constexpr int kPanelMaxHeight = 280;
constexpr int kButtonSide = 36;
constexpr int kFieldPadding = 8;

QToolButton* composerButton(const QString& key, const QString& icon, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(key);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);  // the field keeps the caret
    button->setFixedSize(kButtonSide, kButtonSide);
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tooltip);
    button->setProperty("mirtIcon", icon);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void setButtonIcon(QToolButton* button, const QString& icon, const QColor& color) {
    button->setProperty("mirtIcon", icon);
    button->setIcon(MirtIcons::icon(icon, color));
}

}  // namespace

bool mirtShowBridgeTruncateHint(MirtRoomType roomType, QStringView messageText) {
    if (roomType != MirtRoomType::quillow) return false;
    return messageText.toUcs4().size() > kBridgeHintLimit;
}

ChatComposer::ChatComposer(ProviderContainer& container, MirtClock& clock, ChatComposerParams params,
                           QWidget* parent)
    : QWidget(parent), _container(container), _clock(clock), _params(std::move(params)) {
    setObjectName(u"chatComposer"_s);
    _controller = std::make_unique<MirtEmojiTextEditingController>(
        [this](const QString& text) { return markRanges(text); });
    build();
    connect(_controller.get(), &MirtEmojiTextEditingController::valueChanged, this, [this] { onChanged(); });
    restyle();
    render();
}

ChatComposer::~ChatComposer() {
    // A late search answer finds a newer generation and a gone view.
    ++_zavoGeneration;
    _zavoTimer.cancel();
    // The field holds the controller by reference: it goes while the controller still lives.
    _input->removeEventFilter(this);
    delete std::exchange(_input, nullptr);
    if (_recorder) finishRecord(false);
}

std::shared_ptr<MirtComposerSender> ChatComposer::sender() const { return _container.read(mirtComposerSenderProvider); }

void ChatComposer::setParams(ChatComposerParams params) {
    const ChatComposerParams old = std::exchange(_params, std::move(params));
    const auto replyId = [](const ChatComposerParams& p) { return p.replyTo ? std::optional(p.replyTo->id) : std::nullopt; };
    if (replyId(old) != replyId(_params)) _usedReplyId.reset();
    if (old.roomType != _params.roomType) {
        _bridgeHint = mirtShowBridgeTruncateHint(_params.roomType, _controller->encode().text);
    }
    if (!old.locked && _params.locked) {
        // After the frame that shows the bar, and only if it still stands.
        QTimer::singleShot(0, this, [self = QPointer<ChatComposer>(this)] {
            if (self && self->_params.locked) self->onLocked();
        });
    }
    afterAttachParams(old);
    render();
}

// ---- building and drawing ----

void ChatComposer::build() {
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);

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
    connect(_addFriendButton, &QPushButton::clicked, this, [this] { openMirtFriendAdd(_container); });
    lockRow->addWidget(_addFriendButton, 0, Qt::AlignVCenter);
    _column->addWidget(_lockedBar);

    _body = new QWidget(this);
    auto* body = new QVBoxLayout(_body);
    body->setContentsMargins(12, 6, 12, 10);
    body->setSpacing(6);
    _column->addWidget(_body);

    _mentionMenu = new QWidget(_body);
    _mentionMenu->setObjectName(u"mentionMenu"_s);
    _mentionMenu->setAttribute(Qt::WA_StyledBackground);
    auto* mention = new QVBoxLayout(_mentionMenu);
    mention->setContentsMargins(4, 4, 4, 4);
    _mentionList = new ComposerMenuList(_mentionMenu);
    mention->addWidget(_mentionList);
    body->addWidget(_mentionMenu);

    _zavoMenu = new QWidget(_body);
    _zavoMenu->setObjectName(u"zavoMenu"_s);
    _zavoMenu->setAttribute(Qt::WA_StyledBackground);
    auto* zavo = new QVBoxLayout(_zavoMenu);
    zavo->setContentsMargins(8, 8, 8, 8);
    zavo->setSpacing(6);
    _zavoTabs = new QWidget(_zavoMenu);
    auto* tabs = new QHBoxLayout(_zavoTabs);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(6);
    for (const auto& info : kMirtZavoTypes) {
        const MirtZavoRefType type = info.type;
        auto* tab = new QPushButton(QString(QChar(info.letter)) + u' ' + info.labelText(), _zavoTabs);
        tab->setObjectName(u"zavoTab_"_s + info.wireText());
        tab->setCheckable(true);
        tab->setFocusPolicy(Qt::NoFocus);
        tab->setCursor(Qt::PointingHandCursor);
        tab->setIconSize(QSize(16, 16));
        connect(tab, &QPushButton::clicked, this, [this, type] { setZavoTab(type); });
        tabs->addWidget(tab);
    }
    tabs->addStretch(1);
    zavo->addWidget(_zavoTabs);
    _zavoList = new ComposerMenuList(_zavoMenu);
    _zavoList->setObjectName(u"zavoResults"_s);
    zavo->addWidget(_zavoList);
    _zavoHint = new QLabel(_zavoMenu);
    _zavoHint->setObjectName(u"zavoHint"_s);
    _zavoHint->setWordWrap(true);
    zavo->addWidget(_zavoHint);
    body->addWidget(_zavoMenu);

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
    connect(cancelReply, &QToolButton::clicked, this, [this] {
        if (auto fn = _params.onCancelReply) fn();
    });
    reply->addWidget(cancelReply);
    body->addWidget(_replyBar);

    // A failed draft kept aside while the field holds newer text.
    _parkedBar = new QWidget(_body);
    _parkedBar->setObjectName(u"failedDraftBar"_s);
    auto* parked = new QHBoxLayout(_parkedBar);
    parked->setContentsMargins(12, 4, 4, 4);
    auto* parkedText = new QLabel(u"有一則訊息未送出，草稿已保留"_s, _parkedBar);
    parkedText->setObjectName(u"failedDraftText"_s);
    parked->addWidget(parkedText, 1);
    auto* restore = new QPushButton(u"取回"_s, _parkedBar);
    restore->setObjectName(u"restoreFailedDraft"_s);
    restore->setFocusPolicy(Qt::NoFocus);
    connect(restore, &QPushButton::clicked, this, [this] { restoreParkedDraft(); });
    parked->addWidget(restore);
    auto* drop = composerButton(u"dropFailedDraft"_s, u"close"_s, u"捨棄草稿"_s, _parkedBar);
    connect(drop, &QToolButton::clicked, this, [this] {
        _parked.reset();
        render();
    });
    parked->addWidget(drop);
    body->addWidget(_parkedBar);
    buildRecordBar(body);

    _bridgeHintLabel = new QLabel(u"訊息較長，Quillow 可能只收到開頭部分，其餘內容請至Velkin查看"_s, _body);
    _bridgeHintLabel->setObjectName(u"bridgeTruncateHint"_s);
    _bridgeHintLabel->setWordWrap(true);
    mirtSetAccessibleRole(_bridgeHintLabel, QAccessible::AlertMessage);
    body->addWidget(_bridgeHintLabel);

    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    _attachButton = composerButton(u"attachButton"_s, u"attach_file"_s, u"附件"_s, _body);
    connect(_attachButton, &QToolButton::clicked, this, [this] { openAttachMenu(); });
    _stickerButton = composerButton(u"stickerButton"_s, u"image_outlined"_s, u"貼圖"_s, _body);
    connect(_stickerButton, &QToolButton::clicked, this, [this] { togglePanel(ComposerPanel::sticker); });
    _screenshotButton = composerButton(u"screenshotButton"_s, u"screenshot_monitor"_s, u"截圖"_s, _body);
    row->addWidget(_attachButton, 0, Qt::AlignBottom);
    row->addWidget(_stickerButton, 0, Qt::AlignBottom);
    row->addWidget(_screenshotButton, 0, Qt::AlignBottom);

    _field = new QWidget(_body);
    _field->setObjectName(u"composerField"_s);
    _field->setAttribute(Qt::WA_StyledBackground);
    auto* field = new QHBoxLayout(_field);
    field->setContentsMargins(14, 2, 4, 2);
    field->setSpacing(0);
    _input = new MirtEmojiTextEdit(*_controller, _container.read(mirtImageProviderFactory), _field);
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
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(_input->viewport()->mapToGlobal(pos));
    });
    connect(_input->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitInputHeight(); });
    field->addWidget(_input, 1, Qt::AlignVCenter);
    _emojiButton = composerButton(u"emojiButton"_s, u"emoji_emotions_outlined"_s, u"表情符號"_s, _field);
    connect(_emojiButton, &QToolButton::clicked, this, [this] { togglePanel(ComposerPanel::emoji); });
    field->addWidget(_emojiButton, 0, Qt::AlignBottom);
    row->addWidget(_field, 1, Qt::AlignBottom);

    _sendButton = composerButton(u"sendButton"_s, u"send"_s, u"送出"_s, _body);
    connect(_sendButton, &QToolButton::clicked, this, [this] { sendText(); });
    _micButton = composerButton(u"micButton"_s, u"mic"_s, QString(), _body);
    connect(_micButton, &QToolButton::clicked, this, [this] { toggleRecord(); });
    row->addWidget(_sendButton, 0, Qt::AlignBottom);
    row->addWidget(_micButton, 0, Qt::AlignBottom);
    body->addLayout(row);
    fitInputHeight();
}

void ChatComposer::ensurePanels() {
    const int windowHeight = window()->height();
    const int height = windowHeight > 0 ? std::min(int(0.4 * windowHeight), kPanelMaxHeight) : kPanelMaxHeight;
    const auto& theme = AppTheme::of(this);
    // The picker's configuration is made for one colour scheme and height.
    if (_emojiPanel && (_emojiPanelHeight != height || _emojiPanelScheme != theme.colors.surface)) {
        _emojiPanel->hide();
        _emojiPanel->setParent(nullptr);
        _emojiPanel->deleteLater();
        _emojiPanel = nullptr;
    }
    if (_panel == ComposerPanel::emoji && !_emojiPanel) {
        auto* picker = new MirtEmojiPicker(mirtEmojiPickerConfig(theme.colors, height),
                                           _container.read(preferencesStoreProvider), _body);
        picker->setObjectName(u"emojiPanel"_s);
        connect(picker, &MirtEmojiPicker::emojiSelected, this, [this](const QString& emoji) {
            _controller->setValue(mirtInsertText(_controller->value(), emoji));
        });
        connect(picker, &MirtEmojiPicker::backspacePressed, this,
                [this] { _controller->setValue(mirtBackspace(_controller->value())); });
        _body->layout()->addWidget(picker);
        _emojiPanel = picker;
        _emojiPanelHeight = height;
        _emojiPanelScheme = theme.colors.surface;
    }
    if (_panel == ComposerPanel::sticker && !_stickerPanel) {
        // Stands in until the sticker packs have a panel of their own.
        auto* stand = new QLabel(u"還沒有貼圖"_s, _body);
        stand->setObjectName(u"stickerPanel"_s);
        stand->setAlignment(Qt::AlignCenter);
        _body->layout()->addWidget(stand);
        _stickerPanel = stand;
    }
    for (QWidget* panel : {_emojiPanel, _stickerPanel}) {
        if (panel) panel->setFixedHeight(height);
    }
}

void ChatComposer::render() {
    const bool locked = _params.locked;
    _lockedBar->setVisible(locked);
    _body->setVisible(!locked);
    _lockedText->setText(_params.peerBlocked ? u"你已封鎖對方，解除封鎖後才能重新加好友"_s
                                             : u"你們目前不是好友，無法傳送訊息。向對方索取好友碼即可重新加好友。"_s);
    _addFriendButton->setVisible(!_params.peerBlocked);
    if (locked) return;

    renderMentionMenu();
    renderZavoMenu();
    renderReplyBar();
    _parkedBar->setVisible(_parked.has_value());
    _bridgeHintLabel->setVisible(_bridgeHint);

    const bool hideStickers = _container.read(mirtHideStickersProvider);
    _stickerButton->setVisible(!hideStickers);
    const auto& c = AppTheme::of(this).colors;
    const bool stickerOpen = _panel == ComposerPanel::sticker;
    _stickerButton->setToolTip(stickerOpen ? u"收起貼圖"_s : u"貼圖"_s);
    _stickerButton->setIcon(MirtIcons::icon(u"image_outlined"_s, stickerOpen ? c.primary : c.onSurfaceVariant));
    const bool emojiOpen = _panel == ComposerPanel::emoji;
    _emojiButton->setToolTip(emojiOpen ? u"收起表情符號"_s : u"表情符號"_s);
    _emojiButton->setIcon(MirtIcons::icon(u"emoji_emotions_outlined"_s, emojiOpen ? c.primary : c.onSurfaceVariant));

    const bool filled = !_controller->text().trimmed().isEmpty();
    _sendButton->setVisible(filled);
    _micButton->setVisible(!filled);
    renderRecordBar();

    ensurePanels();
    if (_emojiPanel) _emojiPanel->setVisible(emojiOpen);
    if (_stickerPanel) _stickerPanel->setVisible(stickerOpen && !hideStickers);
}

void ChatComposer::renderReplyBar() {
    _replyBar->setVisible(_params.replyTo.has_value());
    if (!_params.replyTo) return;
    const auto& message = *_params.replyTo;
    _replyTitle->setText(u"回覆 "_s + message.senderName);
    _replySnippet->setText(mirtMessageSnippet(message));
}

void ChatComposer::restyle() {
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    _styledFor = c.surface;
    // Menu rows carry the theme they were made in: make them again.
    _mentionRowsShown.clear();
    _zavoRowsShown.clear();
    // Each rule on the widgets it is for: one sheet on the composer put every widget in it
    // through the style sheet machinery (about a tenth of opening a room).
    _background = c.surfaceContainerLow;
    update();
    _field->setStyleSheet(u"#composerField { background: %1; border-radius: 20px; }"
                          "#composerInput { background: transparent; border: none; color: %2; padding: %3; }"_s.arg(
                              c.surface.name(), c.onSurface.name(), theme.inputPaddingCss()));
    const QString bar = u"#%1 { background: %2; border-left: 3px solid %3; border-radius: 6px; }"_s;
    _replyBar->setStyleSheet(bar.arg(_replyBar->objectName(), c.surfaceContainerHigh.name(), c.primary.name()));
    _parkedBar->setStyleSheet(bar.arg(_parkedBar->objectName(), c.surfaceContainerHigh.name(), c.primary.name()));
    _lockedBar->setStyleSheet(u"#directLockBanner { background: %1; }"_s.arg(c.surfaceContainerLow.name()));
    const QString toolButton = u"QToolButton { border: none; border-radius: 18px; }"
                               "QToolButton:hover { background: %1; }"_s.arg(c.surfaceContainerHighest.name());
    for (auto* button : findChildren<QToolButton*>()) button->setStyleSheet(toolButton);
    _input->setFont(theme.font(AppTextStyle::bodyLarge));
    _replyTitle->setFont(theme.font(AppTextStyle::labelMedium));
    _replyTitle->setStyleSheet(u"color: %1; font-weight: 600;"_s.arg(c.primary.name()));
    _replySnippet->setFont(theme.font(AppTextStyle::bodySmall));
    _replySnippet->setColor(c.onSurfaceVariant);
    _bridgeHintLabel->setFont(theme.font(AppTextStyle::bodySmall));
    _bridgeHintLabel->setStyleSheet(u"color: %1; padding: 0 8px;"_s.arg(c.tertiary.name()));
    _lockedText->setFont(theme.font(AppTextStyle::bodyMedium));
    _lockedText->setStyleSheet(u"color: %1;"_s.arg(c.onSurfaceVariant.name()));
    mirtStyleButton(_addFriendButton, MirtButtonStyle::tonal);
    _lockedBar->findChild<QLabel*>(u"directLockIcon"_s)
        ->setPixmap(MirtIcons::pixmap(u"lock"_s, 20, c.onSurfaceVariant, devicePixelRatioF()));
    _replyBar->findChild<QLabel*>(u"replyIcon"_s)
        ->setPixmap(MirtIcons::pixmap(u"reply"_s, 18, c.primary, devicePixelRatioF()));
    for (auto* button : findChildren<QToolButton*>()) {
        const QString icon = button->property("mirtIcon").toString();
        if (!icon.isEmpty()) setButtonIcon(button, icon, c.onSurfaceVariant);
    }
    setButtonIcon(_sendButton, u"send"_s, c.primary);
    restyleRecordBar();
    for (auto* menu : {static_cast<QWidget*>(_mentionMenu), _zavoMenu}) {
        menu->setStyleSheet(u"#%1 { background: %2; border-radius: 12px; }"_s.arg(menu->objectName(),
                                                                                  c.surfaceContainer.name()));
    }
    for (auto* tab : _zavoTabs->findChildren<QPushButton*>()) {
        tab->setStyleSheet(u"QPushButton { border: 1px solid %1; border-radius: 8px; padding: 4px 10px; color: %2; }"
                           "QPushButton:checked { background: %3; color: %4; border-color: %3; }"_s.arg(
                               c.outlineVariant.name(), c.onSurfaceVariant.name(), c.secondaryContainer.name(),
                               c.onSecondaryContainer.name()));
    }
    fitInputHeight();
}

void ChatComposer::paintEvent(QPaintEvent* event) {
    // Painted, not a sheet: a palette colour would hide a change of theme from the composer.
    QPainter(this).fillRect(event->rect(), _background);
}

void ChatComposer::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Style sheets change palettes too: only a new theme restyles.
    if (event->type() == QEvent::PaletteChange && _input && AppTheme::of(this).colors.surface != _styledFor) {
        restyle();
        render();
    }
}

void ChatComposer::fitInputHeight() {
    const qreal line = mirtComposerStrut(_input->font());
    const qreal margins = 2 * _input->document()->documentMargin();
    const qreal content = _input->document()->documentLayout()->documentSize().height() - margins;
    const qreal shown = std::clamp(content, line, kMaxLines * line);
    const int height = int(std::ceil(shown + margins)) + 2 * _input->frameWidth();
    if (_input->height() != height || _input->minimumHeight() != height) _input->setFixedHeight(height);
    _field->setMinimumHeight(std::max(kButtonSide + 4, height + 4));
}

void ChatComposer::showNotice(const QString& text) {
    if (auto* host = MirtSnackBarHost::nearest(this)) {
        host->show(MirtSnackBarSpec(text).withDuration(4000), MirtSnackBarMode::queue);
    }
}

qsizetype ChatComposer::caret() const {
    const auto& value = _controller->value();
    return value.selectionStart < 0 ? value.text.size() : std::min(value.selectionStart, value.text.size());
}

QList<std::pair<qsizetype, qsizetype>> ChatComposer::markRanges(const QString& text) {
    if (_markCache.text == text && _markCache.mentionCount == _mentions.size()) return _markCache.ranges;
    QList<std::pair<qsizetype, qsizetype>> ranges;
    const auto isEmoji = [this](QChar c) { return _controller && _controller->isEmojiUnit(c.unicode()); };
    for (const auto& r : mirtComposerMarkRanges(text, _mentions, isEmoji)) ranges.append({r.start, r.end});
    _markCache = {text, _mentions.size(), ranges};
    return ranges;
}

// ---- text changes and keys ----

void ChatComposer::onChanged() {
    const MirtTextValue value = _controller->value();
    const auto query = mentionQueryAt(value.text, caret());
    const bool changed = value.text != _lastText;
    const bool wasFilled = !_lastText.trimmed().isEmpty();
    _lastText = value.text;
    const bool filled = !value.text.trimmed().isEmpty();
    if (changed && filled) {
        const qint64 now = _clock.nowMs();
        if (!_lastTypingAtMs || now - *_lastTypingAtMs >= kTypingIntervalMs) {
            _lastTypingAtMs = now;
            if (const auto s = sender()) s->typing(_params.roomId);
        }
    }
    const bool hint = changed ? mirtShowBridgeTruncateHint(_params.roomType, _controller->encode().text) : _bridgeHint;
    const bool same = query == _mentionQuery && filled == wasFilled && hint == _bridgeHint;
    _mentionQuery = query;
    _bridgeHint = hint;
    if (!same) render();
    updateZavo(value, query);
}

bool ChatComposer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _input) {
        if (event->type() == QEvent::InputMethod) {
            _imeComposing = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        } else if (event->type() == QEvent::KeyPress && onKey(static_cast<QKeyEvent*>(event))) {
            return true;
        } else if (event->type() == QEvent::FocusOut) {
            _imeComposing = false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool ChatComposer::onKey(QKeyEvent* event) {
    const int key = event->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // A held Enter would otherwise fill the field with line breaks.
    if (event->isAutoRepeat()) return enter;
    if (key == Qt::Key_Escape) {
        if (zavoMenuShown()) {
            _zavoDismissed = true;
            render();
            return true;
        }
        if (_panel != ComposerPanel::none) {
            closePanel();
            return true;
        }
        return false;
    }
    if (key == Qt::Key_V && event->modifiers() == Qt::ControlModifier) {
        // The field's own paste runs too: it takes the text, this the image.
        pasteImage();
        return false;
    }
    if (!enter) return false;
    if (_imeComposing || _controller->value().isComposing()) {
        // Enter belongs to the input method: it only commits what is being composed.
        QGuiApplication::inputMethod()->commit();
        return true;
    }
    if (event->modifiers() & Qt::ShiftModifier) return false;
    if (_mentionQuery) {
        const auto list = candidates();
        if (!list.isEmpty()) {
            pickMention(list.first());
            return true;
        }
    }
    if (zavoMenuShown()) {
        if (!_zavoResults.isEmpty()) {
            pickZavo(_zavoResults.first());
            return true;
        }
        if (zavoCanRewrite()) {
            rewriteZavo();
            return true;
        }
    }
    sendText();
    return true;
}

// ---- panels and focus ----

void ChatComposer::focusInput() {
    if (_params.readOnly) return;
    _input->setFocus(Qt::OtherFocusReason);
}

void ChatComposer::dismissInput() {
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    closePanel();
}

void ChatComposer::togglePanel(ComposerPanel panel) {
    _panel = _panel == panel ? ComposerPanel::none : panel;
    render();
    focusInput();
}

void ChatComposer::closePanel() {
    if (_panel == ComposerPanel::none) return;
    _panel = ComposerPanel::none;
    render();
}

// ---- sending ----

std::optional<ChatComposer::Draft> ChatComposer::takeDraft() {
    auto encoded = _controller->encode();
    if (encoded.text.trimmed().isEmpty()) return std::nullopt;
    Draft draft{encoded.text, encoded.emojis, _mentions, _zavoRefs, _params.replyTo, _controller->snapshot()};
    _mentions.clear();
    _zavoRefs.clear();
    _controller->setValue(MirtTextValue::collapsed(QString(), 0));
    return draft;
}

void ChatComposer::sendText() {
    if (_sendingText || _params.locked) return;
    auto s = sender();
    if (!s) return;
    auto draft = takeDraft();
    if (!draft) return;
    _sendingText = true;
    mirtSpawn(queueDraft(QPointer<ChatComposer>(this), std::move(s), _params.roomId, std::move(*draft)),
              u"composer text send"_s);
}

// The failure of a send, or none; the callers report it with their own reason.
QCoro::Task<ChatComposer::SendOutcome> ChatComposer::queueRequest(std::shared_ptr<MirtComposerSender> sender,
                                                           qint64 roomId, MirtSendRequest request) {
    std::exception_ptr error;
    try {
        auto queued = sender->send(roomId, std::move(request));
        co_await queued;
    } catch (...) {
        error = std::current_exception();
    }
    co_return SendOutcome{error};
}

QCoro::Task<void> ChatComposer::queueDraft(QPointer<ChatComposer> self, std::shared_ptr<MirtComposerSender> sender,
                                           qint64 roomId, Draft draft) {
    auto queued = queueRequest(std::move(sender), roomId, draftRequest(draft));
    const std::exception_ptr error = (co_await queued).error;
    if (!self) co_return;
    self->_sendingText = false;
    if (!error) {
        if (auto onSent = self->_params.onSent) onSent();
        co_return;
    }
    reportChatError(error, QString(), u"送出文字訊息失敗"_s);
    self->restoreDraft(std::move(draft));
    self->showNotice(mirtErrorText(error));
}

MirtSendRequest ChatComposer::draftRequest(const Draft& draft) {
    MirtSendRequest request;
    request.text = draft.text;
    request.emojis = draft.emojis;
    request.replyTo = draft.replyTo;
    request.mentions = keepPresentMentions(draft.text, draft.mentions);
    request.zavoRefs = mirtKeepZavoRefs(draft.text, draft.zavoRefs);
    return request;
}

void ChatComposer::restoreDraft(Draft draft) {
    if (!_controller->text().isEmpty()) {
        // The user typed meanwhile: that text wins the field, the draft waits beside it.
        _parked = std::move(draft);
        render();
        return;
    }
    _mentions = draft.mentions;
    const QString text = draft.snapshot.value.text;
    _controller->restore({draft.snapshot.emojiMap, MirtTextValue::collapsed(text, text.size())});
    _zavoRefs = draft.zavoRefs;
}

void ChatComposer::restoreParkedDraft() {
    if (!_parked) return;
    Draft draft = *std::exchange(_parked, std::nullopt);
    if (_controller->text().isEmpty()) {
        restoreDraft(std::move(draft));
    } else {
        // The failed text goes first, what was typed since follows on the next line.
        const auto current = _controller->encode();
        const qsizetype shift = draft.text.size() + 1;
        QList<MirtInlineEmojiRef> emojis = draft.emojis;
        for (auto emoji : current.emojis) {
            emoji.start += shift;
            emojis.append(emoji);
        }
        QList<MirtMention> mentions = draft.mentions + _mentions;
        QList<MirtZavoRef> refs = draft.zavoRefs;
        for (const auto& ref : std::as_const(_zavoRefs)) refs = mirtAddPickedZavoRef(refs, ref);
        _mentions = mentions;
        _zavoRefs = refs;
        _controller->setMessage(draft.text + u'\n' + current.text, emojis);
    }
    render();
    focusInput();
}

void ChatComposer::sendSticker(const MirtStickerRef& sticker) {
    if (_sendingSticker || _params.locked) return;
    auto s = sender();
    if (!s) return;
    MirtSendRequest request;
    request.sticker = sticker;
    if (_params.replyTo && _params.replyTo->id != _usedReplyId) request.replyTo = _params.replyTo;
    _sendingSticker = true;
    mirtSpawn(queueSticker(QPointer<ChatComposer>(this), std::move(s), _params.roomId, std::move(request)),
              u"composer sticker send"_s);
}

QCoro::Task<void> ChatComposer::queueSticker(QPointer<ChatComposer> self, std::shared_ptr<MirtComposerSender> sender,
                                             qint64 roomId, MirtSendRequest request) {
    const auto replyId = request.replyTo ? std::optional(request.replyTo->id) : std::nullopt;
    auto queued = queueRequest(std::move(sender), roomId, std::move(request));
    const std::exception_ptr error = (co_await queued).error;
    if (!self) co_return;
    self->_sendingSticker = false;
    if (!error) {
        if (replyId) self->_usedReplyId = replyId;
        if (auto onSent = self->_params.onSent) onSent();
        co_return;
    }
    reportChatError(error, QString(), u"送出貼圖失敗"_s);
    self->showNotice(mirtErrorText(error));
}
