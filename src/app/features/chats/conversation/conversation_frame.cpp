/*
 * Builds the conversation pane's widgets and keeps them matched to the shared view. build runs
 * once, from the constructor; later the render methods change texts and visibility, and
 * applyLayout settles what depends on width. A resize of the list area leads back to applyLayout
 * through the event filter. User actions leave as signals, apart from a few handled here, such as
 * starting a call, unblocking and stepping through the pins. renderHeader and renderBody read the
 * room without checking it, so they may run only while the view has one.
 */
#include "features/chats/conversation/conversation_frame.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_tooltip.h"
#include "core/widgets/lists/timeline_view.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/announce/mirt_announce_texts.h"
#include "features/call/views/mirt_active_call_banner.h"
#include "features/call/views/mirt_call_buttons.h"
#include "features/call/views/mirt_start_call.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/conn_status_bar.h"
#include "features/chat/views/message/mirt_upload_progress_bar.h"
#include "features/chat/views/mirt_block_report.h"
#include "features/chat/views/rooms/chat_list_badges.h"
#include "features/chat/views/rooms/chat_list_format.h"
#include "features/chats/composer/chat_composer.h"
#include "features/chats/conversation/conversation_more_menu.h"
#include "features/chats/conversation/conversation_view.h"
#include "features/chats/conversation/mirt_blocked_banner.h"
#include "features/chats/conversation/timeline/conversation_scroll_widgets.h"
#include "features/chats/list/room_category_moves.h"
#include "features/room_info/room_info_screen.h"
#include "features/todos/mirt_todo_bar.h"
#include "foundation/async/spawn.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A bar that acts on a click anywhere on it.
class ConversationTapBar final : public QWidget {
public:
    explicit ConversationTapBar(std::function<void()> onTap, QWidget* parent = nullptr)
        : QWidget(parent), _onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        // A plain QWidget subclass does not paint a stylesheet background without this attribute,
        // and the pin bar gets its colours from a stylesheet.
        setAttribute(Qt::WA_StyledBackground);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QWidget::mouseReleaseEvent(event);
        // Acts on release, and only inside the bar, so pressing and then sliding off cancels the
        // tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) {
            _onTap();
        }
    }

private:
    std::function<void()> _onTap;
};

// The accent wash over the list while files are dragged over it.
class ConversationDropLayer final : public QWidget {
public:
    explicit ConversationDropLayer(QWidget* parent) : QWidget(parent) {
        setObjectName(u"dropHoverLayer"_s);
        // Mouse events pass through to the list beneath, even while the layer is visible.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const auto& theme = AppTheme::of(this);
        QColor wash = theme.colors.primary;
        // A low alpha keeps the messages readable through the wash.
        wash.setAlphaF(0.12);
        p.fillRect(rect(), wash);
        QFont f = theme.font(AppTextStyle::titleLarge);
        f.setPointSizeF(18);
        p.setFont(f);
        p.setPen(theme.colors.primary);
        p.drawText(rect(), Qt::AlignCenter, u"放開以傳送檔案"_s);
    }
};

// The button is made without a parent and gets one when the caller adds it to a layout.
QToolButton* headerButton(const QString& icon, const QString& tooltip, const QString& key) {
    auto* b = new QToolButton;
    b->setObjectName(key);
    b->setIcon(MirtIcons::icon(icon));
    b->setIconSize(QSize(22, 22));
    b->setAutoRaise(true);
    b->setFixedSize(40, 40);
    // An icon-only button has no text for screen readers, so the tooltip text doubles as its
    // accessible name.
    b->setAccessibleName(tooltip);
    if (!tooltip.isEmpty()) mirtSetTooltip(b, tooltip);
    return b;
}

// Sets the name and font only. The muted colour comes from setMutedColour, which the render
// methods call again so that it follows the current theme.
QLabel* mutedLabel(const QString& key, QWidget* context, AppTextStyle style = AppTextStyle::bodySmall) {
    auto* label = new QLabel(context);
    label->setObjectName(key);
    label->setFont(AppTheme::of(context).font(style));
    return label;
}

void setMutedColour(QLabel* label) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, AppTheme::of(label).colors.onSurfaceVariant);
    label->setPalette(pal);
}

}  // namespace

// The frame is a child of the pane and keeps the view by reference, so the view must outlive it.
// build comes last because the widgets' callbacks use the members set above.
ConversationFrame::ConversationFrame(QWidget* pane, ProviderContainer& container, MirtClock& clock,
                                     const ConversationView& view, qint64 roomId, bool standalone)
    : QObject(pane), _pane(pane), _container(container.handle()), _view(view), _roomId(roomId),
      _standalone(standalone) {
    build(container, clock);
}

ConversationFrame::~ConversationFrame() = default;

ChatComposer* ConversationFrame::composer() const { return _composer; }

// The avatar, the temporary-room badge and the call banner are not made here: they depend on the
// room, so build leaves empty slots that later calls fill.
void ConversationFrame::build(ProviderContainer& container, MirtClock& clock) {
    auto* row = new QHBoxLayout(_pane);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // Each part is made inside its parent: moving a built tree into place repolishes all of it.
    _page = new QWidget(_pane);
    _page->setObjectName(u"conversation_"_s + QString::number(_roomId));
    auto* pageLayout = new QVBoxLayout(_page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    // The stretch gives the page whatever width the fixed rule and info panel leave.
    row->addWidget(_page, 1);

    _rule = new QWidget(_pane);
    _rule->setFixedWidth(1);
    _rule->setAutoFillBackground(true);
    _rule->setBackgroundRole(QPalette::Mid);
    row->addWidget(_rule);
    _infoPanel = new QWidget(_pane);
    _infoPanel->setObjectName(u"roomInfoPanel"_s);
    // applyLayout subtracts this width plus one pixel for the rule, so the two have to agree.
    _infoPanel->setFixedWidth(infoPanelWidth);
    auto* panelLayout = new QVBoxLayout(_infoPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(new RoomInfoScreen(container, _roomId, {.panel = true, .moveToCategory = &showMoveRoomToCategorySheet},
                                              clock, _infoPanel));
    row->addWidget(_infoPanel);
    // Both stay hidden until applyLayout finds the pane wide enough and the panel switched on.
    _rule->hide();
    _infoPanel->hide();

    // Not-found page: a bare header and a centred body.
    _notFound = new QWidget(_page);
    _notFound->setObjectName(u"conversationNotFound"_s);
    auto* nf = new QVBoxLayout(_notFound);
    nf->setContentsMargins(0, 0, 0, 0);
    auto* nfHeader = new QWidget(_notFound);
    nfHeader->setFixedHeight(56);
    auto* nfHeaderLayout = new QHBoxLayout(nfHeader);
    nfHeaderLayout->setContentsMargins(8, 0, 8, 0);
    auto* notFoundBack = headerButton(u"arrow_back"_s, u"返回"_s, u"conversationBackButton"_s);
    _notFoundBack = notFoundBack;
    connect(notFoundBack, &QToolButton::clicked, this, &ConversationFrame::backRequested);
    nfHeaderLayout->addWidget(notFoundBack);
    nfHeaderLayout->addStretch(1);
    notFoundBack->setVisible(_standalone);
    nf->addWidget(nfHeader);
    nf->addStretch(1);
    // _pane serves here as the theme context and first parent; adding the label to the layout
    // moves it into the not-found page.
    _notFoundText = mutedLabel(u"conversationNotFoundText"_s, _pane, AppTextStyle::bodyMedium);
    _notFoundText->setText(u"找不到這個聊天室，或你已不是成員"_s);
    _notFoundText->setAlignment(Qt::AlignCenter);
    nf->addWidget(_notFoundText);
    _notFoundSpinner = new ConversationSpinner(32, 3);
    _notFoundSpinner->setObjectName(u"conversationLoading"_s);
    nf->addWidget(_notFoundSpinner, 0, Qt::AlignCenter);
    nf->addStretch(1);
    pageLayout->addWidget(_notFound);

    // Shares the page with _notFound; renderNotFound shows one of the two and hides the other.
    _main = new QWidget(_page);
    auto* mainLayout = new QVBoxLayout(_main);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    pageLayout->addWidget(_main);

    // Header.
    _header = new QWidget(_main);
    _header->setObjectName(u"conversationHeader"_s);
    _header->setFixedHeight(60);
    auto* h = new QHBoxLayout(_header);
    h->setContentsMargins(8, 0, 8, 0);
    h->setSpacing(8);
    auto* back = headerButton(u"arrow_back"_s, u"返回"_s, u"conversationBackButton"_s);
    _back = back;
    connect(back, &QToolButton::clicked, this, &ConversationFrame::backRequested);
    back->setVisible(_standalone);
    h->addWidget(back);
    _avatarSlot = new QWidget(_header);
    // The fixed size keeps the title in place while renderHeader swaps the avatar inside.
    _avatarSlot->setFixedSize(40, 40);
    new QVBoxLayout(_avatarSlot);
    _avatarSlot->layout()->setContentsMargins(0, 0, 0, 0);
    h->addWidget(_avatarSlot);
    auto* titles = new QWidget(_header);
    auto* tl = new QVBoxLayout(titles);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->setSpacing(0);
    auto* firstLine = new QHBoxLayout;
    firstLine->setSpacing(6);
    _quillowBadge = new QuillowBadge(false, titles);
    firstLine->addWidget(_quillowBadge);
    // Only a holder: applyLayout puts a new badge in it when the room is temporary or archived.
    _tempBadge = new QWidget(titles);
    new QHBoxLayout(_tempBadge);
    _tempBadge->layout()->setContentsMargins(0, 0, 0, 0);
    firstLine->addWidget(_tempBadge);
    _title = new QLabel(titles);
    _title->setObjectName(u"roomTitle"_s);
    _title->setFont(AppTheme::of(_pane).font(AppTextStyle::titleMedium));
    // Ignoring the text's own width lets a long room name shrink instead of forcing the header
    // wider; renderHeader then shortens the text to fit.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    firstLine->addWidget(_title, 1);
    tl->addStretch(1);
    tl->addLayout(firstLine);
    _subtitle = new QLabel(titles);
    _subtitle->setObjectName(u"roomSubtitle"_s);
    _subtitle->setFont(AppTheme::of(_pane).font(AppTextStyle::bodySmall));
    _subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    tl->addWidget(_subtitle);
    tl->addStretch(1);
    h->addWidget(titles, 1);
    _callButtons = new MirtCallButtons(container, _roomId, false, _header);
    // Hidden until applyLayout reads from the view whether calls are possible here.
    _callButtons->hide();
    h->addWidget(_callButtons);
    _search = headerButton(u"search"_s, u"在聊天室內搜尋"_s, u"roomSearchButton"_s);
    connect(_search, &QToolButton::clicked, this, &ConversationFrame::searchRequested);
    h->addWidget(_search);
    // The compact header's overflow menu: the plain call starts and the in-room search.
    _menu = new ConversationMoreMenu(_roomId, false, _header);
    connect(_menu, &ConversationMoreMenu::chosen, this, [this](ConversationMoreAction action) {
        if (action == ConversationMoreAction::search) {
            Q_EMIT searchRequested();
            return;
        }
        // Whatever is neither search nor video starts a voice call, so a new menu action needs its
        // own branch above.
        const auto kind = action == ConversationMoreAction::video ? MirtCallKind::video : MirtCallKind::voice;
        // The call start runs detached from this handler, so the pane is passed as a guarded
        // pointer.
        mirtSpawn(mirtStartCall(QPointer<QWidget>(_pane), _container, _roomId, kind), u"call start from menu"_s);
    });
    h->addWidget(_menu);
    _info = headerButton(u"info_outline"_s, u"聊天室資訊"_s, u"roomInfoButton"_s);
    _info->setCheckable(true);
    // The click has already flipped the checkable button; openInfo sets it back to match the
    // panel. It listens to clicked, which setChecked does not emit, so that correction cannot
    // loop.
    connect(_info, &QToolButton::clicked, this, [this] {
        openInfo(_wide);
    });
    h->addWidget(_info);
    mainLayout->addWidget(_header);
    auto* headerRule = new QWidget(_main);
    headerRule->setFixedHeight(1);
    headerRule->setAutoFillBackground(true);
    headerRule->setBackgroundRole(QPalette::Mid);
    mainLayout->addWidget(headerRule);

    // Body column.
    _column = new QWidget(_main);
    _column->setObjectName(u"conversationBody"_s);
    auto* col = new QVBoxLayout(_column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(new ConnStatusBar(container, clock, _column));

    // Archived rooms keep only the bar's jump; renderBody sets that from the room.
    _todoBar = new MirtTodoBar(container, _roomId, false, [this](const QString& id) { Q_EMIT todoChosen(id); }, _column);
    col->addWidget(_todoBar);

    _pinBar = new ConversationTapBar([this] { onPinTap(); }, _column);
    _pinBar->setObjectName(u"pinBar"_s);
    _pinBar->setFixedHeight(40);
    auto* pin = new QHBoxLayout(_pinBar);
    pin->setContentsMargins(16, 0, 16, 0);
    pin->setSpacing(8);
    auto* pinIcon = new QLabel(_pinBar);
    pinIcon->setObjectName(u"pinBarIcon"_s);
    pin->addWidget(pinIcon);
    _pinText = new QLabel(_pinBar);
    _pinText->setObjectName(u"pinBarText"_s);
    _pinText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pin->addWidget(_pinText, 1);
    _pinCount = mutedLabel(u"pinBarCount"_s, _pane, AppTextStyle::labelSmall);
    pin->addWidget(_pinCount);
    col->addWidget(_pinBar);
    // The live call's strip; made once the room is known not to be archived or official.
    _callBannerSlot = new QWidget(_column);
    _callBannerSlot->setObjectName(u"activeCallBannerSlot"_s);
    new QVBoxLayout(_callBannerSlot);
    _callBannerSlot->layout()->setContentsMargins(0, 0, 0, 0);
    col->addWidget(_callBannerSlot);

    _listArea = new QWidget(_column);
    _listArea->setObjectName(u"messageListArea"_s);
    _listStack = new QStackedLayout(_listArea);
    // StackAll keeps both pages visible, and choosing the current one only raises it. The loading
    // page therefore lies beneath the list rather than being hidden.
    _listStack->setStackingMode(QStackedLayout::StackAll);
    _loading = new QWidget(_listArea);
    _loading->setObjectName(u"messageListLoading"_s);
    auto* loadingLayout = new QVBoxLayout(_loading);
    loadingLayout->addWidget(new ConversationSpinner(32, 3), 0, Qt::AlignCenter);
    _list = new MirtTimelineView(clock, _listArea);
    _list->setObjectName(u"messageList"_s);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setContentsMargins(0, 8, 0, 8);
    _listStack->addWidget(_loading);
    _listStack->addWidget(_list);
    // This layer and the floating buttons below are children of the list area but not part of the
    // stack, so applyLayout has to place them by hand.
    _dropLayer = new ConversationDropLayer(_listArea);
    _dropLayer->hide();
    _toBottom = new QToolButton(_listArea);
    _toBottom->setObjectName(u"toBottomButton"_s);
    _toBottom->setIcon(MirtIcons::icon(u"arrow_downward"_s));
    _toBottom->setIconSize(QSize(20, 20));
    _toBottom->setFixedSize(40, 40);
    _toBottom->setAccessibleName(u"回到最新"_s);
    mirtStyleButton(_toBottom, MirtButtonStyle::tonal);
    connect(_toBottom, &QToolButton::clicked, this, &ConversationFrame::toBottomClicked);
    _toBottom->hide();
    _newMessages = mirtNewMessagesButton(_listArea);
    // Both buttons emit the same signal and share one corner; setFloating never shows them
    // together.
    connect(_newMessages, &QToolButton::clicked, this, &ConversationFrame::toBottomClicked);
    _newMessages->hide();
    _jumpChip = new ConversationJumpChip([this] { Q_EMIT jumpCancelled(); }, _listArea);
    _jumpChip->hide();
    // The floating children have no layout to move them, so the area's resize events are watched
    // in eventFilter.
    _listArea->installEventFilter(this);
    col->addWidget(_listArea, 1);

    _blockedBanner = new MirtBlockedBanner(container, [this](QString name, qint64 id) {
        // The unblocking runs as a spawned task, and its result comes back here through the view,
        // not through a return value.
        mirtSpawn(mirtUnblockUser(_pane, _container, std::move(name), id), u"blocked banner unblock"_s);
    }, _column);
    col->addWidget(_blockedBanner);
    _archivedNotice = mutedLabel(u"archivedNotice"_s, _pane);
    _archivedNotice->setAlignment(Qt::AlignCenter);
    _archivedNotice->setContentsMargins(16, 12, 16, 12);
    _archivedNotice->setWordWrap(true);
    col->addWidget(_archivedNotice);
    _announceNotice = mutedLabel(u"announceReadOnlyNotice"_s, _pane);
    _announceNotice->setAlignment(Qt::AlignCenter);
    _announceNotice->setContentsMargins(16, 12, 16, 12);
    _announceNotice->setWordWrap(true);
    col->addWidget(_announceNotice);

    _upload = new MirtUploadProgressBar(clock, _roomId, [this] {
        int pending = 0;
        for (const auto& m : _view.timeline.visibleMessages()) {
            // Counts messages without an id that have not failed: of three such messages with one
            // failed, two are pending. The view is read at each call, so the number is current.
            if (m.message.id.isEmpty() && m.status != ChatSendStatus::failed) ++pending;
        }
        return pending;
    }, _column);
    _upload->bindRepository(container);
    col->addWidget(_upload);

    // The composer, in a keyed place the pane hides for read-only rooms.
    _composerSlot = new QWidget(_column);
    _composerSlot->setObjectName(u"chatComposerSlot"_s);
    auto* slot = new QVBoxLayout(_composerSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    // Only the room id is known at this point. renderComposer supplies the type, members and
    // callbacks once the view has a room.
    ChatComposerParams composerParams;
    composerParams.roomId = _roomId;
    _composer = new ChatComposer(container, clock, std::move(composerParams), _composerSlot);
    slot->addWidget(_composer);
    col->addWidget(_composerSlot);
    mainLayout->addWidget(_column, 1);
}

void ConversationFrame::setStandalone(bool standalone) {
    // An unchanged value skips a needless layout pass.
    if (standalone == _standalone) return;
    _standalone = standalone;
    _notFoundBack->setVisible(_standalone);
    _back->setVisible(_standalone);
    // Standalone rules out the wide layout, so the panel and the compact state have to be worked
    // out again.
    applyLayout();
}

// Works out everything that follows from the pane's width, so it runs after a resize, a change of
// standalone or a panel toggle. Repeating it with the same state gives the same layout.
void ConversationFrame::applyLayout() {
    const int w = _pane->width();
    _wide = !_standalone && w >= wideFrom;
    // _infoOpen is not cleared when the panel no longer fits, so widening the pane brings an open
    // panel back.
    const bool panel = _wide && _infoOpen && _view.room.has_value();
    _rule->setVisible(panel);
    _infoPanel->setVisible(panel);
    // Compares the width left for the conversation, not the whole pane. With the panel shown, a
    // pane of infoPanelWidth + 1 + compactBelow leaves exactly compactBelow and is not compact;
    // one pixel less is.
    _compact = w - (panel ? infoPanelWidth + 1 : 0) < compactBelow;
    _search->setVisible(!_compact);
    _menu->setVisible(_compact);
    _menu->setCanCall(_view.canCall);
    _menu->setCallState(_view.canStartCall, _view.callConnecting);
    _callButtons->setCompact(_compact);
    _callButtons->setVisible(_view.canCall);
    // Corrects the flip a click made on its own, so the button shows whether the panel is really
    // there.
    _info->setChecked(panel);
    _info->setIcon(MirtIcons::icon(u"info_outline"_s, panel ? AppTheme::of(_pane).colors.primary : QColor()));
    if (_view.room) {
        const bool showTemp = _view.room->temporary || _view.archived;
        // The badge takes the archived and compact states in its constructor, so it is replaced.
        // Without the delete, a further badge would be added on each pass.
        if (auto* old = _tempBadge->findChild<MirtTemporaryRoomBadge*>()) delete old;
        if (showTemp) _tempBadge->layout()->addWidget(new MirtTemporaryRoomBadge(_view.archived, _compact));
        _tempBadge->setVisible(showTemp);
    }
    _dropLayer->setGeometry(_listArea->rect());
    // Keeps 12 pixels from the right and bottom edges: in a 600 by 400 area the 40 pixel button
    // goes to 548, 348.
    _toBottom->move(_listArea->width() - _toBottom->width() - 12,
                    _listArea->height() - _toBottom->height() - 12);
    _toBottom->raise();
    // The size must be settled before the move, because the position is counted back from the
    // button's own width and height.
    _newMessages->adjustSize();
    _newMessages->move(_listArea->width() - _newMessages->width() - 12,
                       _listArea->height() - _newMessages->height() - 12);
    _newMessages->raise();
    // Leaves 12 pixels on both sides, so a 600 pixel area gives a chip of 576. Below 24 pixels the
    // width stops at 0 instead of turning negative.
    _jumpChip->setGeometry(12, 8, std::max(0, _listArea->width() - 24), 40);
    _jumpChip->raise();
    // Raised last, so the wash also covers the buttons and the chip placed above.
    _dropLayer->raise();
}

void ConversationFrame::renderHeader() {
    const auto& room = *_view.room;
    // The avatar is rebuilt only when the name, picture or type changes, so typing and presence
    // renders leave it alone. A room "A" without a picture gives "A||" followed by the type's
    // number.
    const QString avatarKey = room.name + u'|' + room.avatar.value_or(QString()) + u'|' +
                              QString::number(static_cast<int>(room.type));
    if (avatarKey != _avatarFor) {
        delete _avatar;
        _avatar = new MirtAvatar(room.name, room.avatar, 18);
        _avatar->setObjectName(u"conversationAvatar"_s);
        // This test comes first, so such a room gets its own picture even when it is not direct;
        // the group icon goes to the remaining rooms that are not direct.
        if (room.isQuillow()) {
            _avatar->setAssetName(u"assets/icon/quillow_avatar.png"_s);
        } else if (!_view.isDirect) {
            _avatar->setIcon(u"group"_s);
        }
        _avatarSlot->layout()->addWidget(_avatar);
        _avatarFor = avatarKey;
    }
    // Stays empty for a group, for a direct room without a peer id and for a peer the map does not
    // hold, which clears any presence set before.
    std::optional<MirtPresence> presence;
    if (_view.isDirect && room.peerId) {
        const auto it = _view.presence.constFind(*room.peerId);
        if (it != _view.presence.cend()) presence = it->presence();
    }
    _avatar->setPresence(presence);
    _quillowBadge->setVisible(room.isQuillow());
    const QFontMetrics fm(_title->font());
    // Before the first layout the label's width may not be meaningful yet, so at least 40 pixels
    // are assumed. The tooltip and accessible name keep the full text.
    _title->setText(fm.elidedText(room.name, Qt::ElideRight, std::max(40, _title->width())));
    _title->setToolTip(room.name);
    _title->setAccessibleName(room.name);
    _subtitle->setVisible(!_view.subtitle.isEmpty());
    _subtitle->setText(QFontMetrics(_subtitle->font())
                           .elidedText(_view.subtitle, Qt::ElideRight, std::max(40, _subtitle->width())));
    _subtitle->setAccessibleName(_view.subtitle);
    QPalette pal = _subtitle->palette();
    const auto& c = AppTheme::of(_pane).colors;
    // The subtitle takes the accent colour while someone types, and the outline colour otherwise.
    pal.setColor(QPalette::WindowText, _view.typing ? c.primary : c.outline);
    _subtitle->setPalette(pal);
}

// Chooses between three states: a known room shows the main part, a failed load shows the text,
// and anything still open shows the spinner.
void ConversationFrame::renderNotFound() {
    _notFound->setVisible(!_view.room);
    _main->setVisible(_view.room.has_value());
    if (_view.room) return;
    // A failed detail is not final while the room is still loading, so the spinner stays until
    // that ends.
    const bool failed = _view.detailFailed && !_view.roomLoading;
    _notFoundText->setVisible(failed);
    _notFoundSpinner->setVisible(!failed);
}

// Needs a room in the view, since it is read unchecked below.
void ConversationFrame::renderBody(const std::optional<MirtMessageView>& replyTo) {
    _todoBar->setReadOnly(_view.archived);
    renderPinBar();
    const auto& room = *_view.room;
    const bool banner = !_view.archived && !room.official;
    if (banner && !_callBanner) {
        // If the container is already gone no banner is made, and a later render tries again.
        if (auto* c = _container.get()) {
            _callBanner = new MirtActiveCallBanner(*c, _roomId, _callBannerSlot);
            _callBannerSlot->layout()->addWidget(_callBanner);
        }
    } else if (!banner && _callBanner) {
        // Deleting the widget also clears the guarded pointer, so a later render can make a new
        // banner if the room qualifies again.
        delete _callBanner.data();
    }
    _listStack->setCurrentWidget(_view.timeline.loaded() ? static_cast<QWidget*>(_list) : _loading);
    _blockedBanner->setVisible(_view.peerBlocked);
    // A peer without a name of its own is shown under the room's name.
    if (_view.peerBlocked && room.peerId) _blockedBanner->setPeer(*room.peerId, room.peerName.value_or(room.name));
    _archivedNotice->setVisible(_view.archived);
    // An archived room that is also read-only shows the archive notice alone, so the two never
    // appear together.
    _announceNotice->setVisible(_view.readOnly && !_view.archived);
    if (_view.archived) _archivedNotice->setText(mirtRoomArchiveText(room));
    if (_view.readOnly && !_view.archived) _announceNotice->setText(mirtAnnounceReadOnlyText(room));
    // Applied on each render, ahead of the early return below, so the notices follow a change of
    // theme.
    setMutedColour(_archivedNotice);
    setMutedColour(_announceNotice);
    // Read-only rooms keep the composer in place, hidden, so what was written survives.
    _composerSlot->setVisible(!_view.readOnly);
    renderComposer(replyTo);
    _upload->setReadOnly(_view.readOnly);
    const auto& c = AppTheme::of(_pane).colors;
    // Setting a stylesheet makes Qt restyle the widget, so this part is skipped while the surface
    // colour is unchanged. Anything that must be refreshed on every render belongs above this
    // line.
    if (_styledFor == c.surface.rgba()) return;
    _styledFor = c.surface.rgba();
    _pinBar->setStyleSheet(u"#pinBar { background: %1; border-bottom: 1px solid %2; }"_s.arg(
        c.surfaceContainerLow.name(), c.outlineVariant.name()));
    _header->setStyleSheet(u"#conversationHeader { background: %1; }"_s.arg(c.surface.name()));
    QPalette listPal = _list->viewport()->palette();
    listPal.setColor(QPalette::Window, c.surfaceContainerLowest);
    listPal.setColor(QPalette::Base, c.surfaceContainerLowest);
    _list->viewport()->setPalette(listPal);
    _list->viewport()->setAutoFillBackground(true);
}

// Shows the pin that _pinIndex points at. onPinTap calls it as well, after moving the index on.
void ConversationFrame::renderPinBar() {
    const auto& pins = _view.pins;
    _pinBar->setVisible(!pins.isEmpty());
    if (pins.isEmpty()) return;
    const int n = static_cast<int>(pins.size());
    // Brings the index into range, since the list may have shrunk since the last tap: with three
    // pins, 5 becomes 2 and -1 also becomes 2.
    const int i = ((_pinIndex % n) + n) % n;
    const auto& p = pins[i];
    // A pin from a blocked user shows a fixed text, so neither the name nor the content appears,
    // not even in the accessible name.
    const bool fromBlocked = mirtIsFromBlocked(p, _view.blocked, _view.myId);
    const QString text = fromBlocked ? u"已封鎖的使用者"_s
                                     : p.senderName + u"："_s + mirtMessageSnippet(p);
    _pinText->setText(QFontMetrics(_pinText->font())
                          .elidedText(text, Qt::ElideRight, std::max(40, _pinText->width())));
    _pinText->setAccessibleName(text);
    // One pin needs no counter; from two on, index 1 of three reads "2/3".
    _pinCount->setVisible(n >= 2);
    _pinCount->setText(QString::number(i + 1) + u"/"_s + QString::number(n));
    setMutedColour(_pinCount);
    if (auto* icon = _pinBar->findChild<QLabel*>(u"pinBarIcon"_s)) {
        icon->setPixmap(MirtIcons::pixmap(u"push_pin"_s, 18, AppTheme::of(_pane).colors.primary,
                                          _pane->devicePixelRatioF()));
    }
}

void ConversationFrame::onPinTap() {
    const auto& pins = _view.pins;
    if (pins.isEmpty()) return;
    const int n = static_cast<int>(pins.size());
    const int i = ((_pinIndex % n) + n) % n;
    // A copy, so the id stays valid if the view's pins change while the bar is drawn again or the
    // signal is handled.
    const auto p = pins[i];
    // The tap opens the pin that was showing, while the bar moves on to the next. With three pins,
    // index 2 goes back to 0; a single pin stays at 0. Pins from blocked users are stepped over in
    // the same way.
    _pinIndex = (i + 1) % n;
    renderPinBar();
    if (mirtIsFromBlocked(p, _view.blocked, _view.myId)) {
        toast(u"這則訊息來自你已封鎖的使用者"_s);
    } else {
        Q_EMIT pinChosen(p.id);
    }
}

void ConversationFrame::toast(const QString& text) {
    showMirtToast(_pane, text);
}

void ConversationFrame::openInfo(bool wide) {
    if (wide) {
        _infoOpen = !_infoOpen;
        applyLayout();
    } else {
        // No panel opens beside a narrow conversation, so the check mark the click just set is
        // taken back and the pane is asked to show the information itself.
        _info->setChecked(false);
        Q_EMIT roomInfoRequested();
    }
}

bool ConversationFrame::eventFilter(QObject* watched, QEvent* event) {
    // applyLayout may resize this area again by showing or hiding the panel. It works from the
    // pane's width, so the repeated pass reaches the same answer and the resizing stops. The event
    // itself is not consumed.
    if (watched == _listArea && event->type() == QEvent::Resize) applyLayout();
    return QObject::eventFilter(watched, event);
}

void ConversationFrame::setFloating(bool newBelow, bool atBottom, bool jumpSearching) {
    _newMessages->setVisible(newBelow);
    // The plain button gives way to the one for new messages and is hidden at the bottom, so at
    // most one of them occupies the corner.
    _toBottom->setVisible(!newBelow && !atBottom);
    _jumpChip->setVisible(jumpSearching);
    _newMessages->raise();
    _toBottom->raise();
    _jumpChip->raise();
}

// The composer gets new params only when what it shows changes, so the pane's frequent
// builds (typing, presence) do not redraw it.
void ConversationFrame::renderComposer(const std::optional<MirtMessageView>& replyTo) {
    // Without a room there is no type to pass on, so the composer keeps the parameters it has.
    if (!_view.room) return;
    QList<ChatMemberOption> members;
    // Gathers what the composer shows into one text. A room type numbered 1 with no flags, no
    // reply and one other member gives "1|0|0|0||7:Ann". A new value passed below must be added
    // here too, or a change in it alone will not reach the composer.
    QStringList signature{QString::number(int(_view.room->type)), QString::number(_view.locked),
                          QString::number(_view.peerBlocked), QString::number(_view.readOnly),
                          replyTo ? replyTo->id : QString()};
    if (_view.detail) {
        for (const auto& m : _view.detail->members) {
            // The user's own entry is left out of both the member options and the signature.
            if (m.id == _view.myId) continue;
            members.append(ChatMemberOption::fromMember(m));
            signature << QString::number(m.id) + u':' + m.name;
        }
    }
    const QString key = signature.join(u'|');
    if (key == _composerKey) return;
    // Stored before the parameters are set, so a render triggered by setParams would find the key
    // matching and stop.
    _composerKey = key;
    ChatComposerParams p;
    p.roomId = _roomId;
    p.roomType = _view.room->type;
    p.locked = _view.locked;
    p.peerBlocked = _view.peerBlocked;
    p.readOnly = _view.readOnly;
    p.members = std::move(members);
    p.replyTo = replyTo;
    // The composer keeps these callbacks beyond this call, so they check that the frame still
    // exists before emitting its signals.
    QPointer<ConversationFrame> self(this);
    p.onCancelReply = [self] {
        if (self) Q_EMIT self->replyCancelled();
    };
    p.onSent = [self] {
        if (self) Q_EMIT self->sent();
    };
    p.onPollSent = [self] {
        if (self) Q_EMIT self->pollSent();
    };
    _composer->setParams(std::move(p));
}

