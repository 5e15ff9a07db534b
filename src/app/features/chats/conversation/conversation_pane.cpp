#include "features/chats/conversation/conversation_pane.h"

#include "features/chat/views/mirt_error_text.h"
#include "features/chats/composer/chat_composer.h"
#include "features/chats/conversation/menus/mirt_edit_message_dialog.h"
#include "features/chats/conversation/menus/mirt_message_menu.h"

#include "core/config/theme/app_theme.h"
#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/widgets/adapters/file_drop_target.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_tooltip.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/announce/mirt_announce_texts.h"
#include "features/chat/logic/files/mirt_rotation.h"
#include "features/chat/logic/mirt_display_order.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/chat/providers/mirt_presence_map.h"
#include "features/chat/providers/mirt_sticker_packs.h"
#include "features/chat/providers/room_typing.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/conn_status_bar.h"
#include "features/chat/views/message/message_bubble.h"
#include "features/chat/views/message/mirt_media_grid.h"
#include "features/chat/views/message/mirt_page_view_state.h"
#include "features/chat/views/message/mirt_upload_progress_bar.h"
#include "features/chat/views/message/system_message_line.h"
#include "features/chat/views/mirt_block_report.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chat/views/rooms/chat_list_badges.h"
#include "features/chat/views/rooms/chat_list_format.h"
#include "features/chats/conversation/conversation_more_menu.h"
#include "features/chats/conversation/conversation_providers.h"
#include "features/chats/conversation/mirt_blocked_banner.h"
#include "features/chats/conversation/timeline/conversation_list_model.h"
#include "features/chats/conversation/timeline/conversation_scroll_widgets.h"
#include "features/room_info/room_info_screen.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A still ring in place of a spinner: the list waits on the clock, not on a timer of its own.
class ConversationSpinner final : public QWidget {
public:
    ConversationSpinner(int size, int stroke, QWidget* parent = nullptr)
        : QWidget(parent), _size(size), _stroke(stroke) {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& c = AppTheme::of(this).colors;
        const QRectF r(_stroke, _stroke, _size - 2.0 * _stroke, _size - 2.0 * _stroke);
        p.setPen(QPen(c.surfaceContainerHighest, _stroke));
        p.drawEllipse(r);
        p.setPen(QPen(c.primary, _stroke, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(r, 90 * 16, -270 * 16);
    }

private:
    int _size;
    int _stroke;
};

// A bar that acts on a click anywhere on it.
class ConversationTapBar final : public QWidget {
public:
    explicit ConversationTapBar(std::function<void()> onTap, QWidget* parent = nullptr)
        : QWidget(parent), _onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_StyledBackground);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QWidget::mouseReleaseEvent(event);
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
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const auto& theme = AppTheme::of(this);
        QColor wash = theme.colors.primary;
        wash.setAlphaF(0.12);
        p.fillRect(rect(), wash);
        QFont f = theme.font(AppTextStyle::titleLarge);
        f.setPointSizeF(18);
        p.setFont(f);
        p.setPen(theme.colors.primary);
        p.drawText(rect(), Qt::AlignCenter, u"放開以傳送檔案"_s);
    }
};

QToolButton* headerButton(const QString& icon, const QString& tooltip, const QString& key) {
    auto* b = new QToolButton;
    b->setObjectName(key);
    b->setIcon(MirtIcons::icon(icon));
    b->setIconSize(QSize(22, 22));
    b->setAutoRaise(true);
    b->setFixedSize(40, 40);
    b->setAccessibleName(tooltip);
    if (!tooltip.isEmpty()) mirtSetTooltip(b, tooltip);
    return b;
}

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

ConversationPane::ConversationPane(ProviderContainer& container, qint64 roomId, bool standalone,
                                   std::optional<QString> msg, std::optional<QString> t,
                                   QWidget* parent)
    : QWidget(parent),
      _container(container),
      _systemCards(container.read(mirtSystemCardsProvider)),
      _clock(container.read(apiClientProvider)->clock()),
      _roomId(roomId),
      _standalone(standalone),
      _msg(std::move(msg)),
      _t(std::move(t)) {
    setObjectName(u"ConversationPane"_s);
    _senderTaps = new MirtSenderTapGate(this);
    registerScreenshotTarget();
    buildFrame();
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
    subscribe();
    subscribeScroll();
    _scroll->start();
}

ConversationPane::~ConversationPane() {
    unregisterScreenshotTarget();
    _subs.clear();
    delete std::exchange(_scroll, nullptr);
    // The view asks its factory (this) for rows until it goes.
    if (_list) _list->setRowFactory(nullptr);
}

void ConversationPane::setJump(std::optional<QString> msg, std::optional<QString> t) {
    if (msg == _msg && t == _t) return;
    _msg = std::move(msg);
    _t = std::move(t);
    _scroll->setJumpTarget(_msg, _t);
}

void ConversationPane::setReplyTo(std::optional<MirtMessageView> message) {
    _replyTo = std::move(message);
    if (_scope) renderComposer();
}

// ---- frame ----

void ConversationPane::buildFrame() {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // Each part is made inside its parent: moving a built tree into place repolishes all of it.
    _page = new QWidget(this);
    _page->setObjectName(u"conversation_"_s + QString::number(_roomId));
    auto* pageLayout = new QVBoxLayout(_page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    row->addWidget(_page, 1);

    _rule = new QWidget(this);
    _rule->setFixedWidth(1);
    _rule->setAutoFillBackground(true);
    _rule->setBackgroundRole(QPalette::Mid);
    row->addWidget(_rule);
    _infoPanel = new QWidget(this);
    _infoPanel->setObjectName(u"roomInfoPanel"_s);
    _infoPanel->setFixedWidth(infoPanelWidth);
    auto* panelLayout = new QVBoxLayout(_infoPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(new RoomInfoScreen(_roomId, _infoPanel));
    row->addWidget(_infoPanel);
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
    _notFoundBack = headerButton(u"arrow_back"_s, u"返回"_s, u"conversationBackButton"_s);
    connect(_notFoundBack, &QToolButton::clicked, this, &ConversationPane::backRequested);
    nfHeaderLayout->addWidget(_notFoundBack);
    nfHeaderLayout->addStretch(1);
    _notFoundBack->setVisible(_standalone);
    nf->addWidget(nfHeader);
    nf->addStretch(1);
    _notFoundText = mutedLabel(u"conversationNotFoundText"_s, this, AppTextStyle::bodyMedium);
    _notFoundText->setText(u"找不到這個聊天室，或你已不是成員"_s);
    _notFoundText->setAlignment(Qt::AlignCenter);
    nf->addWidget(_notFoundText);
    _notFoundSpinner = new ConversationSpinner(32, 3);
    _notFoundSpinner->setObjectName(u"conversationLoading"_s);
    nf->addWidget(_notFoundSpinner, 0, Qt::AlignCenter);
    nf->addStretch(1);
    pageLayout->addWidget(_notFound);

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
    _back = headerButton(u"arrow_back"_s, u"返回"_s, u"conversationBackButton"_s);
    connect(_back, &QToolButton::clicked, this, &ConversationPane::backRequested);
    _back->setVisible(_standalone);
    h->addWidget(_back);
    _avatarSlot = new QWidget(_header);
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
    _tempBadge = new QWidget(titles);
    new QHBoxLayout(_tempBadge);
    _tempBadge->layout()->setContentsMargins(0, 0, 0, 0);
    firstLine->addWidget(_tempBadge);
    _title = new QLabel(titles);
    _title->setObjectName(u"roomTitle"_s);
    _title->setFont(AppTheme::of(this).font(AppTextStyle::titleMedium));
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    firstLine->addWidget(_title, 1);
    tl->addStretch(1);
    tl->addLayout(firstLine);
    _subtitle = new QLabel(titles);
    _subtitle->setObjectName(u"roomSubtitle"_s);
    _subtitle->setFont(AppTheme::of(this).font(AppTextStyle::bodySmall));
    _subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    tl->addWidget(_subtitle);
    tl->addStretch(1);
    h->addWidget(titles, 1);
    _search = headerButton(u"search"_s, u"在聊天室內搜尋"_s, u"roomSearchButton"_s);
    connect(_search, &QToolButton::clicked, this, &ConversationPane::searchRequested);
    h->addWidget(_search);
    // The compact header's overflow menu; calls from it come with the calls subsystem.
    _menu = new ConversationMoreMenu(_roomId, false, _header);
    connect(_menu, &ConversationMoreMenu::chosen, this, [this](ConversationMoreAction action) {
        if (action == ConversationMoreAction::search) Q_EMIT searchRequested();
    });
    h->addWidget(_menu);
    _info = headerButton(u"info_outline"_s, u"聊天室資訊"_s, u"roomInfoButton"_s);
    _info->setCheckable(true);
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
    col->addWidget(new ConnStatusBar(_container, _clock, _column));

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
    _pinCount = mutedLabel(u"pinBarCount"_s, this, AppTextStyle::labelSmall);
    pin->addWidget(_pinCount);
    col->addWidget(_pinBar);

    _listArea = new QWidget(_column);
    _listArea->setObjectName(u"messageListArea"_s);
    _listStack = new QStackedLayout(_listArea);
    _listStack->setStackingMode(QStackedLayout::StackAll);
    _loading = new QWidget(_listArea);
    _loading->setObjectName(u"messageListLoading"_s);
    auto* loadingLayout = new QVBoxLayout(_loading);
    loadingLayout->addWidget(new ConversationSpinner(32, 3), 0, Qt::AlignCenter);
    _list = new MirtTimelineView(_clock, _listArea);
    _list->setObjectName(u"messageList"_s);
    // Before the rows: they read its highlight and the top row its failure.
    _scroll = new ConversationScroll(_list, _clock, scrollDeps(), _msg, this);
    connect(_scroll, &ConversationScroll::changed, this, [this] {
        updateFloating();
        // Later: this may come from inside a provider's notification.
        QMetaObject::invokeMethod(this, [this] { if (_scope) render(); }, Qt::QueuedConnection);
    });
    _list->setFrameShape(QFrame::NoFrame);
    _list->setContentsMargins(0, 8, 0, 8);
    _model = new MirtConversationListModel(this);
    _list->setAnchorFilter([this](const QString& key) { return !_livePollRows.contains(key); });
    _list->setRowFactory(this);
    _list->setModel(_model);
    _listStack->addWidget(_loading);
    _listStack->addWidget(_list);
    _dropLayer = new ConversationDropLayer(_listArea);
    _dropLayer->hide();
    _toBottom = new QToolButton(_listArea);
    _toBottom->setObjectName(u"toBottomButton"_s);
    _toBottom->setIcon(MirtIcons::icon(u"arrow_downward"_s));
    _toBottom->setIconSize(QSize(20, 20));
    _toBottom->setFixedSize(40, 40);
    _toBottom->setAccessibleName(u"回到最新"_s);
    mirtStyleButton(_toBottom, MirtButtonStyle::tonal);
    connect(_toBottom, &QToolButton::clicked, this, [this] { _scroll->toBottom(); });
    _toBottom->hide();
    _newMessages = mirtNewMessagesButton(_listArea);
    connect(_newMessages, &QToolButton::clicked, this, [this] { _scroll->toBottom(); });
    _newMessages->hide();
    _jumpChip = new ConversationJumpChip([this] { _scroll->cancelJump(); }, _listArea);
    _jumpChip->hide();
    _listArea->installEventFilter(this);
    col->addWidget(_listArea, 1);

    _blockedBanner = new MirtBlockedBanner(_container, [this](QString name, qint64 id) {
        mirtSpawn(mirtUnblockUser(this, _container.handle(), std::move(name), id), u"blocked banner unblock"_s);
    }, _column);
    col->addWidget(_blockedBanner);
    _archivedNotice = mutedLabel(u"archivedNotice"_s, this);
    _archivedNotice->setAlignment(Qt::AlignCenter);
    _archivedNotice->setContentsMargins(16, 12, 16, 12);
    _archivedNotice->setWordWrap(true);
    col->addWidget(_archivedNotice);
    _announceNotice = mutedLabel(u"announceReadOnlyNotice"_s, this);
    _announceNotice->setAlignment(Qt::AlignCenter);
    _announceNotice->setContentsMargins(16, 12, 16, 12);
    _announceNotice->setWordWrap(true);
    col->addWidget(_announceNotice);

    _upload = new MirtUploadProgressBar(_clock, _roomId, [this] {
        int pending = 0;
        for (const auto& m : _d.timeline.visibleMessages()) {
            if (m.message.id.isEmpty() && m.status != ChatSendStatus::failed) ++pending;
        }
        return pending;
    }, _column);
    _upload->bindRepository(_container);
    col->addWidget(_upload);

    // The composer, in a keyed place the pane hides for read-only rooms.
    _composerSlot = new QWidget(_column);
    _composerSlot->setObjectName(u"chatComposerSlot"_s);
    auto* slot = new QVBoxLayout(_composerSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    ChatComposerParams composerParams;
    composerParams.roomId = _roomId;
    _composer = new ChatComposer(_container, _clock, std::move(composerParams), _composerSlot);
    slot->addWidget(_composer);
    col->addWidget(_composerSlot);
    mainLayout->addWidget(_column, 1);

    new MirtFileDropTarget(_column, MirtFileDropTarget::Callbacks{
                                        [this] {
                                            if (_d.locked || _d.readOnly) return;
                                            _dropHover = true;
                                            _dropLayer->setVisible(true);
                                        },
                                        [this] {
                                            _dropHover = false;
                                            _dropLayer->hide();
                                        },
                                        [this](const QStringList& paths) { onDrop(paths); }});
}

void ConversationPane::subscribe() {
    // Each listener hears only what changes after it was set up; all end with the pane.
    const auto room = _roomId;
    // Busy to-dos change often while they are ticked: only their own rows are redrawn.
    _todoBusy = _container.read(mirtTodoBusyProvider).valueOrNull().value_or(QSet<QString>{});
    _subs.push_back(_container.listen(
        mirtTodoBusyProvider,
        [this](const auto&, const AsyncValue<QSet<QString>>& next) {
            onTodoBusy(next.valueOrNull().value_or(QSet<QString>{}));
        },
        false, [](std::exception_ptr) {}));
    _subs.push_back(_container.listen(
        mirtRoomDetailProvider(room),
        [this](const auto&, const AsyncValue<MirtRoomDetailRes>& next) {
            const auto detail = next.valueOrNull();
            if (!detail) return;
            QList<MirtUserView> users;
            users.reserve(detail->members.size());
            for (const auto& m : detail->members) {
                MirtUserView u;
                u.id = m.id;
                u.name = m.name;
                u.email = m.email;
                u.avatar = m.avatar;
                u.state = m.state;
                u.statusText = m.statusText;
                u.online = m.online;
                users.append(std::move(u));
            }
            _container.notifier(mirtPresenceMapProvider)->seed(users);
        },
        false, [](std::exception_ptr) {}));
    _subs.push_back(_container.listen(
        mirtRoomProvider(room),
        [this](const std::optional<AsyncValue<std::optional<MirtRoomView>>>& previous,
               const AsyncValue<std::optional<MirtRoomView>>& next) {
            const auto nextRoom = next.valueOrNull().value_or(std::nullopt);
            if (!nextRoom || !nextRoom->archivedAt) return;
            const auto before = previous ? previous->valueOrNull().value_or(std::nullopt) : std::nullopt;
            if (before && before->archivedAt) return;
            if (!_replyTo && !_dropHover) return;
            _replyTo.reset();
            _dropHover = false;
            _dropLayer->hide();
            render();
        },
        false, [](std::exception_ptr) {}));
    // A not-friend refusal locks the room at once and asks for the detail again; each fresh
    // detail then answers the question itself.
    _subs.push_back(_container.listen(
        mirtLocalLockedRoomsProvider,
        [this](const std::optional<QSet<qint64>>& previous, const QSet<qint64>& next) {
            if (next.contains(_roomId) && !(previous && previous->contains(_roomId))) {
                // A request from before the refusal would answer with the old relation.
                if (const auto repo = _container.read(mirtChatRepositoryProvider)) repo->outdateRoomDetail(_roomId);
                _container.invalidate(mirtRoomDetailProvider(_roomId));
            }
        },
        false, [](std::exception_ptr) {}));
    _subs.push_back(_container.listen(
        mirtRoomDetailProvider(room),
        [this](const auto&, const AsyncValue<MirtRoomDetailRes>& next) {
            if (next.hasValue() && !next.isLoading() && !next.hasError()) {
                _container.notifier(mirtLocalLockedRoomsProvider)->forget(_roomId);
            }
        },
        false, [](std::exception_ptr) {}));
    _subs.push_back(_container.listen(
        mirtFriendChangeProvider,
        [this](const auto&, const auto&) {
            if (_d.isDirect) _container.invalidate(mirtRoomDetailProvider(_roomId));
        },
        false, [](std::exception_ptr) {}));
    _subs.push_back(_container.listen(
        mirtConnStateProvider,
        [this](const std::optional<AsyncValue<MirtConnState>>& previous,
               const AsyncValue<MirtConnState>& next) {
            const bool now = next.valueOrNull() == MirtConnState::connected;
            const bool before = previous && previous->valueOrNull() == MirtConnState::connected;
            if (now && !before && _scroll) _scroll->onReconnected();
        },
        false, [](std::exception_ptr) {}));
}

// ---- render ----

QDateTime ConversationPane::now() const {
    // The repository of the last render: a bubble's clock may ask after the container closed.
    if (const auto repo = _d.repository.lock()) return repo->serverNow();
    return _clock.now();
}

void ConversationPane::derive(Derived& d) {
    auto& s = *_scope;
    const auto repo = s.watch(mirtChatRepositoryProvider);
    d.myId = repo ? std::optional<qint64>(repo->myId()) : std::nullopt;
    d.repository = repo;
    const auto roomValue = s.watch(mirtRoomProvider(_roomId));
    const auto detailValue = s.watch(mirtRoomDetailProvider(_roomId));
    d.detail = detailValue.valueOrNull();
    d.detailFailed = detailValue.hasError() && !detailValue.hasValue();
    d.roomLoading = roomValue.isLoading() && !roomValue.hasValue();
    d.room = roomValue.valueOrNull().value_or(std::nullopt);
    if (!d.room && d.detail) d.room = d.detail->room;
    if (!d.room) return;
    const auto& room = *d.room;
    d.isDirect = room.type == MirtRoomType::direct;
    d.isGroup = !d.isDirect;
    d.locked = mirtRoomLocked(room, d.detail, s.watch(mirtLocalLockedRoomsProvider).contains(_roomId));
    d.archived = room.archivedAt.has_value();
    d.readOnly = room.official.has_value() || d.archived;
    d.blocked = s.watch(mirtBlocksProvider);
    d.peerBlocked = mirtDirectPeerBlocked(room, d.blocked);
    d.canCall = mirtRoomCanCall(room, d.locked);
    d.timeline = s.watch(roomTimelineProvider(_roomId));
    d.reads = s.watch(mirtRoomReadsProvider(_roomId)).valueOrNull().value_or(MirtReadMarks{});
    d.presence = s.watch(mirtPresenceMapProvider);
    d.isStaff = s.watch(mirtIsStaffProvider);
    d.pins = s.watch(mirtRoomPinsProvider(_roomId)).valueOrNull().value_or(QList<MirtMessageView>{});
    if (d.detail) {
        for (const auto& m : d.detail->members) {
            d.avatarById.insert(m.id, m.avatar);
            d.nameById.insert(m.id, m.name);
            d.memberIds.insert(m.id);
        }
    }
    const auto base = s.watch(mirtBubbleServicesProvider);
    if (base != _baseServices || !_services) {
        _baseServices = base;
        auto services = base ? std::make_shared<MirtBubbleServices>(*base) : std::make_shared<MirtBubbleServices>();
        if (!_pageState) _pageState = std::make_shared<MirtPageViewState>();
        services->pageState = _pageState;
        QPointer<ConversationPane> self(this);
        // Computed only when a viewer asks, over the rows of the latest render.
        services->roomMedia = [self]() -> MirtRoomMedia {
            if (!self) return {};
            QList<MirtMessageView> messages;
            for (const auto& row : std::as_const(self->_d.rows)) {
                if (!row.isDay()) messages.append(row.message.message);
            }
            return mirtRoomMediaOf(messages, !self->_d.locked && !self->_d.archived, self->_d.myId);
        };
        _services = std::move(services);
    }
    // The last render lets go of its rows first, so that new messages extend them in place.
    _d.rows = {};
    mirtUpdateConversationRows(_rowsBuild, mirtDisplayOrder(d.timeline.visibleMessages()), d.isGroup,
                               repo ? repo->serverNow() : _clock.now());
    d.rows = _rowsBuild.rows;
    // A sticker still being sent names its sticker only by id; my packs give its picture.
    for (const auto& row : std::as_const(d.rows)) {
        const auto& v = row.message.message;
        if (!row.isDay() && v.id.isEmpty() && v.kind == MirtMessageKind::sticker && !v.sticker()) {
            d.stickerLookup = s.watch(mirtStickerLookupProvider);
            break;
        }
    }

    const auto typing = s.watch(roomTypingProvider(_roomId));
    for (qsizetype i = _typingOrder.size() - 1; i >= 0; --i) {
        if (!typing.contains(_typingOrder[i])) _typingOrder.removeAt(i);
    }
    QList<qint64> arrived;
    for (auto it = typing.cbegin(); it != typing.cend(); ++it) {
        if (!_typingOrder.contains(it.key())) arrived.append(it.key());
    }
    std::sort(arrived.begin(), arrived.end());
    _typingOrder += arrived;
    MirtTypingNames names;
    for (const qint64 id : std::as_const(_typingOrder)) names.append({id, typing.value(id)});
    d.typing = !names.isEmpty();
    d.subtitle = mirtConversationSubtitle(room, names, d.presence);
}

void ConversationPane::render() {
    Derived d;
    derive(d);
    _d = std::move(d);
    const bool found = _d.room.has_value();
    _notFound->setVisible(!found);
    _main->setVisible(found);
    if (!found) {
        const bool failed = _d.detailFailed && !_d.roomLoading;
        _notFoundText->setVisible(failed);
        _notFoundSpinner->setVisible(!failed);
        applyLayout();
        return;
    }
    renderHeader();
    renderBody();
    renderRows();
    applyLayout();
}

void ConversationPane::applyLayout() {
    const int w = width();
    _wide = !_standalone && w >= wideFrom;
    const bool panel = _wide && _infoOpen && _d.room.has_value();
    _rule->setVisible(panel);
    _infoPanel->setVisible(panel);
    _compact = w - (panel ? infoPanelWidth + 1 : 0) < compactBelow;
    _search->setVisible(!_compact);
    _menu->setVisible(_compact);
    _menu->setCanCall(_d.canCall);
    _info->setChecked(panel);
    _info->setIcon(MirtIcons::icon(u"info_outline"_s, panel ? AppTheme::of(this).colors.primary : QColor()));
    if (_d.room) {
        const bool showTemp = _d.room->temporary || _d.archived;
        if (auto* old = _tempBadge->findChild<MirtTemporaryRoomBadge*>()) delete old;
        if (showTemp) _tempBadge->layout()->addWidget(new MirtTemporaryRoomBadge(_d.archived, _compact));
        _tempBadge->setVisible(showTemp);
    }
    _dropLayer->setGeometry(_listArea->rect());
    _toBottom->move(_listArea->width() - _toBottom->width() - 12,
                    _listArea->height() - _toBottom->height() - 12);
    _toBottom->raise();
    _newMessages->adjustSize();
    _newMessages->move(_listArea->width() - _newMessages->width() - 12,
                       _listArea->height() - _newMessages->height() - 12);
    _newMessages->raise();
    _jumpChip->setGeometry(12, 8, std::max(0, _listArea->width() - 24), 40);
    _jumpChip->raise();
    _dropLayer->raise();
}

void ConversationPane::renderHeader() {
    const auto& room = *_d.room;
    const QString avatarKey = room.name + u'|' + room.avatar.value_or(QString()) + u'|' +
                              QString::number(static_cast<int>(room.type));
    if (avatarKey != _avatarFor) {
        delete _avatar;
        _avatar = new MirtAvatar(room.name, room.avatar, 18);
        _avatar->setObjectName(u"conversationAvatar"_s);
        if (room.isQuillow()) {
            _avatar->setAssetName(u"assets/icon/quillow_avatar.png"_s);
        } else if (!_d.isDirect) {
            _avatar->setIcon(u"group"_s);
        }
        _avatarSlot->layout()->addWidget(_avatar);
        _avatarFor = avatarKey;
    }
    std::optional<MirtPresence> presence;
    if (_d.isDirect && room.peerId) {
        const auto it = _d.presence.constFind(*room.peerId);
        if (it != _d.presence.cend()) presence = it->presence();
    }
    _avatar->setPresence(presence);
    _quillowBadge->setVisible(room.isQuillow());
    const QFontMetrics fm(_title->font());
    _title->setText(fm.elidedText(room.name, Qt::ElideRight, std::max(40, _title->width())));
    _title->setToolTip(room.name);
    _title->setAccessibleName(room.name);
    _subtitle->setVisible(!_d.subtitle.isEmpty());
    _subtitle->setText(QFontMetrics(_subtitle->font())
                           .elidedText(_d.subtitle, Qt::ElideRight, std::max(40, _subtitle->width())));
    _subtitle->setAccessibleName(_d.subtitle);
    QPalette pal = _subtitle->palette();
    const auto& c = AppTheme::of(this).colors;
    pal.setColor(QPalette::WindowText, _d.typing ? c.primary : c.outline);
    _subtitle->setPalette(pal);
}

void ConversationPane::renderBody() {
    renderPinBar();
    const auto& room = *_d.room;
    _listStack->setCurrentWidget(_d.timeline.loaded() ? static_cast<QWidget*>(_list) : _loading);
    _blockedBanner->setVisible(_d.peerBlocked);
    if (_d.peerBlocked && room.peerId) _blockedBanner->setPeer(*room.peerId, room.peerName.value_or(room.name));
    _archivedNotice->setVisible(_d.archived);
    _announceNotice->setVisible(_d.readOnly && !_d.archived);
    if (_d.archived) _archivedNotice->setText(mirtRoomArchiveText(room));
    if (_d.readOnly && !_d.archived) _announceNotice->setText(mirtAnnounceReadOnlyText(room));
    setMutedColour(_archivedNotice);
    setMutedColour(_announceNotice);
    // Read-only rooms keep the composer in place, hidden, so what was written survives.
    _composerSlot->setVisible(!_d.readOnly);
    renderComposer();
    _upload->setReadOnly(_d.readOnly);
    _column->setAcceptDrops(!_d.locked && !_d.readOnly);
    if ((_d.locked || _d.readOnly) && _dropHover) {
        _dropHover = false;
        _dropLayer->hide();
    }
    const auto& c = AppTheme::of(this).colors;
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

void ConversationPane::renderPinBar() {
    const auto& pins = _d.pins;
    _pinBar->setVisible(!pins.isEmpty());
    if (pins.isEmpty()) return;
    const int n = static_cast<int>(pins.size());
    const int i = ((_pinIndex % n) + n) % n;
    const auto& p = pins[i];
    const bool fromBlocked = mirtIsFromBlocked(p, _d.blocked, _d.myId);
    const QString text = fromBlocked ? u"已封鎖的使用者"_s
                                     : p.senderName + u"："_s + mirtMessageSnippet(p);
    _pinText->setText(QFontMetrics(_pinText->font())
                          .elidedText(text, Qt::ElideRight, std::max(40, _pinText->width())));
    _pinText->setAccessibleName(text);
    _pinCount->setVisible(n >= 2);
    _pinCount->setText(QString::number(i + 1) + u"/"_s + QString::number(n));
    setMutedColour(_pinCount);
    if (auto* icon = _pinBar->findChild<QLabel*>(u"pinBarIcon"_s)) {
        icon->setPixmap(MirtIcons::pixmap(u"push_pin"_s, 18, AppTheme::of(this).colors.primary,
                                          devicePixelRatioF()));
    }
}

void ConversationPane::onPinTap() {
    const auto& pins = _d.pins;
    if (pins.isEmpty()) return;
    const int n = static_cast<int>(pins.size());
    const int i = ((_pinIndex % n) + n) % n;
    const auto p = pins[i];
    _pinIndex = (i + 1) % n;
    renderPinBar();
    if (mirtIsFromBlocked(p, _d.blocked, _d.myId)) {
        toast(u"這則訊息來自你已封鎖的使用者"_s);
    } else {
        jumpTo(p.id);
    }
}

void ConversationPane::jumpTo(const QString& messageId) {
    Q_EMIT jumpRequested(messageId);
    mirtSpawn(_scroll->jumpTo(messageId), u"conversation jump"_s);
}

void ConversationPane::toast(const QString& text) {
    if (auto* host = MirtSnackBarHost::nearest(this)) {
        host->show(MirtSnackBarSpec(text), MirtSnackBarMode::queue);
    }
}

void ConversationPane::openInfo(bool wide) {
    if (wide) {
        _infoOpen = !_infoOpen;
        applyLayout();
    } else {
        _info->setChecked(false);
        Q_EMIT roomInfoRequested();
    }
}

void ConversationPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayout();
    if (_d.room) {
        renderHeader();
        renderPinBar();
    }
}

bool ConversationPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _listArea && event->type() == QEvent::Resize) applyLayout();
    return QWidget::eventFilter(watched, event);
}

void ConversationPane::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && _scope) render();
}

// ---- rows ----

QString ConversationPane::rowKeyFor(const ChatMessage& item) {
    const QString key = item.key();
    if (const auto it = _rowKeys.constFind(key); it != _rowKeys.cend()) return *it;
    // A sent message takes over the row of its local copy, so the row keeps its widget.
    const auto& v = item.message;
    if (!v.id.isEmpty() && v.clientMsgId) {
        const QString local = u"local:"_s + *v.clientMsgId;
        if (const auto it = _rowKeys.constFind(local); it != _rowKeys.cend()) {
            const QString rowKey = *it;
            _rowKeys.erase(it);
            _rowKeys.insert(key, rowKey);
            return rowKey;
        }
    }
    _rowKeys.insert(key, key);
    return key;
}

void ConversationPane::pruneRowKeys() {
    // Only the loaded window keeps keys, so a long session does not grow them without bound.
    QSet<QString> live;
    for (const auto& row : std::as_const(_d.rows)) {
        if (!row.isDay()) live.insert(row.message.key());
    }
    for (auto it = _rowKeys.begin(); it != _rowKeys.end();) {
        it = live.contains(it.key()) ? std::next(it) : _rowKeys.erase(it);
    }
}

void ConversationPane::renderRows() {
    QList<MirtConversationListModel::Item> items;
    items.reserve(_d.rows.size());
    QString nextMessageKey;
    for (qsizetype i = _d.rows.size() - 1; i >= 0; --i) {
        const auto& row = _d.rows[i];
        if (row.isDay()) {
            items.append({u"day:"_s + nextMessageKey, row});
        } else {
            const QString key = rowKeyFor(row.message);
            nextMessageKey = key;
            items.append({key, row});
        }
    }
    pruneRowKeys();
    // Live polls move on their own in the display order, so they never hold the list still; the
    // old ones count until the new list is in.
    QSet<QString> livePolls;
    for (const auto& item : std::as_const(items)) {
        if (item.row && !item.row->isDay() && mirtDisplayActivityTime(item.row->message.message)) {
            livePolls.insert(item.key);
        }
    }
    _livePollRows += livePolls;
    _model->setItems(std::move(items));
    _livePollRows = std::move(livePolls);
}

MirtBubbleParams ConversationPane::bubbleParams(const MirtConversationRow& row) {
    const auto& m = row.message;
    const auto& v = m.message;
    const auto& room = *_d.room;
    MirtBubbleParams p;
    p.message = m;
    p.services = _services;
    if (_d.stickerLookup && v.id.isEmpty() && v.kind == MirtMessageKind::sticker && !v.sticker()) {
        p.message = mirtResolvePendingSticker(m, _d.stickerLookup);
    }
    p.todoBusy = !v.id.isEmpty() && v.todo && _todoBusy.contains(v.id);
    p.mine = v.senderId && _d.myId && *v.senderId == *_d.myId;
    p.myUserId = _d.myId;
    p.groupStart = row.groupStart;
    p.showName = row.showName;
    if (v.senderId) p.avatarUrl = _d.avatarById.value(*v.senderId, std::nullopt);
    p.readLabel = mirtReadLabel(v, p.mine, _d.isGroup, _d.reads);
    const auto highlightId = _scroll ? _scroll->highlightId() : std::nullopt;
    p.highlighted = highlightId && !v.id.isEmpty() && *highlightId == v.id;
    p.quoteFromBlocked = mirtReplyFromBlocked(v, _d.blocked, _d.myId);
    p.mayManage = room.myRole == MirtMemberRole::owner || room.myRole == MirtMemberRole::admin;
    p.directRoom = _d.isDirect;
    QPointer<const ConversationPane> self(this);
    p.now = [self] { return self ? self->now() : QDateTime::currentDateTimeUtc(); };
    p.blockedUsers = _d.blocked;
    p.canRotate = mirtCanRotateMessage(v, v.id.isEmpty(), _d.myId, !_d.locked && !_d.archived);
    p.canSend = !_d.locked && !_d.readOnly && !_d.peerBlocked;
    p.desktop = true;
    p.mayViewBugReport = room.bugReport && room.bugReport->value(u"canView"_s).toBool(false) == true &&
                         room.bugReport->value(u"canView"_s).isBool();
    QPointer<ConversationPane> pane(this);
    const ChatMessage listed = m;
    p.onMenu = [pane, listed](QWidget* box, QPoint pos) { return openMessageMenu(pane, listed, box, pos); };
    fillBubbleActions(p, listed);
    const auto names = _d.nameById;
    p.nameOf = [names](qint64 id) -> std::optional<QString> {
        const auto it = names.constFind(id);
        return it == names.cend() ? std::nullopt : std::optional<QString>(*it);
    };
    return p;
}

QWidget* ConversationPane::create(const QModelIndex& index, QWidget* parent) {
    const auto& item = _model->itemAt(index.row());
    if (!item.row) return buildTop(parent);
    const auto& row = *item.row;
    if (row.isDay()) return new DateDivider(*row.dayLabel, parent);
    const auto& v = row.message.message;
    if (v.kind == MirtMessageKind::system) {
        return new SystemMessageLine(v, false, _d.isGroup, _d.archived, _systemCards, parent);
    }
    return new MessageBubble(bubbleParams(row), _clock, parent);
}

void ConversationPane::update(QWidget* widget, const QModelIndex& index) {
    const auto& item = _model->itemAt(index.row());
    if (!item.row) return updateTop(widget);
    const auto& row = *item.row;
    if (auto* day = qobject_cast<DateDivider*>(widget)) {
        if (row.isDay()) day->setLabel(*row.dayLabel);
    } else if (auto* line = qobject_cast<SystemMessageLine*>(widget)) {
        line->setMessage(row.message.message, false, _d.isGroup, _d.archived);
    } else if (auto* bubble = qobject_cast<MessageBubble*>(widget)) {
        bubble->setParams(bubbleParams(row));
    }
}

QWidget* ConversationPane::buildTop(QWidget* parent) {
    auto* top = new QWidget(parent);
    top->setObjectName(u"historyTop"_s);
    auto* layout = new QVBoxLayout(top);
    layout->setContentsMargins(16, 8, 16, 8);
    auto* spinner = new ConversationSpinner(20, 2);
    spinner->setObjectName(u"loadingOlder"_s);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    auto* retry = new QPushButton(MirtIcons::icon(u"refresh"_s), u"重試載入"_s);
    retry->setObjectName(u"retryLoadOlder"_s);
    mirtStyleButton(retry, MirtButtonStyle::text);
    connect(retry, &QPushButton::clicked, this, [this] { _scroll->retryOlder(); });
    layout->addWidget(retry, 0, Qt::AlignCenter);
    auto* gap = new QWidget;
    gap->setObjectName(u"historyGap"_s);
    gap->setFixedHeight(24);
    layout->addWidget(gap);
    auto* end = mutedLabel(u"historyEnd"_s, top);
    end->setAlignment(Qt::AlignCenter);
    layout->addWidget(end);
    updateTop(top);
    return top;
}

void ConversationPane::updateTop(QWidget* top) {
    const auto& t = _d.timeline;
    auto* spinner = top->findChild<QWidget*>(u"loadingOlder"_s);
    auto* retry = top->findChild<QPushButton*>(u"retryLoadOlder"_s);
    auto* gap = top->findChild<QWidget*>(u"historyGap"_s);
    auto* end = top->findChild<QLabel*>(u"historyEnd"_s);
    const bool loading = t.loadingOlder();
    const bool showRetry = !loading && _scroll && _scroll->olderFailed() && t.hasOlder() && t.loaded();
    const bool showGap = !loading && !showRetry && (t.hasOlder() || !t.loaded());
    const bool showEnd = !loading && !showRetry && !showGap;
    spinner->setVisible(loading);
    retry->setVisible(showRetry);
    gap->setVisible(showGap);
    end->setVisible(showEnd);
    if (showEnd) {
        end->setText(!_d.rows.isEmpty()             ? u"沒有更早的訊息了"_s
                     : t.rawMessages().isEmpty() ? u"還沒有訊息，打聲招呼吧！"_s
                                                 : u"訊息皆來自已封鎖的使用者"_s);
        setMutedColour(end);
    }
}

void ConversationPane::onTodoBusy(const QSet<QString>& busy) {
    QSet<QString> changed = (busy - _todoBusy) + (_todoBusy - busy);
    _todoBusy = busy;
    if (changed.isEmpty() || !_d.room) return;
    for (int r = 0; r < _model->rowCount(); ++r) {
        const auto& item = _model->itemAt(r);
        if (!item.row || item.row->isDay()) continue;
        const auto& v = item.row->message.message;
        if (v.id.isEmpty() || !changed.contains(v.id)) continue;
        if (auto* bubble = qobject_cast<MessageBubble*>(_list->rowWidget(item.key))) {
            bubble->setParams(bubbleParams(*item.row));
        }
    }
}

// ---- scrolling ----

void ConversationPane::updateFloating() {
    const bool newBelow = _scroll->newBelow();
    _newMessages->setVisible(newBelow);
    _toBottom->setVisible(!newBelow && !_scroll->atBottom());
    _jumpChip->setVisible(_scroll->jumpSearching());
    _newMessages->raise();
    _toBottom->raise();
    _jumpChip->raise();
}

// The composer gets new params only when what it shows changes, so the pane's frequent
// builds (typing, presence) do not redraw it.
void ConversationPane::renderComposer() {
    if (!_d.room) return;
    QList<ChatMemberOption> members;
    QStringList signature{QString::number(int(_d.room->type)), QString::number(_d.locked),
                          QString::number(_d.peerBlocked), QString::number(_d.readOnly),
                          _replyTo ? _replyTo->id : QString()};
    if (_d.detail) {
        for (const auto& m : _d.detail->members) {
            if (m.id == _d.myId) continue;
            members.append(ChatMemberOption::fromMember(m));
            signature << QString::number(m.id) + u':' + m.name;
        }
    }
    const QString key = signature.join(u'|');
    if (key == _composerKey) return;
    _composerKey = key;
    ChatComposerParams p;
    p.roomId = _roomId;
    p.roomType = _d.room->type;
    p.locked = _d.locked;
    p.peerBlocked = _d.peerBlocked;
    p.readOnly = _d.readOnly;
    p.members = std::move(members);
    p.replyTo = _replyTo;
    QPointer<ConversationPane> self(this);
    p.onCancelReply = [self] {
        if (!self) return;
        self->_replyTo.reset();
        self->render();
    };
    const auto toBottom = [self] {
        if (!self) return;
        self->_scroll->toBottom(false);
    };
    p.onSent = [self, toBottom] {
        if (!self) return;
        self->_replyTo.reset();
        toBottom();
        self->render();
    };
    p.onPollSent = toBottom;
    _composer->setParams(std::move(p));
}

// ---- message menu ----

QCoro::Task<void> ConversationPane::openMessageMenu(QPointer<ConversationPane> pane, ChatMessage message,
                                                    QPointer<QWidget> box, QPoint pos) {
    if (!pane || !box || !pane->_d.room) co_return;
    auto menu = showMirtMessageMenu(pane, pane->_container.handle(), std::move(message), *pane->_d.room,
                                    pane->_d.locked, box->mapToGlobal(pos), pane->menuActions());
    co_await std::move(menu);
}
