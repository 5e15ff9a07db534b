/*
 * Shows the room list with its category chips and a search field that looks through rooms and
 * messages at once. Providers, the typed query, the selection and the message search controller
 * all lead to render(), which orders the rooms through _order and picks one page of the stack.
 * While a query is typed, renderSearch() merges rooms and message hits into one list of keyed
 * rows. Taps come back as row keys through eventFilter() and onKeyTap(). The menu and the page
 * loads are coroutines that check after waiting whether the pane still exists.
 */
#include "features/chats/list/chat_list_pane.h"

#include "features/chats/list/room_category_chips.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/lists/keyed_list_view.h"
#include "core/widgets/lists/list_roles.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_input.h"
#include "core/widgets/overlays/mirt_popup_menu.h"
#include "features/announce/announce_entry_button.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/logic/search/chat_search.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/chat/providers/mirt_notify_settings.h"
#include "features/chat/providers/mirt_presence_map.h"
#include "features/chat/providers/mirt_room_categories.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/conn_status_bar.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chat/views/rooms/room_list_model.h"
#include "features/chat/views/rooms/room_tile_delegate.h"
#include "features/chats/list/chat_search_list.h"
#include "features/chats/list/room_category_moves.h"
#include "features/settings/mirt_my_status_badge.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QCursor>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

using Row = ChatSearchRow;
using RowKind = ChatSearchRow::Kind;

// A centred still ring while the rooms load for the first time.
class ChatListSpinner final : public QWidget {
public:
    explicit ChatListSpinner(QWidget* parent = nullptr) : QWidget(parent) {
        setObjectName(u"chatListLoading"_s);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(AppTheme::of(this).colors.primary, 3);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // A 32 px box around the centre. The arc runs clockwise from twelve o'clock to nine and
        // leaves a quarter open.
        p.drawArc(QRectF(width() / 2.0 - 16, height() / 2.0 - 16, 32, 32), 90 * 16, -270 * 16);
    }
};

// The centred icon, texts and optional button of an empty list or a search without hits.
class ChatListEmptyView final : public QWidget {
public:
    explicit ChatListEmptyView(std::function<void()> showAll, QWidget* parent = nullptr)
        : QWidget(parent), _icon(new QLabel), _main(new QLabel), _button(new QPushButton) {
        setObjectName(u"chatListEmpty"_s);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(8);
        layout->addStretch();
        _icon->setAlignment(Qt::AlignCenter);
        _main->setObjectName(u"chatListEmptyText"_s);
        _main->setAlignment(Qt::AlignCenter);
        _main->setWordWrap(true);
        layout->addWidget(_icon);
        layout->addWidget(_main);
        // The reference makes the loop fill the member array itself; setContent() later reuses
        // these two labels by index.
        for (auto*& line : _lines) {
            line = new QLabel;
            line->setAlignment(Qt::AlignCenter);
            line->setWordWrap(true);
            layout->addWidget(line);
        }
        mirtStyleButton(_button, MirtButtonStyle::text);
        _button->setText(u"看全部"_s);
        layout->addWidget(_button, 0, Qt::AlignHCenter);
        layout->addStretch();
        connect(_button, &QPushButton::clicked, this, std::move(showAll));
    }

    // Reads the theme again on each call, so colours and fonts follow a theme change when render()
    // fills the page anew. Two lines at most are shown, and an unused label is hidden and emptied.
    // An empty buttonKey hides the button; otherwise the key becomes its object name, while the
    // click action stays the one given to the constructor.
    void setContent(const QString& icon, const QString& main, const QStringList& lines,
                    const QString& buttonKey) {
        const auto& theme = AppTheme::of(this);
        _icon->setPixmap(MirtIcons::pixmap(icon, 64, theme.colors.outline, devicePixelRatioF()));
        _main->setText(main);
        _main->setFont(theme.font(AppTextStyle::bodyLarge));
        for (int i = 0; i < 2; ++i) {
            _lines[i]->setVisible(i < lines.size());
            _lines[i]->setText(i < lines.size() ? lines.at(i) : QString());
            QFont small = theme.font(AppTextStyle::bodySmall);
            small.setPixelSize(12);
            _lines[i]->setFont(small);
            _lines[i]->setStyleSheet(u"color: %1;"_s.arg(theme.colors.outline.name()));
        }
        _button->setObjectName(buttonKey);
        _button->setVisible(!buttonKey.isEmpty());
    }

private:
    QLabel* _icon;
    QLabel* _main;
    QLabel* _lines[2] = {};
    QPushButton* _button;
};

QToolButton* chatListIconButton(const QString& key, const QString& icon, const QString& tip) {
    auto* button = new QToolButton;
    button->setObjectName(key);
    button->setIcon(MirtIcons::icon(icon));
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setFixedSize(40, 40);
    return button;
}

// Rows may differ in height, so uniform sizes stay off. Scrolling per pixel makes the scroll bar
// count in pixels, which the 200 in checkFill() and onScroll() relies on.
MirtKeyedListView* chatListView(const QString& key) {
    auto* view = new MirtKeyedListView;
    view->setObjectName(key);
    view->setFrameShape(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setUniformItemSizes(false);
    view->setMouseTracking(true);
    return view;
}

// An empty filter would fall into the second branch and name a category that is not there, so
// callers test the filter first.
QString chatListFilterLine(std::optional<qint64> filter, const QString& categoryName) {
    return filter == -1 ? u"目前只列出未分類的聊天室"_s
                        : u"目前只列出「"_s + categoryName + u"」分類的聊天室"_s;
}

// The search function of the pane: the signed-in repository's search, none while signed out.
QCoro::Task<std::optional<MirtSearchRes>> chatListSearch(ProviderContainerHandle handle, QString query,
                                                         std::optional<QString> before) {
    auto* container = handle.get();
    std::shared_ptr<MirtChatRepository> repository =
        container ? container->read(mirtChatRepositoryProvider) : nullptr;
    if (!repository) co_return std::nullopt;
    // The coroutine's own shared pointer keeps the repository alive until the reply, even when a
    // sign-out replaces it meanwhile. The query and cursor are taken by value for the same reason:
    // the caller's strings may be gone after the first suspension.
    auto searching = repository->search(std::move(query), std::move(before));
    MirtSearchRes res = co_await std::move(searching);
    co_return res;
}

}  // namespace

// The function captures the container's handle and looks up the repository at each search, not
// once when the provider is built. With no repository it yields no result rather than an error.
const Provider<MirtMessageSearchController::SearchFn> chatListMessageSearchProvider(
    u"chatListMessageSearchProvider"_s, [](Ref ref) -> MirtMessageSearchController::SearchFn {
        const auto handle = ref.container().handle();
        return [handle](QString query, std::optional<QString> before) {
            return chatListSearch(handle, std::move(query), std::move(before));
        };
    });

ChatListPane::ChatListPane(ProviderContainer& container, std::optional<qint64> selectedRoomId,
                           ChatListNavigation navigation, MirtClock& clock, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _selected(selectedRoomId), _nav(std::move(navigation)),
      _clock(clock.handle()) {
    setObjectName(u"ChatListPane"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget;
    bar->setObjectName(u"chatListTitleBar"_s);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 8, 8, 4);
    barLayout->setSpacing(4);
    auto* title = new QLabel(u"聊天"_s);
    title->setObjectName(u"chatListTitle"_s);
    title->setFont(AppTheme::of(this).font(AppTextStyle::titleLarge));
    barLayout->addWidget(title);
    barLayout->addWidget(new MirtMyStatusBadge(container));
    barLayout->addStretch();
    auto* search = chatListIconButton(u"globalSearchButton"_s, u"search"_s, u"搜尋訊息"_s);
    connect(search, &QToolButton::clicked, this, [this] {
        if (_nav.openSearch) _nav.openSearch();
    });
    barLayout->addWidget(search);
    barLayout->addWidget(new AnnounceEntryButton(container));
    auto* group = chatListIconButton(u"createGroupButton"_s, u"group_add"_s, u"建立群組"_s);
    connect(group, &QToolButton::clicked, this, [this] {
        if (_nav.createGroup) _nav.createGroup();
    });
    barLayout->addWidget(group);
    layout->addWidget(bar);

    layout->addWidget(new ConnStatusBar(container));
    // The chip row, shown once the rooms have loaded.
    _chipsSlot = new QWidget;
    _chipsSlot->setObjectName(u"roomCategoryChipsSlot"_s);
    auto* chipsLayout = new QVBoxLayout(_chipsSlot);
    chipsLayout->setContentsMargins(0, 0, 0, 0);
    _chips = new RoomCategoryChips(container, _chipsSlot, clock);
    chipsLayout->addWidget(_chips);
    _chipsSlot->hide();
    layout->addWidget(_chipsSlot);

    _field = new QLineEdit;
    _field->setObjectName(u"roomSearchField"_s);
    mirtStyleInput(_field);
    _field->setPlaceholderText(u"搜尋聊天室或訊息"_s);
    _field->addAction(MirtIcons::icon(u"search"_s), QLineEdit::LeadingPosition);
    auto* clear = _field->addAction(MirtIcons::icon(u"close"_s), QLineEdit::TrailingPosition);
    clear->setObjectName(u"roomSearchClear"_s);
    clear->setToolTip(u"清除"_s);
    clear->setVisible(false);
    // Clearing the field emits textChanged, so the handler below hides this action, updates the
    // query and redraws.
    connect(clear, &QAction::triggered, this, [this] { _field->clear(); });
    connect(_field, &QLineEdit::textChanged, this, [this, clear](const QString& text) {
        clear->setVisible(!text.isEmpty());
        setQuery(text);
    });
    connect(_field, &QLineEdit::returnPressed, this, [this] {
        mirtSpawn(_msgSearch->searchNow(_field->text(), true));
    });
    auto* fieldBox = new QWidget;
    auto* fieldLayout = new QHBoxLayout(fieldBox);
    fieldLayout->setContentsMargins(12, 6, 12, 8);
    fieldLayout->addWidget(_field);
    layout->addWidget(fieldBox);

    _body = new QStackedWidget;
    _loading = new ChatListSpinner;
    _error = new QLabel;
    _error->setObjectName(u"chatListError"_s);
    _error->setAlignment(Qt::AlignCenter);
    _error->setWordWrap(true);
    _empty = new ChatListEmptyView([this] { showAll(); });

    _list = chatListView(u"chatList"_s);
    // A view does not take ownership of its model or delegate, so both get the view as parent and
    // go away with it.
    _rooms = new MirtRoomListModel(_list);
    _list->setItemDelegate(new MirtRoomTileDelegate(_list));
    _list->setModel(_rooms);
    connect(_list, &MirtKeyedListView::contextMenuRequested, this, [this](const QString& key, QPoint at) {
        if (const auto id = MirtRoomListModel::roomIdOfKey(key)) menu(*id, at);
    });

    _searchList = chatListView(u"chatSearchList"_s);
    _searchRows = new ChatSearchListModel(_searchList);
    _searchList->setItemDelegate(new ChatSearchListDelegate(_searchList));
    _searchList->setModel(_searchRows);
    connect(_searchList, &MirtKeyedListView::contextMenuRequested, this,
            [this](const QString& key, QPoint at) {
                if (const auto id = MirtRoomListModel::roomIdOfKey(key)) menu(*id, at);
            });
    connect(_searchList->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScroll(); });
    for (auto* view : {_list, _searchList}) {
        // An item view receives its mouse events on the viewport, so a filter on the view itself
        // would miss the taps. Both lists exist by now, as eventFilter() compares against the two
        // viewports.
        view->viewport()->installEventFilter(this);
        view->setLongPressMenu(clock);
        connect(view, &MirtKeyedListView::keyDragStarted, this, [this] { followDrag(true); });
        connect(view, &MirtKeyedListView::keyDragFinished, this, [this] { followDrag(false); });
    }
    // Chip drags and the row drags of both lists end in the same followDrag(), so the chips follow
    // the pointer whichever kind is running.
    connect(_chips, &RoomCategoryChips::chipDragActiveChanged, this, &ChatListPane::followDrag);

    // The casts give the braced list a single element type. The stack becomes the parent of the
    // pages and frees them with the pane.
    for (QWidget* page : {_loading, static_cast<QWidget*>(_error), _empty, static_cast<QWidget*>(_list),
                          static_cast<QWidget*>(_searchList)}) {
        _body->addWidget(page);
    }
    layout->addWidget(_body, 1);

    // Comes before the first render() and before the field can be edited, since setQuery() and
    // renderSearch() use the controller without a null test.
    makeSearch();
    // A new repository (another user, a sign-out) starts the search over with the field's text.
    const QPointer<ChatListPane> self(this);
    // The fresh controller knows nothing of what was typed, so the stored query is fed to it right
    // after it is made. The guard turns a late notification into nothing once the pane is gone.
    _repositoryWatch = container.listen(mirtChatRepositoryProvider, [self](const auto&, const auto&) {
        if (!self) return;
        self->makeSearch();
        self->_msgSearch->input(self->_query);
    });
    // render() watches its providers through _scope, so the scope has to be assigned before the
    // first call.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

// The drag timer's callback holds a plain this, so it must be stopped here. The controller is
// disposed explicitly because a running runLoadMore() may still share it, and dropping this
// reference alone would not end it.
ChatListPane::~ChatListPane() {
    _dragFollow.cancel();
    _searchChanges.cancel();
    if (_msgSearch) _msgSearch->dispose();
}

// Swaps in a new controller. The old one's changes are unsubscribed before it is disposed, so
// nothing it emits while closing can call render(). Typed text is not carried over; the caller
// passes it on with input().
void ChatListPane::makeSearch() {
    if (_msgSearch) {
        _searchChanges.cancel();
        _msgSearch->dispose();
    }
    auto* container = _container.get();
    if (!container) return;
    _msgSearch = std::make_shared<MirtMessageSearchController>(
        container->read(chatListMessageSearchProvider), mirtClockOrSystem(_clock), MirtMessageSearchController::Options{kSearchDebounceMs, kSearchMinRunes});
    const QPointer<ChatListPane> self(this);
    _msgSearch->onPage = [self](bool firstPage) {
        if (!self) return;
        // A first page sends the view back to the top; later pages leave the reader's place alone.
        if (firstPage) self->_searchList->verticalScrollBar()->setValue(0);
        // Once the page is laid out: fill the view while results are sparse.
        if (self->_fillPending) return;
        // Pages that arrive before the timer fires share one check. The flag is cleared before
        // checkFill() runs, so a page loaded by that check can queue the next one. This repeats
        // until the view is filled or the controller stops loading.
        self->_fillPending = true;
        QTimer::singleShot(0, self, [self] {
            if (!self) return;
            self->_fillPending = false;
            self->checkFill();
        });
    };
    _searchChanges = _msgSearch->changes().listen([self](const MirtMessageSearchState&) {
        if (self) self->render();
    });
}

void ChatListPane::setSelectedRoomId(std::optional<qint64> roomId) {
    if (_selected == roomId) return;
    _selected = roomId;
    render();
}

// The controller hears the new text before render(), because renderSearch() asks it whether its
// results belong to _query. Drawing first would judge the new query by the state for the old one.
void ChatListPane::setQuery(const QString& text) {
    _query = text;
    _msgSearch->input(text);
    render();
}

void ChatListPane::followDrag(bool running) {
    // The platform's drag holds the pointer's moves, and its events reach only drop targets:
    // the place is read at the chips' own scroll pace instead.
    if (!running) {
        _dragFollow.cancel();
        _chips->setDragPointer(std::nullopt);
        return;
    }
    _chips->setDragPointer(QCursor::pos());
    // The pointer is handed over once at the start and then on each tick. The isActive() test
    // keeps a second start signal from adding another timer.
    if (auto* clock = _clock.get(); clock && !_dragFollow.isActive()) {
        _dragFollow = clock->periodic(RoomCategoryChips::kAutoScrollPeriodMs,
                                      [this] { _chips->setDragPointer(QCursor::pos()); });
    }
}

void ChatListPane::showAll() {
    // The chosen category lives in its provider, which render() watches, so the list follows
    // without a direct redraw here.
    if (auto* container = _container.get()) container->notifier(mirtSelectedRoomCategoryProvider)->select(std::nullopt);
}

void ChatListPane::toast(const QString& text) {
    showMirtToast(this, text);
}

void ChatListPane::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The empty page bakes theme colours into a pixmap and style sheets, which do not follow the
    // palette by themselves, so it is filled again. _scope is still null if the event comes during
    // construction, and render() could not run then.
    if (event->type() == QEvent::PaletteChange && _scope) render();
}

// Draws the whole pane from current state. The watches stand ahead of any return, so the pane
// listens to the same providers whichever page it ends up showing.
void ChatListPane::render() {
    const auto repository = _scope->watch(mirtChatRepositoryProvider);
    const auto stored = _scope->watch(mirtRoomsProvider);
    const auto statuses = _scope->watch(mirtPresenceMapProvider);
    const auto blocked = _scope->watch(mirtBlocksProvider);
    const auto notifyMode = _scope->watch(mirtDefaultNotifyModeProvider);
    const auto categories = _scope->watch(mirtRoomCategoriesProvider).categories;
    const auto filter = _scope->watch(mirtSelectedRoomCategoryProvider);

    const QDateTime now = repository ? repository->serverNow() : mirtClockOrSystem(_clock).now();
    const std::optional<qint64> myId = repository ? std::optional<qint64>(repository->myId()) : std::nullopt;
    // Copies of a QList share their data, so an unchanged room list still passes the
    // isSharedWith() test in ChatListOrder and is not sorted again. Before the first load this is
    // an empty list; hasValue() below tells that apart from having no rooms.
    const QList<MirtRoomView> rooms = stored.valueOrNull().value_or(QList<MirtRoomView>{});
    QSet<qint64> categoryIds;
    for (const auto& c : categories) categoryIds.insert(c.id);
    const QString categoryName = mirtCategoryName(filter, categories).value_or(QString());
    const QList<MirtRoomView> shown = _order.shown(rooms, {filter, categoryIds, _query});
    // Blanks alone start no message search, but they do count as typed further down. For a query
    // of two spaces, searching is false and typed is true, so an empty result gives the "no match"
    // texts.
    const bool searching = !_query.trimmed().isEmpty();

    MirtRoomTileContext context;
    context.myUserId = myId;
    context.blockedUserIds = blocked;
    context.defaultNotifyMode = notifyMode;
    context.now = now;
    context.selectedRoomId = _selected;
    for (const auto& room : rooms) {
        // Presence is stored per user but the tiles look it up by room, so the peer's status is
        // filed under the room id. Rooms of another type, and peers without a known status, get no
        // entry.
        if (room.type != MirtRoomType::direct || !room.peerId) continue;
        if (const auto it = statuses.constFind(*room.peerId); it != statuses.cend())
            context.presence.insert(room.id, it->presence());
    }

    // Rooms are picked up only to be dropped on a category chip.
    for (auto* view : {_list, _searchList}) view->setKeyDragEnabled(!categories.isEmpty());
    _chipsSlot->setVisible(stored.hasValue());
    _chips->setRooms(rooms);
    _chips->setNow(now);
    if (!stored.hasValue()) {
        // An error takes over the page only while there is no value; rooms that are already there
        // stay visible.
        if (stored.hasError()) {
            _error->setText(u"載入聊天室失敗："_s + mirtErrorText(stored.error()));
            _body->setCurrentWidget(_error);
        } else {
            _body->setCurrentWidget(_loading);
        }
        return;
    }
    auto* empty = static_cast<ChatListEmptyView*>(_empty);
    if (searching) {
        // The room model is filled before renderSearch() builds its rows, because a room row
        // carries just an index into this same shown list.
        _searchRows->rooms().setContext(context);
        _searchRows->rooms().setRooms(shown);
        renderSearch(shown, rooms, filter, categoryName, now, blocked, myId);
        return;
    }
    if (!shown.isEmpty()) {
        _rooms->setContext(context);
        _rooms->setRooms(shown);
        _body->setCurrentWidget(_list);
        return;
    }
    // Two questions pick the texts: was anything typed, and is the filter none, -1 for
    // uncategorised, or a category id. With nothing typed and filter 7, the page explains how to
    // fill the category and has no button. With "abc" typed and filter 7, it names the category
    // and offers the button that lifts the filter.
    const bool typed = !_query.isEmpty();
    if (!typed && !filter) {
        empty->setContent(u"forum"_s, u"還沒有聊天室"_s, {u"從通訊錄找人私聊，或建立群組"_s}, {});
    } else if (!typed && filter == -1) {
        empty->setContent(u"label_off"_s, u"沒有未分類的聊天室"_s,
                          rooms.isEmpty() ? QStringList{} : QStringList{u"聊天室都已放進分類"_s},
                          u"chatListUncategorizedShowAllButton"_s);
    } else if (!typed) {
        empty->setContent(u"label"_s, u"這個分類還沒有聊天室"_s, {u"長按聊天室選「移到分類…」即可放進來"_s}, {});
    } else if (!filter) {
        empty->setContent(u"forum"_s, u"找不到符合「"_s + _query + u"」的聊天室"_s, {}, {});
    } else if (filter == -1) {
        empty->setContent(u"forum"_s, u"在未分類中找不到符合「"_s + _query + u"」的聊天室"_s, {},
                          u"chatListShowAllButton"_s);
    } else {
        empty->setContent(u"forum"_s,
                          u"在「"_s + categoryName + u"」分類中找不到符合「"_s + _query + u"」的聊天室"_s, {},
                          u"chatListShowAllButton"_s);
    }
    _body->setCurrentWidget(_empty);
}

// Turns the shown rooms and the state of the message search into one list of rows: a notice if the
// filter hides every matching room, the rooms, the message header, then a hint, spinner, error or
// the hits with a closing row. When neither side has anything to offer it shows the empty page
// instead.
void ChatListPane::renderSearch(const QList<MirtRoomView>& shown, const QList<MirtRoomView>& all,
                                std::optional<qint64> filter, const QString& categoryName,
                                const QDateTime& now, const QSet<qint64>& blocked,
                                std::optional<qint64> myId) {
    const auto& search = *_msgSearch;
    const auto& state = search.state();
    const QString trimmed = _query.trimmed();
    const auto messageQuery = search.normalize(_query);
    // search.normalize() gives no query for text that is too long or too short.
    // normalizeMirtSearchQuery() is read as failing for long text alone, so what remains without a
    // message query is too short.
    const bool tooLong = !normalizeMirtSearchQuery(_query);
    const bool tooShort = !tooLong && !messageQuery;
    const bool current = messageQuery && search.isCurrentFor(_query);
    // Hits of an earlier query are left out until the controller has caught up. Blocked senders
    // are dropped as well, so visible can be empty although state.results is not; the tests below
    // therefore look at visible.
    const QList<MirtMessageView> visible =
        current ? mirtHideBlockedViews(state.results, blocked, myId) : QList<MirtMessageView>{};
    // With hasMore set nothing is settled yet, since a later page may hold a hit that is not
    // blocked. Text that is too short does not count as settled either, so its hint row still
    // appears.
    const bool settledEmpty = tooLong || (current && !state.loading && !state.error && visible.isEmpty() &&
                                          !state.hasMore);

    if (shown.isEmpty() && settledEmpty) {
        QStringList lines;
        if (tooLong) lines << u"訊息搜尋最多 50 字"_s;
        if (filter) lines << chatListFilterLine(filter, categoryName);
        static_cast<ChatListEmptyView*>(_empty)->setContent(
            u"search_off"_s, u"找不到符合「"_s + trimmed + u"」的聊天室或訊息"_s, lines,
            filter ? u"chatListShowAllButton"_s : QString());
        _body->setCurrentWidget(_empty);
        return;
    }

    QList<Row> rows;
    // Messages may still be found when the filter leaves no room, so the reason for the missing
    // rooms becomes a row with its own button.
    if (filter && shown.isEmpty()) {
        rows.append({.kind = RowKind::notice, .key = u"chatListCategoryNotice"_s,
                     .text = chatListFilterLine(filter, categoryName),
                     .buttonKey = u"chatListShowAllButton"_s, .buttonText = u"看全部"_s});
    }
    // The keys are those of the plain room list, so roomIdOfKey() serves taps and menus in both
    // lists.
    for (int i = 0; i < shown.size(); ++i) {
        rows.append({.kind = RowKind::room, .key = MirtRoomListModel::keyOf(shown.at(i).id), .roomRow = i});
    }
    rows.append({.kind = RowKind::header, .key = u"chatListMsgHeader"_s,
                 .text = filter ? u"訊息（所有聊天室）"_s : u"訊息"_s});
    const auto note = [&rows](const QString& key, const QString& text) {
        rows.append({.kind = RowKind::note, .key = key, .text = text});
    };
    const auto spinner = [&rows](const QString& key) { rows.append({.kind = RowKind::spinner, .key = key}); };
    if (!messageQuery) {
        if (tooShort) {
            // Counted in code points, as the minimum is. If the minimum were 3, one typed
            // character would give n = 2 and the text with a number; two characters give n = 1 and
            // the wording for a single one.
            const int n = kSearchMinRunes - static_cast<int>(trimmed.toUcs4().size());
            note(u"chatListMsgTooShort"_s, n > 1 ? u"再多打 %1 個字即可搜尋訊息內容"_s.arg(n)
                                                 : u"再多打一個字即可搜尋訊息內容"_s);
        } else {
            note(u"chatListMsgTooLong"_s, u"訊息搜尋最多 50 字"_s);
        }
    } else if (!current || state.loading) {
        // Tested before the error, so a failure that belongs to an earlier query is not shown for
        // the new one.
        spinner(u"chatListMsgLoading"_s);
    } else if (state.error) {
        rows.append({.kind = RowKind::error, .key = u"chatListMsgError"_s,
                     .text = u"搜尋訊息失敗："_s + mirtErrorText(state.error),
                     .buttonKey = u"chatListMsgRetry"_s, .buttonText = u"重試"_s});
    } else {
        // Built from all rooms, not the shown ones: a hit may lie in a room that the filter or the
        // query hides. A room missing from the list altogether is labelled with its number.
        QHash<qint64, QString> names;
        for (const auto& room : all) names.insert(room.id, room.name);
        for (const auto& message : visible) {
            MirtSearchResultTile tile{.message = message, .query = *messageQuery, .now = now,
                                      .roomLabel = names.contains(message.roomId)
                                                       ? names.value(message.roomId)
                                                       : u"聊天室 #"_s + QString::number(message.roomId),
                                      .keyPrefix = u"chatListMsg"_s};
            rows.append({.kind = RowKind::result, .key = tile.resultKey(), .result = tile});
        }
        const bool mayAuto = !state.loading && !state.loadingMore && !state.loadMoreFailed &&
                             state.autoPages < MirtMessageSearchController::kMaxAutoPages;
        // Picks the closing row. If more pages exist and hits are visible, with no failure and the
        // automatic pages not used up, no row is added and scrolling brings the next page. If
        // nothing is visible, pages load by themselves up to kMaxAutoPages, after which the button
        // row takes over.
        if (state.loadingMore) {
            spinner(u"chatListMsgLoadingMore"_s);
        } else if (state.hasMore && visible.isEmpty() && mayAuto) {
            spinner(u"chatListMsgLoadingMore"_s);
            // After this frame, once however often the list is drawn meanwhile.
            if (!_autoPending) {
                _autoPending = true;
                // Goes through the event loop because the load's state changes lead back into
                // render(), which is still in the middle of building these rows.
                QTimer::singleShot(0, this, [self = QPointer<ChatListPane>(this)] {
                    if (!self) return;
                    self->_autoPending = false;
                    mirtSpawn(runLoadMore(self, LoadMoreBy::automatic));
                });
            }
        } else if (state.hasMore && (visible.isEmpty() || state.loadMoreFailed ||
                                     state.autoPages >= MirtMessageSearchController::kMaxAutoPages)) {
            rows.append({.kind = RowKind::loadMore, .key = u"chatListMsgLoadMore"_s,
                         .buttonText = u"載入更多訊息"_s});
        } else if (!state.hasMore && visible.isEmpty()) {
            note(u"chatListMsgEmpty"_s, u"沒有符合的訊息"_s);
        }
    }
    _searchRows->setRows(std::move(rows));
    _body->setCurrentWidget(_searchList);
}

void ChatListPane::checkFill() {
    if (_body->currentWidget() != _searchList || _query.trimmed().isEmpty()) return;
    const auto* bar = _searchList->verticalScrollBar();
    // A list shorter than the view has maximum 0, and 0 >= -200 holds, so it loads. With maximum
    // 1000, loading starts from value 800.
    if (bar->value() >= bar->maximum() - 200) mirtSpawn(runLoadMore(this, LoadMoreBy::automatic));
}

void ChatListPane::onScroll() {
    if (_body->currentWidget() != _searchList || _query.trimmed().isEmpty()) return;
    // After a failure, scrolling does not try again; the button row added by renderSearch() does.
    if (_msgSearch->state().loadMoreFailed) return;
    const auto* bar = _searchList->verticalScrollBar();
    // The value must be above 0, so the jump to the top in onPage does not count as scrolling.
    // With maximum 150 and value 0 the distance test alone would pass; that case belongs to
    // checkFill().
    if (bar->maximum() > 0 && bar->value() > 0 && bar->value() >= bar->maximum() - 200)
        mirtSpawn(runLoadMore(this, LoadMoreBy::scroll));
}

// Scrolling and the automatic loads never reset the count of automatic pages; the button does.
QCoro::Task<void> ChatListPane::runLoadMore(QPointer<ChatListPane> self, LoadMoreBy by) {
    if (!self) co_return;
    // A shared copy, because makeSearch() may replace the controller during the wait and the
    // running load still needs it.
    const auto search = self->_msgSearch;
    std::optional<std::exception_ptr> failed;
    auto loading = by == LoadMoreBy::automatic ? search->autoLoadMore()
                   : by == LoadMoreBy::button  ? search->retryMore()
                                               : search->loadMore();
    failed = co_await std::move(loading);
    // The pane is checked again after the wait; if it is gone the failure has nowhere to be shown.
    if (failed && self) showMirtError(self, u"載入更多訊息"_s, *failed);
}

bool ChatListPane::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        auto* view = watched == _list->viewport() ? _list : watched == _searchList->viewport() ? _searchList : nullptr;
        // The release that ends a long press must not also open the row, as the press has already
        // been used for the menu.
        if (view && mouse->button() == Qt::LeftButton && !view->pressWasLongPress()) {
            const QString key = view->keyAt(mouse->position().toPoint());
            // A tap on a part of a row counts for the row, unless the part is a button.
            const auto index = view->indexAt(mouse->position().toPoint());
            const QString row = index.isValid() ? index.data(MirtListRole::key).toString() : QString();
            // These two keys belong to buttons inside a row and act on their own. The "load more"
            // row has no button key, so it arrives through its row key. The event is not consumed,
            // and the view still handles the release.
            if (key == u"chatListShowAllButton"_s || key == u"chatListMsgRetry"_s) {
                onKeyTap(key);
            } else if (!row.isEmpty()) {
                onKeyTap(row);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Room keys are tried first, then the fixed keys and the result prefix. Keys without an action,
// such as those of the header and the notes, fall through and do nothing.
void ChatListPane::onKeyTap(const QString& key) {
    if (const auto id = MirtRoomListModel::roomIdOfKey(key)) {
        if (_nav.openRoom) _nav.openRoom(*id);
        return;
    }
    if (key == u"chatListShowAllButton"_s) {
        showAll();
    } else if (key == u"chatListMsgRetry"_s) {
        mirtSpawn(_msgSearch->retry());
    } else if (key == u"chatListMsgLoadMore"_s) {
        mirtSpawn(runLoadMore(this, LoadMoreBy::button));
    } else if (key.startsWith(u"chatListMsgResult_"_s)) {
        // What follows the prefix is the message id: "chatListMsgResult_12" gives "12". The key
        // does not hold the room, so the room id is taken from the matching row.
        const QString id = key.mid(QStringLiteral("chatListMsgResult_").size());
        for (const auto& row : _searchRows->rows()) {
            if (row.result && row.result->message.id == id) {
                if (_nav.openMessage) _nav.openMessage(row.result->message.roomId, id);
                return;
            }
        }
    }
}

void ChatListPane::menu(qint64 roomId, QPoint globalPos) {
    auto* container = _container.get();
    if (!container) return;
    // Read from the provider at this moment, not from a list row, so the menu starts from the
    // latest room. If the room has left the list meanwhile, no menu opens.
    const auto rooms = container->read(mirtRoomsProvider).valueOrNull();
    if (!rooms) return;
    for (const auto& room : *rooms) {
        if (room.id == roomId) {
            mirtSpawn(runMenu(this, room, globalPos));
            return;
        }
    }
}

// Runs from showing the menu to the confirming toast. The room is a copy, and the pin and mute
// choices use it and muted as they were when the menu opened, so the action matches the label that
// was picked even if the room changes meanwhile.
QCoro::Task<void> ChatListPane::runMenu(QPointer<ChatListPane> self, MirtRoomView room, QPoint globalPos) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    auto repository = container->read(mirtChatRepositoryProvider);
    if (!repository) co_return;
    const bool muted = room.isMuted(repository->serverNow());
    std::vector<MirtMenuEntry> entries{
        MirtMenuEntry::item(u"roomMenuPin"_s, room.pinnedAt ? u"取消置頂"_s : u"置頂"_s, u"pin"_s),
        MirtMenuEntry::item(u"roomMenuMute"_s, muted ? u"取消靜音"_s : u"靜音"_s, u"mute"_s),
        MirtMenuEntry::item(u"roomMenuCategory"_s, u"移到分類…"_s, u"category"_s),
        MirtMenuEntry::item(u"roomMenuHide"_s, u"隱藏"_s, u"hide"_s),
    };
    auto menu = MirtPopupMenu::show(self, globalPos, std::move(entries), u"roomMenu"_s);
    const auto picked = co_await std::move(menu);
    // Gone, dismissed, or signed out or in as another user meanwhile: the room is not theirs.
    container = self ? self->_container.get() : nullptr;
    if (!container || !picked || container->read(mirtChatRepositoryProvider) != repository) co_return;
    const QString choice = picked->toString();
    if (choice == u"category"_s) {
        auto sheet = showMoveRoomToCategorySheet(self, self->_container, room);
        co_await std::move(sheet);
        co_return;
    }
    // One field is set per choice and the others stay as constructed. Unmuting sets mutedUntil to
    // null, and muting sets it to the text "forever".
    MirtUpdateMyRoomBody body;
    if (choice == u"pin"_s) {
        body.pinned = !room.pinnedAt.has_value();
    } else if (choice == u"mute"_s) {
        body.mutedUntil = muted ? MirtOmittable<QString>(nullptr) : MirtOmittable<QString>(u"forever"_s);
    } else {
        // Takes whatever was not named above, which now is just "hide"; a new menu entry needs its
        // own branch before this one.
        body.hidden = true;
    }
    // mirtCapture() hands a failure back as outcome.error, so the code below can report it without
    // a try block around the wait.
    auto update = mirtCapture(repository->updateMyRoom(room.id, std::move(body)));
    const auto outcome = co_await std::move(update);
    if (const auto failure = outcome.error) {
        // Reported before the pane is checked, so a failure is recorded even when the pane closed
        // during the request; the toast needs the pane.
        reportChatError(failure, {}, u"更新聊天室設定失敗"_s);
        if (self) self->toast(mirtErrorText(failure));
        co_return;
    }
    if (!self || choice != u"hide"_s) co_return;
    self->toast(room.archivedAt
                    ? u"聊天會從列表隱藏。此群組已封存，不會再有新訊息讓它重新出現；之後要查看請用搜尋找回，或請管理者解除封存。"_s
                    : u"已隱藏「"_s + room.name + u"」，有新訊息時會再出現"_s);
    // _selected is read after the waits, so the conversation is left only if the hidden room is
    // the one selected now.
    if (self->_selected == room.id && self->_nav.showChats) self->_nav.showChats();
}
