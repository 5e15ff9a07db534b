/*
 * Lets the user create, rename, delete and drag-sort room categories held by a provider. render
 * reads that state, makes the rows anew when ids, names or order changed, and then sets which
 * controls are enabled. A button leads through a guard to a dialog coroutine, whose answer goes to
 * run; a drag goes from the event filter through reorder to the same run. run admits one action at
 * a time through _busy, and runAction clears it on success and failure alike. Coroutines hold the
 * page in a QPointer, because it may be destroyed while they wait.
 */
#include "features/chats/list/manage_room_categories_page.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_tooltip.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/providers/mirt_room_categories.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chats/list/category_chip_order.h"
#include "features/chats/list/room_category_sheets.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int kManageRowHeight = 56;
constexpr int kManageIconButton = 40;

QLabel* manageIcon(const QString& name, const QColor& colour, QWidget* parent) {
    auto* icon = new QLabel(parent);
    // The pixmap is rendered for the parent's pixel ratio, so it stays sharp on a scaled screen;
    // without a parent the ratio is 1.
    icon->setPixmap(MirtIcons::pixmap(name, 24, colour, parent ? parent->devicePixelRatioF() : 1.0));
    icon->setFixedSize(24, 24);
    return icon;
}

QToolButton* manageIconButton(const QString& key, const QString& icon, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(key);
    button->setIcon(MirtIcons::icon(icon));
    button->setIconSize(QSize(22, 22));
    button->setFixedSize(kManageIconButton, kManageIconButton);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(tip);
    mirtSetTooltip(button, tip);
    return button;
}

// A name on one line, cut with an ellipsis.
class ManageElidedName final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Only the drawn string is cut. text() keeps the full name, so a wider row shows more of it at
    // the next paint.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The colour comes from the palette, which is how makeRow gives the uncategorised row its
        // paler text.
        p.setPen(palette().color(foregroundRole()));
        p.setFont(font());
        p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
    }
};

// Turns the task of a creation into the Task<void> that Action needs. The created category is
// dropped, since the page learns of it through the provider; an exception passes on through
// co_await to runAction. The task is taken by value so that it lives in this coroutine's frame
// while it is awaited.
QCoro::Task<void> manageCreated(QCoro::Task<std::optional<MirtRoomCategoryView>> creating) {
    co_await std::move(creating);
}

}  // namespace

// The opener starts with an empty function. It is held by shared pointer, so filling in open
// changes the object that later readers see.
const Provider<std::shared_ptr<MirtRoomCategoryManagerOpener>> mirtRoomCategoryManagerOpenerProvider(
    u"mirtRoomCategoryManagerOpenerProvider"_s,
    [](Ref) { return std::make_shared<MirtRoomCategoryManagerOpener>(); });

void openManageRoomCategories(ProviderContainer& container) {
    const auto opener = container.read(mirtRoomCategoryManagerOpenerProvider);
    // Calling an empty std::function throws, so it is tested before the call.
    if (opener && opener->open) opener->open();
}

ManageRoomCategoriesPage::ManageRoomCategoriesPage(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    setObjectName(u"manageRoomCategoriesPage"_s);
    const auto& theme = AppTheme::of(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(64);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 0, 12, 0);
    barLayout->setSpacing(4);
    auto* back = manageIconButton(u"categoryManageBack"_s, u"arrow_back"_s, u"返回"_s, bar);
    connect(back, &QToolButton::clicked, this, &ManageRoomCategoriesPage::closeRequested);
    barLayout->addWidget(back);
    auto* title = new QLabel(u"管理分類"_s, bar);
    title->setObjectName(u"categoryManageTitle"_s);
    title->setFont(theme.font(AppTextStyle::titleLarge));
    barLayout->addWidget(title, 1);
    _add = manageIconButton(u"categoryAddButton"_s, u"add"_s, u"新增分類"_s, bar);
    connect(_add, &QToolButton::clicked, this, [this] { create(); });
    barLayout->addWidget(_add);
    layout->addWidget(bar);

    _empty = new QWidget(this);
    _empty->setObjectName(u"categoryManageEmpty"_s);
    auto* emptyLayout = new QVBoxLayout(_empty);
    emptyLayout->addStretch(1);
    auto* emptyIcon = new QLabel(_empty);
    emptyIcon->setPixmap(MirtIcons::pixmap(u"label"_s, 48, theme.colors.outline, devicePixelRatioF()));
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyIcon);
    auto* emptyTitle = new QLabel(u"還沒有分類"_s, _empty);
    emptyTitle->setFont(theme.font(AppTextStyle::titleMedium));
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyTitle);
    auto* emptyHint = new QLabel(u"建立分類後，可在聊天室列表長按聊天室放進分類"_s, _empty);
    emptyHint->setFont(theme.font(AppTextStyle::bodySmall));
    emptyHint->setAlignment(Qt::AlignCenter);
    emptyHint->setWordWrap(true);
    emptyHint->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurfaceVariant.name()));
    emptyLayout->addWidget(emptyHint);
    emptyLayout->addStretch(2);
    layout->addWidget(_empty, 1);

    _note = new QLabel(this);
    _note->setObjectName(u"categoryManageNote"_s);
    _note->setFont(theme.font(AppTextStyle::bodySmall));
    _note->setWordWrap(true);
    _note->setContentsMargins(24, 4, 24, 8);
    _note->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurfaceVariant.name()));
    layout->addWidget(_note);

    auto* scroll = new QScrollArea(this);
    _listArea = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent: setWidget below hands it to the scroll area, which then owns it.
    _list = new QWidget;
    _list->setObjectName(u"categoryManageList"_s);
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    _listLayout->setSpacing(0);
    // The stretch stays the last item of the layout. Rows are inserted in front of it, which packs
    // them at the top when they do not fill the area.
    _listLayout->addStretch(1);
    scroll->setWidget(_list);
    layout->addWidget(scroll, 1);
    // setWidget has made the viewport the parent of _list. Before that call parentWidget() is
    // null, so this line has to come after it.
    _list->parentWidget()->setAutoFillBackground(false);

    // The scope comes after the widgets and before the first render: render writes to the widgets
    // and reads the state through _scope.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

// Defined here, where WatchScope is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
ManageRoomCategoriesPage::~ManageRoomCategoriesPage() = default;

// A container that has gone counts as busy, so that no drag can start without a holder to save it.
bool ManageRoomCategoriesPage::isBusy() const {
    auto* container = _container.get();
    return _busy || !container || container->read(mirtRoomCategoriesProvider).reordering;
}

// Runs at construction, when the watched state changes, and at the end of a drag. It may be called
// at any time: the rows are left alone when nothing they show has changed.
void ManageRoomCategoriesPage::render() {
    MirtRoomCategoriesState state;
    try {
        state = _scope->watch(mirtRoomCategoriesProvider);
    } catch (...) {
        // A holder that failed to build: nothing to manage, and the failure is told.
        mirtReportUncaught(std::current_exception(), u"category manager"_s);
        state = {};
    }
    // Kept for use between renders: refreshControls and create count it against the limit, and the
    // name dialogs are given it.
    _categories = state.categories;
    const QList<qint64> order = mirtCategoryChipOrder(state.categories, state.uncategorizedAfter);
    QHash<qint64, MirtRoomCategoryView> byId;
    QString signature;
    for (const auto& category : state.categories) byId.insert(category.id, category);
    // Each entry adds its id, a unit separator, its name and a record separator, so a category 7
    // called Work adds 7 and Work with a control character after each. The uncategorised entry is
    // not in byId and adds an empty name. Order counts too, so a pure move changes the signature.
    for (const qint64 id : order) signature += QString::number(id) + u'\x1f' + byId.value(id).name + u'\x1e';

    const bool empty = state.categories.isEmpty();
    _empty->setVisible(empty);
    _note->setVisible(!empty);
    _listArea->setVisible(!empty);
    _note->setText(u"分類只有你看得到。拖曳右側把手可調整順序，「未分類」也能移動（"_s +
                   QString::number(state.categories.size()) + u"/"_s + QString::number(kMaxCategories) +
                   u"）"_s);
    // Rows are made again only when what they show changed, and never under a moving row.
    if (signature != _shownSignature && !_dragFrom) {
        _shownSignature = signature;
        // Without categories the shown order is empty whatever the computed order holds, so the
        // uncategorised row does not appear by itself.
        _order = empty ? QList<qint64>{} : order;
        rebuild(_order, byId);
    }
    // Done even when the rows stayed, because the reordering flag can change while ids, names and
    // order do not.
    refreshControls();
}

// Replaces all rows and fills _rows and _handles in step, so that the same index means the same
// row in both until a drag moves one. eventFilter relies on this when it turns a handle into a row
// index.
void ManageRoomCategoriesPage::rebuild(const QList<qint64>& order,
                                       const QHash<qint64, MirtRoomCategoryView>& byId) {
    // Later, not now: a row's own button may be what asked for this.
    for (QWidget* row : std::as_const(_rows)) {
        _listLayout->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    _rows.clear();
    // These lists hold bare pointers to children of the old rows. They are emptied with them, or
    // refreshControls would reach widgets that are about to be deleted.
    _rowButtons.clear();
    _handles.clear();
    int at = 0;
    for (const qint64 id : order) {
        const bool none = id == kMirtUncategorizedChipId;
        if (!none && !byId.contains(id)) continue;
        // The pointer leads into byId and is good only for the length of this call; a null one
        // asks for the uncategorised row.
        auto* row = makeRow(id, none ? nullptr : &byId.find(id).value());
        _listLayout->insertWidget(at++, row);
        _rows.append(row);
    }
}

QWidget* ManageRoomCategoriesPage::makeRow(qint64 id, const MirtRoomCategoryView* category) {
    const auto& theme = AppTheme::of(this);
    auto* row = new QWidget(_list);
    row->setObjectName(category ? u"categoryManageTile_"_s + QString::number(id) : u"categoryManageTileNone"_s);
    row->setProperty("mirtCategoryId", id);
    row->setFixedHeight(kManageRowHeight);
    row->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(24, 0, 12, 0);
    layout->setSpacing(16);
    layout->addWidget(manageIcon(category ? u"label"_s : u"label_off"_s, theme.colors.onSurfaceVariant, row));
    auto* name = new ManageElidedName(row);
    name->setFont(theme.font(AppTextStyle::bodyLarge));
    name->setTextFormat(Qt::PlainText);
    name->setMinimumWidth(40);
    // With the Ignored policy the length of the name has no say in the width of the row. A long
    // name gets the space that is left, down to 40 px, and is cut when painted.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    if (category) {
        name->setText(category->name);
        name->setToolTip(category->name);
    } else {
        name->setText(u"未分類"_s);
        QPalette palette = name->palette();
        palette.setColor(QPalette::WindowText, theme.colors.outline);
        name->setPalette(palette);
    }
    layout->addWidget(name, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    if (category) {
        // The handlers below outlive the hash that category points into, so they capture a copy.
        const MirtRoomCategoryView view = *category;
        auto* edit = manageIconButton(u"categoryRename_"_s + QString::number(id), u"edit"_s, u"重新命名"_s, row);
        connect(edit, &QToolButton::clicked, this, [this, view] { rename(view); });
        auto* drop = manageIconButton(u"categoryDelete_"_s + QString::number(id), u"delete"_s, u"刪除"_s, row);
        connect(drop, &QToolButton::clicked, this, [this, view] { remove(view); });
        buttons->addWidget(edit);
        buttons->addWidget(drop);
        _rowButtons << edit << drop;
    } else {
        // The uncategorised entry can be neither renamed nor deleted. The empty 2 * 40 = 80 px
        // keep its handle in line with those of the other rows.
        buttons->addSpacing(2 * kManageIconButton);
    }
    auto* handle = manageIconButton(category ? u"categoryDragHandle_"_s + QString::number(id)
                                             : u"categoryDragHandleNone"_s,
                                    u"drag_handle"_s, u"拖曳調整順序"_s, row);
    handle->setCursor(Qt::OpenHandCursor);
    // The page handles the mouse events of the handle itself; see eventFilter.
    handle->installEventFilter(this);
    buttons->addWidget(handle);
    _handles << handle;
    layout->addLayout(buttons);
    return row;
}

// Handles follow isBusy, which includes a reorder being saved by the holder, while the add button
// and the row buttons follow the page's own _busy.
void ManageRoomCategoriesPage::refreshControls() {
    const bool busy = isBusy();
    const bool full = _categories.size() >= kMaxCategories;
    _add->setEnabled(!full && !_busy);
    // The text spells out the value of kMaxCategories, so the two have to change together.
    mirtSetTooltip(_add, full ? u"分類最多 20 個"_s : u"新增分類"_s);
    for (auto* button : std::as_const(_rowButtons)) button->setEnabled(!_busy);
    for (auto* handle : std::as_const(_handles)) {
        handle->setEnabled(!busy);
        mirtSetTooltip(handle, busy ? u"處理中，請稍候"_s : u"拖曳調整順序"_s);
    }
}

// Gives the row whose lower edge lies below the pointer. With rows of 56 px, y = 60 is past row 0
// and falls in row 1. A point above the list gives 0, one below it the last row, so a drag may
// leave the list and still has a target.
int ManageRoomCategoriesPage::rowIndexAt(QPoint global) const {
    const int y = _list->mapFromGlobal(global).y();
    for (int i = 0; i < _rows.size(); ++i) {
        if (y < _rows[i]->geometry().bottom()) return i;
    }
    return std::max(0, int(_rows.size()) - 1);
}

// Runs a drag in three steps: a press notes the start, moves shift the row, the release saves.
// Events of the handles that are dealt with here return true, so the button does not act on them
// as well.
bool ManageRoomCategoriesPage::eventFilter(QObject* watched, QEvent* event) {
    auto* handle = qobject_cast<QToolButton*>(watched);
    const qsizetype index = handle ? _handles.indexOf(handle) : -1;
    if (index < 0) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Busy is tested at the press only; a drag that has begun goes on to its release.
        if (e->button() != Qt::LeftButton || isBusy()) return true;
        _dragFrom = int(index);
        _dragAt = int(index);
        handle->setCursor(Qt::ClosedHandCursor);
        return true;
    }
    case QEvent::MouseMove: {
        if (!_dragFrom) return true;
        auto* e = static_cast<QMouseEvent*>(event);
        // The global position is used because the handle moves along with its row, which would
        // shift a position local to it.
        const int target = rowIndexAt(e->globalPosition().toPoint());
        if (target != _dragAt) {
            // The row follows the pointer in the list; the order is saved on release.
            QWidget* row = _rows.takeAt(_dragAt);
            // The widget is moved, not made again, so the pressed handle keeps receiving the
            // mouse. Rows A, B, C with A dragged to index 2 become B, C, A. _order stays as it was
            // until the release.
            _rows.insert(target, row);
            _listLayout->removeWidget(row);
            _listLayout->insertWidget(target, row);
            _dragAt = target;
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!_dragFrom) return true;
        const int from = *_dragFrom;
        const int to = _dragAt;
        // Reset before render, which does not touch the rows while a drag is marked as running.
        _dragFrom.reset();
        handle->setCursor(Qt::OpenHandCursor);
        // Copied first, since render may replace _order with a newer one, and from and to are
        // indices into the order that the user saw.
        const QList<qint64> order = _order;
        // The rows go back to the order shown; the holder moves them once it takes the new one.
        _shownSignature.clear();
        render();
        reorder(order, from, to);
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void ManageRoomCategoriesPage::reorder(QList<qint64> order, int oldIndex, int newIndex) {
    if (oldIndex == newIndex || oldIndex < 0 || newIndex < 0 || oldIndex >= order.size() ||
        newIndex >= order.size())
        return;
    // newIndex counts in the list without the moved entry: 5, 8, 3, 9 with 0 moved to 2 first
    // becomes 8, 3, 9 and then 8, 3, 5, 9.
    const qint64 moved = order.takeAt(oldIndex);
    order.insert(newIndex, moved);
    // The holder takes the category ids and the place of the uncategorised entry as separate
    // arguments.
    const auto split = mirtSplitCategoryChipOrder(order);
    auto* container = _container.get();
    if (!container) return;
    const auto holder = container->notifier(mirtRoomCategoriesProvider);
    // The action captures the holder itself, so it does not need the page or the container once it
    // runs.
    run(u"調整分類順序"_s, u"調整聊天室分類順序失敗"_s,
        [holder, split] { return holder->reorder(split.categoryIds, split.uncategorizedIndex); });
}

void ManageRoomCategoriesPage::create() {
    // The button is disabled in these cases too; the test here covers a call that comes by another
    // way.
    if (_busy || _categories.size() >= kMaxCategories) return;
    mirtSpawn(askCreate(this), u"create room category"_s);
}

void ManageRoomCategoriesPage::rename(MirtRoomCategoryView category) {
    if (_busy) return;
    mirtSpawn(askRename(this, std::move(category)), u"rename room category"_s);
}

void ManageRoomCategoriesPage::remove(MirtRoomCategoryView category) {
    if (_busy) return;
    mirtSpawn(askRemove(this, std::move(category)), u"delete room category"_s);
}

// The dialog coroutines are static and take the page as a QPointer, so they have no this that
// could dangle after a wait. Up to the first co_await the page is still the live one that called
// them, since QCoro tasks start running at once.
QCoro::Task<void> ManageRoomCategoriesPage::askCreate(QPointer<ManageRoomCategoriesPage> self) {
    auto asking = showRoomCategoryNameDialog(self, self->_categories, std::nullopt);
    const auto name = co_await std::move(asking);
    // The page, and the container behind it, may have gone while the dialog was open, so both are
    // looked up again. Cancelling leaves name empty.
    auto* container = self ? self->_container.get() : nullptr;
    if (!name || !container) co_return;
    const auto holder = container->notifier(mirtRoomCategoriesProvider);
    const QString chosen = *name;
    self->run(u"新增分類"_s, u"新增聊天室分類失敗"_s, [holder, chosen] { return manageCreated(holder->create(chosen)); });
}

QCoro::Task<void> ManageRoomCategoriesPage::askRename(QPointer<ManageRoomCategoriesPage> self,
                                                      MirtRoomCategoryView category) {
    // The category is handed to the dialog here, where a creation passes nullopt.
    auto asking = showRoomCategoryNameDialog(self, self->_categories, category);
    const auto name = co_await std::move(asking);
    // An unchanged name sends nothing.
    auto* container = self ? self->_container.get() : nullptr;
    if (!name || !container || *name == mirtNormalizeCategoryName(category.name)) co_return;
    const auto holder = container->notifier(mirtRoomCategoriesProvider);
    const QString chosen = *name;
    const qint64 id = category.id;
    self->run(u"重新命名分類"_s, u"重新命名聊天室分類失敗"_s, [holder, id, chosen] { return holder->rename(id, chosen); });
}

QCoro::Task<void> ManageRoomCategoriesPage::askRemove(QPointer<ManageRoomCategoriesPage> self,
                                                      MirtRoomCategoryView category) {
    MirtConfirmSpec spec;
    spec.title = u"刪除分類"_s;
    spec.message = u"確定要刪除「"_s + category.name + u"」嗎？\n此分類內的聊天室會改為未分類，聊天室本身不受影響。"_s;
    spec.actionLabel = u"刪除"_s;
    spec.destructive = true;
    spec.key = u"confirmDeleteCategory"_s;
    auto* dialog = new MirtConfirmDialog(self, std::move(spec));
    // The button is found by the key above with Action added, so the two strings belong together.
    // If it is not found, the dialog is shown all the same.
    if (auto* action = dialog->findChild<QPushButton*>(u"confirmDeleteCategoryAction"_s))
        action->setObjectName(u"confirmDeleteCategoryButton"_s);
    auto asking = dialog->ask();
    const auto answer = co_await std::move(asking);
    auto* container = self ? self->_container.get() : nullptr;
    if (answer != MirtDialogResult::yes || !container) co_return;
    const auto holder = container->notifier(mirtRoomCategoriesProvider);
    const qint64 id = category.id;
    self->run(u"刪除分類"_s, u"刪除聊天室分類失敗"_s, [holder, id] { return holder->remove(id); });
}

// The gate that creating, renaming, deleting and reordering pass through. The dialogs do not set
// _busy, so another action may have begun while one was open; a call that finds _busy set is
// dropped. title heads the error shown to the user, reason goes into the report.
void ManageRoomCategoriesPage::run(QString title, QString reason, Action action) {
    if (_busy) return;
    _busy = true;
    refreshControls();
    mirtSpawn(runAction(this, std::move(title), std::move(reason), std::move(action)), u"room categories"_s);
}

// Awaits the action and always comes to the code after the catch, so a failure cannot leave _busy
// set on a living page.
QCoro::Task<void> ManageRoomCategoriesPage::runAction(QPointer<ManageRoomCategoriesPage> self, QString title,
                                                      QString reason, Action action) {
    std::exception_ptr failure;
    try {
        auto running = action();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Reported even when the page has gone; only showing the error needs a page.
        reportChatError(failure, {}, reason);
        if (self) showMirtError(self, title, failure);
    }
    // Tested afresh, after the wait and after the error was shown, before members are touched.
    if (!self) co_return;
    self->_busy = false;
    self->refreshControls();
}
