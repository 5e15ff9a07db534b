/*
 * Shows a room's to-dos as a collapsible strip and keeps it in step with the providers it watches.
 * The watch scope's callback and the setters lead to render, which filters and orders the list,
 * updates the header, passes the list to reused row widgets and then fits the height. Row actions
 * come back as callbacks: a tap collapses the strip and jumps, while the others start coroutines.
 * Those coroutines write nothing to the rows; a row changes when a later render gives it a new
 * look.
 */
#include "features/todos/mirt_todo_bar.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/logic/tasks/mirt_todo_labels.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/todos/mirt_set_todo_state.h"
#include "features/todos/mirt_todo_assign_dialog.h"
#include "features/todos/mirt_todo_bar_row.h"
#include "features/todos/mirt_todo_tap_area.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

MirtTodoBar::MirtTodoBar(ProviderContainer& container, qint64 roomId, bool readOnly,
                         std::function<void(const QString&)> jump, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _roomId(roomId), _readOnly(readOnly), _jump(std::move(jump)) {
    setObjectName(u"todoBarFrame"_s);
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _header = new MirtTodoTapArea([this] { setExpanded(!_expanded); }, this);
    _header->setObjectName(u"todoBar"_s);
    _header->setFixedHeight(40);
    auto* h = new QHBoxLayout(_header);
    h->setContentsMargins(16, 0, 12, 0);
    h->setSpacing(8);
    _icon = new QLabel(_header);
    h->addWidget(_icon);
    _title = new QLabel(u"待辦"_s, _header);
    h->addWidget(_title);
    _summary = new QLabel(_header);
    _summary->setObjectName(u"todoBarSummary"_s);
    // Ignored width keeps a long summary from widening the strip; the label takes the space left
    // between title and arrow.
    _summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    h->addWidget(_summary, 1);
    _arrow = new QLabel(_header);
    h->addWidget(_arrow);
    column->addWidget(_header);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(u"todoBarList"_s);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mirtUseThinScrollBars(_scroll);
    _rowsBox = new QWidget(_scroll);
    _rowsLayout = new QVBoxLayout(_rowsBox);
    _rowsLayout->setContentsMargins(0, 0, 0, 4);
    _rowsLayout->setSpacing(0);
    _scroll->setWidget(_rowsBox);
    _scroll->hide();
    column->addWidget(_scroll);

    style();
    // The scope has to exist before the first render, which returns early without one and would
    // then watch nothing.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

MirtTodoBar::~MirtTodoBar() = default;

void MirtTodoBar::setRoomId(qint64 roomId) {
    if (roomId == _roomId) return;
    _roomId = roomId;
    // The remembered ids belong to the old room; render takes a new order if the list is still
    // open.
    _remembered.reset();
    render();
}

void MirtTodoBar::setReadOnly(bool readOnly) {
    if (readOnly == _readOnly) return;
    _readOnly = readOnly;
    render();
}

void MirtTodoBar::setExpanded(bool expanded) {
    if (expanded == _expanded) return;
    _expanded = expanded;
    render();
}

void MirtTodoBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) style();
}

void MirtTodoBar::style() {
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    // The sheet itself sends palette changes: restyle only for another theme.
    if (_styledFor == c.surface.rgba()) return;
    // Stored before the sheet is set: the palette change that setStyleSheet triggers re-enters
    // this method and must find the colour already matching.
    _styledFor = c.surface.rgba();
    setStyleSheet(u"#todoBarFrame { background: %1; border-bottom: 1px solid %2; }"_s.arg(c.surfaceContainerLow.name(),
                                                                                           c.outlineVariant.name()));
    _icon->setPixmap(MirtIcons::pixmap(u"checklist"_s, 18, c.primary, devicePixelRatioF()));
    QFont title = theme.font(AppTextStyle::bodyMedium);
    title.setWeight(QFont::DemiBold);
    _title->setFont(title);
    _summary->setFont(theme.font(AppTextStyle::bodySmall));
    QPalette pal = _summary->palette();
    pal.setColor(QPalette::WindowText, c.onSurfaceVariant);
    _summary->setPalette(pal);
    _arrow->setPixmap(MirtIcons::pixmap(_expanded ? u"expand_less"_s : u"expand_more"_s, 20, c.onSurfaceVariant,
                                        devicePixelRatioF()));
}

// Reads its inputs through the scope's watch on each run, then updates header, rows and height in
// that order. Without a container or scope it leaves the strip as it is.
void MirtTodoBar::render() {
    if (!_container.get() || !_scope) return;
    auto& s = *_scope;
    const auto repository = s.watch(mirtChatRepositoryProvider);
    const std::optional<qint64> myId = repository ? std::optional<qint64>(repository->myId()) : std::nullopt;
    const auto todosValue = s.watch(mirtRoomTodosProvider(_roomId));
    const auto blocked = s.watch(mirtBlocksProvider);
    const auto busy = s.watch(mirtTodoBusyProvider).valueOrNull().value_or(QSet<QString>{});

    const auto list = mirtTodosCheckedLast(
        mirtHideBlockedViews(todosValue.valueOrNull().value_or(QList<MirtMessageView>{}), blocked, myId), myId);
    if (!_expanded) {
        // A collapsed list forgets its order, so the next opening starts from a fresh sort.
        _remembered.reset();
    } else if (!_remembered && !list.isEmpty() && !todosValue.isLoading() && repository &&
               !repository->isDetailStale(_roomId)) {
        // Taken once per opening, and not while the list is empty, loading or stale: freezing the
        // order then would pin a provisional one until the list is closed.
        _remembered = mirtTodoIds(list);
    }
    const auto ordered = mirtTodoDisplayOrder(list, _remembered, myId);
    _shownIds = mirtTodoIds(ordered);
    setVisible(!ordered.isEmpty());

    // With three to-dos of which one is open this reads "1 項未完成（共 3）"; with none open, "全部完成（共
    // 3）".
    const int open = mirtOpenTodoCount(ordered);
    const QString summary = (open == 0 ? u"全部完成"_s : QString::number(open) + u" 項未完成"_s) + u"（共 "_s +
                            QString::number(ordered.size()) + u"）"_s;
    _summary->setAccessibleName(summary);
    _summary->setText(summary);
    _summary->setToolTip(summary);
    // Set here as well as in style, which returns early while the theme is unchanged and would
    // miss an expand or collapse.
    _arrow->setPixmap(MirtIcons::pixmap(_expanded ? u"expand_less"_s : u"expand_more"_s, 20,
                                        AppTheme::of(this).colors.onSurfaceVariant, devicePixelRatioF()));
    _header->setAccessibleName(u"待辦 "_s + summary);
    // Rows come before fitList, which measures them.
    renderRows(ordered, myId, busy);
    _scroll->setVisible(_expanded && !ordered.isEmpty());
    fitList();
}

// Matches rows to messages by id. Each row still wanted moves from _rows to kept, so what is left
// in _rows afterwards belongs to messages no longer in the list. Reusing a row keeps its widgets,
// and setLook rebuilds them only if its look differs.
void MirtTodoBar::renderRows(const QList<MirtMessageView>& list, std::optional<qint64> myId, const QSet<QString>& busy) {
    QHash<QString, MirtTodoBarRow*> kept;
    // The callbacks hold a guarded pointer because the coroutines they start can still be running
    // after the bar is deleted.
    QPointer<MirtTodoBar> self(this);
    for (const auto& m : list) {
        MirtTodoBarRow* row = _rows.take(m.id);
        if (!row) {
            MirtTodoBarRowActions actions;
            actions.toggle = [self](const MirtMessageView& message, bool ticked) {
                if (self) mirtSpawn(runSet(self, message, ticked ? MirtTodoState::done : MirtTodoState::open), u"todoBarSet"_s);
            };
            actions.tap = [self](const QString& id) {
                if (self) self->onTapRow(id);
            };
            actions.assign = [self](const MirtMessageView& message) {
                if (self) mirtSpawn(showMirtTodoAssignDialog(self, self->_container, message), u"todoBarAssign"_s);
            };
            // Cancelling a to-do takes effect at once, without asking.
            actions.remove = [self](const MirtMessageView& message) {
                if (self) mirtSpawn(runSet(self, message, std::nullopt), u"todoBarRemove"_s);
            };
            row = new MirtTodoBarRow(std::move(actions), _rowsBox);
        }
        // Reused and new rows alike: this also resets the checkbox of a row whose look is
        // unchanged.
        row->setLook({m, myId, _readOnly, busy.contains(m.id)});
        kept.insert(m.id, row);
    }
    for (auto* gone : std::as_const(_rows)) {
        gone->hide();
        // Deletion is deferred, so names are cleared now; otherwise a search by object name could
        // still find a removed row beside its replacement.
        for (auto* keyed : gone->findChildren<QWidget*>()) keyed->setObjectName(QString());
        gone->setObjectName(QString());
        gone->deleteLater();
    }
    _rows = std::move(kept);
    // Put the rows in the shown order; a row already in place is not moved.
    for (int i = 0; i < list.size(); ++i) {
        auto* row = _rows.value(list[i].id);
        // Going from A, B, C to C, A, B moves only C: once it sits at 0, A and B are already at 1
        // and 2. A new row has index -1 and is inserted. Removed rows still in the layout are
        // pushed behind the shown ones.
        if (_rowsLayout->indexOf(row) != i) {
            _rowsLayout->removeWidget(row);
            _rowsLayout->insertWidget(i, row);
        }
        row->show();
    }
}

void MirtTodoBar::fitList() {
    // isHidden tells whether the list itself was hidden, so the height is also fitted while the
    // bar's window is not on screen yet.
    if (_scroll->isHidden()) return;
    // Brings the layout up to date after rows were added or moved, before its size hint is read.
    _rowsLayout->activate();
    const int wanted = _rowsBox->sizeHint().height();
    // Rows needing 120 px get 120; rows needing 400 px get 260 and scroll.
    _scroll->setFixedHeight(std::min(maxListHeight, wanted));
}

void MirtTodoBar::onTapRow(const QString& messageId) {
    setExpanded(false);
    if (_jump) _jump(messageId);
}

// Sets the message's to-do state; nullopt cancels the to-do. The arguments are taken by value
// because the coroutine's frame must own them across the suspension, and the bar is a guarded
// pointer since it may be deleted meanwhile.
QCoro::Task<void> MirtTodoBar::runSet(QPointer<MirtTodoBar> self, MirtMessageView message,
                                      std::optional<MirtTodoState> state) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    // A one-time read: the repository is needed for this change alone, so nothing is subscribed.
    const auto repository = container->read(mirtChatRepositoryProvider);
    if (!repository) co_return;  // signed out: nothing to do
    auto setting = mirtSetTodoState(self, repository, std::move(message), state);
    co_await std::move(setting);
}
