/*
 * Shows the user's to-dos as a page of filter chips over a grouped list. The widgets are built
 * once; after that render() reads the watched providers, groups the messages under the chosen
 * filter and updates chips and rows to match. Loads run as coroutines that only set the loading
 * and failed flags and render again, while the to-dos themselves arrive through the provider. A
 * row's toggle, open and assign callbacks lead back here. Coroutines and callbacks hold the page
 * through a QPointer, since it can be destroyed while they wait.
 */
#include "features/todos/my_todos_screen.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/mirt_tooltip.h"
#include "core/widgets/refresh/mirt_pull_to_refresh.h"
#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/todos/mirt_set_todo_state.h"
#include "features/todos/mirt_todo_assign_dialog.h"
#include "features/todos/mirt_todo_tap_area.h"
#include "features/todos/my_todo_row.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A filter chip: a rounded outline, filled in the secondary container colour while selected.
class MyTodosChip final : public QWidget {
public:
    MyTodosChip(std::function<void()> onTap, QWidget* parent) : QWidget(parent), _onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(32);
    }
    void setSelected(bool selected) {
        if (_selected == selected) return;
        _selected = selected;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = AppTheme::of(this).colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(_selected ? Qt::NoPen : QPen(c.outlineVariant, 1));
        p.setBrush(_selected ? c.secondaryContainer : Qt::transparent);
        // The one-pixel pen is centred on the path, so a half-pixel inset keeps the whole stroke
        // inside the widget: at height 32 the path runs from 0.5 to 31.5 and the stroke covers 0
        // to 32. The two-pixel focus ring below needs an inset of 1 for the same reason.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        if (hasFocus()) {
            p.setPen(QPen(c.primary, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        QWidget::mouseReleaseEvent(event);
        // A press that is dragged off the chip before release does not count as a tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && _onTap) {
            _onTap();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> _onTap;
    bool _selected = false;
};

// Recolours one label through its own palette. WindowText is the role a QLabel draws plain text
// with, and the other roles stay as they were.
void myTodosInk(QLabel* label, const QColor& color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

QFrame* myTodosDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    return line;
}

}  // namespace

// The order matters: style() looks up children that build() makes, and render() returns at once
// without a scope. While _scope is still null, style() also skips its closing render, so the first
// real one is the call at the end.
MyTodosScreen::MyTodosScreen(ProviderContainer& container, OpenMessage open, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _open(std::move(open)) {
    setObjectName(u"myTodosScreen"_s);
    build();
    style();
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

// Defined here because the header only forward-declares WatchScope, and unique_ptr needs the
// complete type to delete it.
MyTodosScreen::~MyTodosScreen() = default;

void MyTodosScreen::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(64);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(20, 0, 12, 0);
    _title = new QLabel(u"待辦"_s, bar);
    _title->setObjectName(u"myTodosTitle"_s);
    barLayout->addWidget(_title, 1);
    _refresh = new QToolButton(bar);
    _refresh->setObjectName(u"myTodosRefresh"_s);
    _refresh->setIconSize(QSize(22, 22));
    _refresh->setFixedSize(40, 40);
    _refresh->setAutoRaise(true);
    _refresh->setAccessibleName(u"重新整理待辦"_s);
    mirtSetTooltip(_refresh, u"重新整理待辦"_s);
    _refreshSpinner = new MirtSpinner(18, 2, _refresh);
    // Centres the 18-pixel spinner in the 40-pixel button: (40 - 18) / 2 = 11.
    _refreshSpinner->move(11, 11);
    _refreshSpinner->hide();
    connect(_refresh, &QToolButton::clicked, this, [this] { mirtSpawn(runLoad(this), u"myTodosLoad"_s); });
    barLayout->addWidget(_refresh);
    column->addWidget(bar);

    auto* chipScroll = new QScrollArea(this);
    chipScroll->setObjectName(u"myTodosFilters"_s);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setWidgetResizable(true);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Fits the row exactly: 2 above, 32 for a chip and 10 below.
    chipScroll->setFixedHeight(44);
    _chips = new QWidget(chipScroll);
    auto* chipRow = new QHBoxLayout(_chips);
    chipRow->setContentsMargins(16, 2, 16, 10);
    chipRow->setSpacing(8);
    // The enum value is the key in all three hashes, and renderChips uses the same key to find the
    // widgets again.
    for (const auto f : kMirtTodoFilters) {
        const int i = static_cast<int>(f);
        auto* chip = new MyTodosChip([this, f] { setFilter(f); }, _chips);
        chip->setObjectName(u"todoFilter_"_s + mirtTodoFilterName(f));
        auto* h = new QHBoxLayout(chip);
        h->setContentsMargins(12, 0, 12, 0);
        h->setSpacing(6);
        auto* label = new QLabel(mirtTodoFilterLabel(f), chip);
        h->addWidget(label);
        auto* count = new QLabel(chip);
        count->setObjectName(u"todoCount_"_s + mirtTodoFilterName(f));
        count->hide();
        h->addWidget(count);
        chipRow->addWidget(chip);
        _chipFor.insert(i, chip);
        _chipLabel.insert(i, label);
        _chipCount.insert(i, count);
    }
    chipRow->addStretch(1);
    chipScroll->setWidget(_chips);
    column->addWidget(chipScroll);
    column->addWidget(myTodosDivider(this));

    _failedBox = new QWidget(this);
    _failedBox->setObjectName(u"myTodosFailed"_s);
    auto* failed = new QVBoxLayout(_failedBox);
    failed->addStretch(1);
    auto* failedText = new QLabel(u"讀取失敗"_s, _failedBox);
    failedText->setObjectName(u"myTodosFailedText"_s);
    failedText->setAlignment(Qt::AlignCenter);
    failed->addWidget(failedText);
    auto* retry = new QPushButton(u"點此重試"_s, _failedBox);
    retry->setObjectName(u"myTodosRetry"_s);
    mirtStyleButton(retry, MirtButtonStyle::text);
    connect(retry, &QPushButton::clicked, this, [this] { mirtSpawn(runLoad(this), u"myTodosLoad"_s); });
    failed->addWidget(retry, 0, Qt::AlignHCenter);
    failed->addStretch(1);
    column->addWidget(_failedBox, 1);

    _spinner = new MirtSpinner(32, 3, this);
    _spinner->setObjectName(u"myTodosLoading"_s);
    column->addWidget(_spinner, 1, Qt::AlignCenter);

    _scroll = new QScrollArea;
    _scroll->setObjectName(u"myTodosList"_s);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mirtUseThinScrollBars(_scroll);
    _listBox = new QWidget(_scroll);
    _listLayout = new QVBoxLayout(_listBox);
    _listLayout->setContentsMargins(8, 4, 8, 16);
    _listLayout->setSpacing(0);
    _scroll->setWidget(_listBox);
    // QScrollArea::setWidget turns the widget's background filling on, so it has to be switched
    // off after that call, not before.
    _listBox->setAutoFillBackground(false);
    _scroll->viewport()->setAutoFillBackground(false);

    _empty = new QWidget(_listBox);
    _empty->setObjectName(u"myTodosEmpty"_s);
    auto* empty = new QVBoxLayout(_empty);
    empty->setContentsMargins(0, 48, 0, 48);
    empty->setSpacing(12);
    auto* emptyIcon = new QLabel(_empty);
    emptyIcon->setObjectName(u"myTodosEmptyIcon"_s);
    emptyIcon->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyIcon);
    auto* emptyText = new QLabel(u"沒有未完成的待辦"_s, _empty);
    emptyText->setObjectName(u"myTodosEmptyText"_s);
    emptyText->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyText);

    // Makes a tappable section header and hands its title and arrow labels back through the
    // reference parameters. The tap callback keeps the expanded pointer, so it must point to
    // something that lives as long as the header; both callers pass a member of this page.
    const auto header = [this](const QString& key, QLabel*& title, QLabel*& arrow, bool* expanded) {
        auto* area = new MirtTodoTapArea(
            [this, expanded] {
                *expanded = !*expanded;
                render();
            },
            _listBox);
        area->setObjectName(key);
        area->setFixedHeight(44);
        auto* h = new QHBoxLayout(area);
        h->setContentsMargins(12, 0, 12, 0);
        title = new QLabel(area);
        h->addWidget(title, 1);
        arrow = new QLabel(area);
        h->addWidget(arrow);
        return area;
    };
    _waitingDivider = myTodosDivider(_listBox);
    _waitingHeader = header(u"myTodosWaitingToggle"_s, _waitingTitle, _waitingArrow, &_waitingExpanded);
    _doneDivider = myTodosDivider(_listBox);
    _doneHeader = header(u"myTodosDoneToggle"_s, _doneTitle, _doneArrow, &_doneExpanded);

    // The list can always be pulled down to load again; the pull ends when the load does.
    QPointer<MyTodosScreen> self(this);
    _pull = new MirtPullToRefresh(_scroll, [self]() -> QCoro::Task<void> { return runLoad(self); }, this);
    column->addWidget(_pull, 1);
}

void MyTodosScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) style();
}

void MyTodosScreen::style() {
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    // The surface colour stands for the whole theme here: a palette change that leaves it the same
    // does no work. It is recorded before any widget is touched, so a nested call for the same
    // theme returns here. The initial 0 is fully transparent, so an opaque surface passes on the
    // first call.
    if (_styledFor == c.surface.rgba()) return;
    _styledFor = c.surface.rgba();
    _title->setFont(theme.font(AppTextStyle::titleLarge));
    _refresh->setIcon(MirtIcons::icon(u"refresh"_s));
    for (auto* label : std::as_const(_chipLabel)) label->setFont(theme.font(AppTextStyle::labelLarge));
    for (auto* divider : findChildren<QFrame*>()) {
        // QLabel and QScrollArea derive from QFrame too, so the search also returns them; the
        // shape test leaves just the dividers.
        if (divider->frameShape() != QFrame::HLine) continue;
        QPalette pal = divider->palette();
        pal.setColor(QPalette::WindowText, c.outlineVariant);
        divider->setPalette(pal);
    }
    auto* failedText = findChild<QLabel*>(u"myTodosFailedText"_s);
    failedText->setFont(theme.font(AppTextStyle::bodyLarge));
    myTodosInk(failedText, c.onSurfaceVariant);
    findChild<QLabel*>(u"myTodosEmptyIcon"_s)
        ->setPixmap(MirtIcons::pixmap(u"checklist"_s, 64, c.outline, devicePixelRatioF()));
    auto* emptyText = findChild<QLabel*>(u"myTodosEmptyText"_s);
    emptyText->setFont(theme.font(AppTextStyle::bodyLarge));
    myTodosInk(emptyText, c.onSurfaceVariant);
    for (auto* title : {_waitingTitle, _doneTitle}) {
        QFont f = theme.font(AppTextStyle::labelLarge);
        f.setWeight(QFont::DemiBold);
        title->setFont(f);
        myTodosInk(title, c.onSurfaceVariant);
    }
    _styledFor = c.surface.rgba();
    // Chip text, count colours and section arrows are coloured while rendering, so a new theme
    // needs another render to reach them.
    if (_scope) render();
}

// Regroups what is already loaded; choosing a filter starts no load.
void MyTodosScreen::setFilter(MirtTodoFilter filter) {
    if (_filter == filter) return;
    _filter = filter;
    render();
}

void MyTodosScreen::queueLoad() {
    // After the frame that shows the page (or the new sign-in).
    QPointer<MyTodosScreen> self(this);
    // render() calls this, and runLoad renders before its first wait, so starting it directly
    // would nest one render inside another. With the page as context, the timer is dropped if the
    // page goes first.
    QTimer::singleShot(0, this, [self] {
        if (self) mirtSpawn(runLoad(self), u"myTodosLoad"_s);
    });
}

QCoro::Task<void> MyTodosScreen::load() { return runLoad(this); }

// Runs one load from start to end. It is static and takes a QPointer because the page may be
// destroyed during the wait; after co_await, self must be tested before it is used.
QCoro::Task<void> MyTodosScreen::runLoad(QPointer<MyTodosScreen> self) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    const auto repository = container->read(mirtChatRepositoryProvider);
    if (!repository) co_return;  // signed out
    // Each load takes the next number. If load 1 is still waiting when load 2 starts, _attempt is
    // 2; load 1 then finds 1 != 2 and leaves _loading and _failed to load 2.
    const int attempt = ++self->_attempt;
    self->_loading = true;
    self->_failed = false;
    self->render();
    std::exception_ptr failure;
    try {
        // The result is not used here: the items reach the page through mirtMyTodosProvider, which
        // render() watches.
        auto loading = repository->loadMyTodos();
        co_await std::move(loading);
    } catch (...) {
        // Kept for later instead of handled here, so that the test for a gone page or a newer load
        // comes first for success and failure alike.
        failure = std::current_exception();
    }
    if (!self || attempt != self->_attempt) co_return;  // gone, or a newer load owns the state
    if (failure) {
        self->_failed = true;
        // A list on screen stays; the failure is only told.
        if (repository->myTodos().loaded) showMirtError(self, u"重新整理待辦"_s, failure);
    }
    self->_loading = false;
    self->render();
}

// Takes the message by value, because the row's reference may no longer be valid once the
// coroutine has been suspended.
QCoro::Task<void> MyTodosScreen::runToggle(QPointer<MyTodosScreen> self, MirtMessageView message, bool ticked) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    const auto repository = container->read(mirtChatRepositoryProvider);
    if (!repository) co_return;  // signed out: nothing to do
    auto setting = mirtSetTodoState(self, repository, std::move(message), ticked ? MirtTodoState::done : MirtTodoState::open);
    co_await std::move(setting);
}

// Brings the whole page in line with the providers and the page's own flags. It runs on provider
// changes, filter changes, header taps, theme changes and load steps, so it must give the same
// result when repeated with the same input.
void MyTodosScreen::render() {
    if (!_scope || !_container.get()) return;
    auto& s = *_scope;
    const auto repository = s.watch(mirtChatRepositoryProvider);
    const std::optional<qint64> myId = repository ? std::optional<qint64>(repository->myId()) : std::nullopt;
    const auto state = s.watch(mirtMyTodosProvider).valueOrNull().value_or(MirtMyTodosState{});
    const auto rooms = s.watch(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{});
    const auto busy = s.watch(mirtTodoBusyProvider).valueOrNull().value_or(QSet<QString>{});
    const auto blocked = s.watch(mirtBlocksProvider);

    // Starts one load per repository. The pointer serves only as an identity and is never
    // dereferenced through _loadedFor. It is stored before queueing, so further renders with the
    // same repository queue nothing; signing out stores null, and the next sign-in then differs
    // and loads again.
    if (repository.get() != _loadedFor) {
        _loadedFor = repository.get();
        if (repository) queueLoad();
    }

    // Hidden before grouping, so messages from blocked senders are missing from the chip counts as
    // well as from the list.
    const auto visible = mirtHideBlockedViews(state.items, blocked, myId);
    // Names that came with the to-dos are the base, and the room list overrides them. An empty
    // room name is skipped so that it can't wipe out a usable one.
    QHash<qint64, QString> names = state.roomNames;
    for (const auto& room : rooms) {
        if (!room.name.isEmpty()) names.insert(room.id, room.name);
    }
    const auto groups = mirtMyTodoGroups(visible, _filter, myId);

    _refresh->setEnabled(!_loading);
    // The icon is cleared while loading because the spinner sits in the same spot on the button.
    _refresh->setIcon(_loading ? QIcon() : MirtIcons::icon(u"refresh"_s));
    _refreshSpinner->setVisible(_loading);
    renderChips(state.loaded, groups);

    // Exactly one of the three areas shows. Loaded data wins even after a failed refresh, so the
    // list stays; without data, _failed decides between the failed box and the spinner.
    _failedBox->setVisible(!state.loaded && _failed);
    _spinner->setVisible(!state.loaded && !_failed);
    _pull->setVisible(state.loaded);
    if (state.loaded) renderList(groups, names, myId, busy);
}

void MyTodosScreen::renderChips(bool loaded, const MirtMyTodoGroups& groups) {
    const auto& c = AppTheme::of(this).colors;
    for (const auto f : kMirtTodoFilters) {
        const int i = static_cast<int>(f);
        auto* chip = static_cast<MyTodosChip*>(_chipFor.value(i));
        chip->setSelected(f == _filter);
        auto* count = _chipCount.value(i);
        auto* label = _chipLabel.value(i);
        myTodosInk(label, f == _filter ? c.onSecondaryContainer : c.onSurfaceVariant);
        // Until the first load there is no true number to show, and a 0 would read as nothing to
        // do.
        if (!loaded) {
            count->hide();
            chip->setAccessibleName(mirtTodoFilterLabel(f));
            continue;
        }
        const int n = groups.count(f);
        count->setText(QString::number(n));
        QFont font = AppTheme::of(this).font(AppTextStyle::labelLarge);
        // Only the mine chip draws attention, and only above zero: 3 gives a demi-bold count in
        // the error colour, 0 an ordinary one.
        const bool alert = f == MirtTodoFilter::mine && n > 0;
        if (alert) font.setWeight(QFont::DemiBold);
        count->setFont(font);
        myTodosInk(count, alert ? c.error : c.onSurfaceVariant);
        count->show();
        // Combines label and count for screen readers, for example "指派給我，3 項".
        chip->setAccessibleName(mirtTodoFilterLabel(f) + u"，"_s + QString::number(n) + u" 項"_s);
    }
}

// Updates the list in place. Rows are matched by message id and reused, rows left without a place
// are removed, and the layout is then put into the wanted order. The order list holds every widget
// to show, from top to bottom.
void MyTodosScreen::renderList(const MirtMyTodoGroups& groups, const QHash<qint64, QString>& roomNames,
                               std::optional<qint64> myId, const QSet<QString>& busy) {
    const auto& c = AppTheme::of(this).colors;
    QList<QWidget*> order;
    QHash<QString, MirtMyTodoRow*> kept;
    QPointer<MyTodosScreen> self(this);
    const auto rowFor = [&](const MirtMessageView& m) {
        // Taking the row out of _rows marks it as used; whatever is still in _rows after the
        // groups are done has no place any more.
        MirtMyTodoRow* row = _rows.take(m.id);
        if (!row) {
            MirtMyTodoActions actions;
            // The callbacks receive the message as an argument, so a reused row keeps them when
            // its message changes.
            actions.toggle = [self](const MirtMessageView& message, bool ticked) {
                if (self) mirtSpawn(runToggle(self, message, ticked), u"myTodosToggle"_s);
            };
            actions.open = [self](const MirtMessageView& message) {
                if (self && self->_open) self->_open(message.roomId, message.id);
            };
            actions.assign = [self](const MirtMessageView& message) {
                if (self) mirtSpawn(showMirtTodoAssignDialog(self, self->_container, message), u"myTodosAssign"_s);
            };
            row = new MirtMyTodoRow(std::move(actions), _listBox);
        }
        // The user's id and the busy flag are part of the look, so a change in either reaches the
        // row even when the message is the same. An unknown room gives an empty name.
        row->setLook({m, roomNames.value(m.roomId), myId, busy.contains(m.id)});
        kept.insert(m.id, row);
        order << row;
    };

    for (const auto& m : groups.open) rowFor(m);
    // Stands in for the open group alone, so waiting and done sections can still follow it.
    if (groups.open.isEmpty()) order << _empty;
    if (!groups.waiting.isEmpty()) {
        _waitingTitle->setText(u"我已完成，等待他人（"_s + QString::number(groups.waiting.size()) + u"）"_s);
        _waitingArrow->setPixmap(MirtIcons::pixmap(_waitingExpanded ? u"expand_more"_s : u"chevron_right"_s, 20,
                                                   c.onSurfaceVariant, devicePixelRatioF()));
        _waitingHeader->setAccessibleName(_waitingTitle->text());
        order << _waitingDivider << _waitingHeader;
        // Collapsed to-dos get no rows: any they had stay in _rows and are removed below, and
        // expanding makes new ones. The title still gives their number.
        if (_waitingExpanded) {
            for (const auto& m : groups.waiting) rowFor(m);
        }
    }
    if (!groups.done.isEmpty()) {
        _doneTitle->setText(u"已完成（"_s + QString::number(groups.done.size()) + u"）"_s);
        _doneArrow->setPixmap(MirtIcons::pixmap(_doneExpanded ? u"expand_more"_s : u"chevron_right"_s, 20,
                                                c.onSurfaceVariant, devicePixelRatioF()));
        _doneHeader->setAccessibleName(_doneTitle->text());
        order << _doneDivider << _doneHeader;
        if (_doneExpanded) {
            for (const auto& m : groups.done) rowFor(m);
        }
    }

    for (auto* gone : std::as_const(_rows)) {
        // Gone at once for anyone looking rows up by key; deleted once events settle.
        gone->hide();
        for (auto* keyed : gone->findChildren<QWidget*>()) keyed->setObjectName(QString());
        gone->setObjectName(QString());
        gone->deleteLater();
    }
    _rows = std::move(kept);

    // Lay the pieces out in order; a piece already in place is not moved.
    for (auto* fixed : {_empty, _waitingDivider, _waitingHeader, _doneDivider, _doneHeader}) {
        if (!order.contains(fixed)) {
            _listLayout->removeWidget(fixed);
            fixed->hide();
        }
    }
    for (int i = 0; i < order.size(); ++i) {
        // A new row has index -1 and is inserted. With A, B, C wanted and A, X, B, C in the
        // layout, B moves to 1 and C to 2, which pushes the removed row X behind them.
        if (_listLayout->indexOf(order[i]) != i) {
            _listLayout->removeWidget(order[i]);
            _listLayout->insertWidget(i, order[i]);
        }
        // Needed for new rows, since a child added to a visible parent starts hidden, and for
        // fixed pieces hidden by an earlier render.
        order[i]->show();
    }
    // One stretch at the end keeps the rows at the top.
    while (_listLayout->count() > order.size()) {
        QLayoutItem* item = _listLayout->takeAt(_listLayout->count() - 1);
        if (QWidget* w = item->widget()) w->hide();
        delete item;
    }
    _listLayout->addStretch(1);
}
