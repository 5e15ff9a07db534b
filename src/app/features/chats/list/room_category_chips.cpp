/*
 * Shows the categories as a row of chips that select a category and take drops of rooms and of
 * other chips. render turns provider state, rooms and time into chips, and keeps each chip's
 * widget by its id. Drag events from the slots, and from the gaps through an event filter, meet in
 * one pointer position, which drives the scrolling at the edges. When chips move under that
 * pointer the hit is marked stale, and drops are ignored until the pointer moves on. Accepted
 * drops start coroutines that may outlive the row. A chip's own drag runs a nested event loop, so
 * its widget is kept until that returns.
 */
#include "features/chats/list/room_category_chips.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/lists/keyed_list_view.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_tooltip.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/providers/mirt_notify_settings.h"
#include "features/chat/providers/mirt_room_categories.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chat/views/mirt_mouse_draggable.h"
#include "features/chat/views/rooms/chat_list_format.h"
#include "features/chat/views/rooms/room_list_model.h"
#include "features/chat/views/rooms/room_tile_delegate.h"
#include "features/chats/list/category_chip_order.h"
#include "features/chats/list/manage_room_categories_page.h"
#include "features/chats/list/room_category_moves.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QDrag>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr int kChipRowHeight = 48;
constexpr int kChipHeight = 32;
constexpr int kChipLabelMax = 140;
constexpr int kChipPadding = 12;
constexpr int kChipBadgeGap = 6;
// Room for the chip to grow into while a drop hovers over it.
constexpr int kChipMarginX = 4;
// The 32 px pill grows to 34.56 px, which is 1.28 px at the top and at the bottom, inside this
// margin.
constexpr int kChipMarginY = 4;
constexpr qreal kChipHoverScale = 1.08;

// Makes object names: the prefix categoryChip gives categoryChip_7 for id 7 and categoryChipNone
// for the uncategorised chip.
QString chipIdKey(const QString& prefix, qint64 id) {
    return id == kMirtUncategorizedChipId ? prefix + u"None"_s : prefix + u"_"_s + QString::number(id);
}

// Reads the decimal text that startChipDrag writes. Data of another kind, or text that is no
// number, gives nullopt, which the slots take as not being a chip.
std::optional<qint64> draggedCategoryId(const QMimeData* data) {
    if (!data || !data->hasFormat(kMirtCategoryDragMime)) return std::nullopt;
    bool ok = false;
    const qint64 id = QString::fromUtf8(data->data(kMirtCategoryDragMime)).toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// The room comes by value, because the row's own list may be replaced during the wait. The row is
// a QPointer: the move is carried through without it, and only the closing message needs it.
QCoro::Task<void> chipsMoveRoom(QPointer<RoomCategoryChips> row, ProviderContainerHandle container,
                                MirtRoomView room, std::optional<qint64> target, QString doneMessage) {
    // moveRoomToCategory shows its own failure and never throws.
    auto moving = moveRoomToCategory(row, container, std::move(room), target);
    const bool moved = co_await std::move(moving);
    if (moved && row) showMirtMessage(row, doneMessage);
}

// The shared pointer keeps the holder alive until the save has ended, even if the row goes first.
// A failure is reported in either case and shown only on a row that still exists.
QCoro::Task<void> chipsReorder(QPointer<RoomCategoryChips> row, std::shared_ptr<MirtRoomCategories> holder,
                               MirtCategoryChipSplit split) {
    std::exception_ptr failure;
    try {
        // The holder shows the new order at once and brings the old one back on failure.
        auto saving = holder->reorder(split.categoryIds, split.uncategorizedIndex);
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    reportChatError(failure, {}, u"調整聊天室分類順序失敗"_s);
    if (row) showMirtError(row, u"調整分類順序"_s, failure);
}

}  // namespace

// Knows two sources of a room drag: the room format, and the key format of the keyed list. The
// room format decides when it is present; if its text is no number the result is nullopt, and the
// key is not tried.
std::optional<qint64> mirtDraggedRoomId(const QMimeData* data) {
    if (!data) return std::nullopt;
    if (data->hasFormat(kMirtRoomDragMime)) {
        bool ok = false;
        const qint64 id = QString::fromUtf8(data->data(kMirtRoomDragMime)).toLongLong(&ok);
        return ok ? std::optional<qint64>(id) : std::nullopt;
    }
    if (data->hasFormat(MirtKeyedListView::keyMimeType()))
        return MirtRoomListModel::roomIdOfKey(QString::fromUtf8(data->data(MirtKeyedListView::keyMimeType())));
    return std::nullopt;
}

// One chip: a compact choice chip with its name, cut at 140 px, and its unread count.
class MirtCategoryChip final : public QAbstractButton {
public:
    // Made without a parent; a layout or setParent gives it one later. No id means the chip for
    // all rooms, which cannot be dragged. The uncategorised chip has an id and can.
    MirtCategoryChip(RoomCategoryChips* row, const QString& key, std::optional<qint64> id)
        : QAbstractButton(nullptr), _row(row), _id(id) {
        setObjectName(key);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAttribute(Qt::WA_Hover);
        if (id) {
            auto* drag = new MirtMouseDraggable(this);
            connect(drag, &MirtMouseDraggable::dragStarted, this, [this] { _row->startChipDrag(this); });
        }
    }

    std::optional<qint64> id() const { return _id; }

    // Takes over what render worked out. Label and count decide the width, so the layout is asked
    // to measure again only when one of them changed; a new selection needs no more than a
    // repaint.
    void present(const QString& label, qint64 count, bool on) {
        const bool changed = label != text() || count != _count;
        setText(label);
        setAccessibleName(count > 0 ? label + u"，"_s + mirtUnreadLabel(count) + u" 則未讀"_s : label);
        _count = count;
        setChecked(on);
        if (changed) updateGeometry();
        update();
    }
    void setHover(bool hover) {
        // Drag moves call this over and over with the same value; without the early return each of
        // them would start the animation again.
        if (hover == _hover) return;
        _hover = hover;
        setProperty("mirtDropHover", hover);
        // The chip grows towards the drop and back, linearly.
        if (!_grow) {
            _grow = new QVariantAnimation(this);
            _grow->setDuration(120);
            _grow->setEasingCurve(QEasingCurve::Linear);
            connect(_grow, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
                _scale = v.toReal();
                update();
            });
        }
        _grow->stop();
        // Starts from the scale reached so far: a hover that ends at 1.05 shrinks from there and
        // does not jump to 1.08 first.
        _grow->setStartValue(_scale);
        _grow->setEndValue(hover ? kChipHoverScale : 1.0);
        _grow->start();
        update();
    }
    void setFaded(bool faded) {
        _faded = faded;
        update();
    }

    QSize sizeHint() const override {
        QFont f = AppTheme::of(this).font(AppTextStyle::labelLarge);
        const QFontMetrics fm(f);
        // A label of 200 px counts as 140, so the chip is 140 + 24 = 164 px, or 172 with its
        // margins, and 40 px high. A badge adds its gap and its own width. paintEvent uses the
        // same parts, so a change here has to be made there as well.
        int w = std::min(fm.horizontalAdvance(text()), kChipLabelMax) + 2 * kChipPadding;
        if (_count > 0) w += kChipBadgeGap + mirtUnreadBadgeSize({_count, false, false}).width();
        return {w + 2 * kChipMarginX, kChipHeight + 2 * kChipMarginY};
    }

protected:
    void nextCheckState() override {}  // the selection comes back from the holder

    void paintEvent(QPaintEvent*) override {
        const auto& theme = AppTheme::of(this);
        const auto& c = theme.colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (_faded) p.setOpacity(0.35);
        const QRectF pill = QRectF(rect()).adjusted(kChipMarginX, kChipMarginY, -kChipMarginX, -kChipMarginY);
        if (_scale != 1.0) {
            // Scaling works from the origin, so the centre is moved there and back. Only the
            // painting grows; the widget keeps its size and its neighbours stay where they are.
            const QPointF centre = pill.center();
            p.translate(centre);
            p.scale(_scale, _scale);
            p.translate(-centre);
        }
        QColor fill = Qt::transparent;
        QColor border = c.outlineVariant;
        QColor label = c.onSurfaceVariant;
        qreal borderWidth = 1;
        // A hovering drop outranks the selection, and the selection outranks the mouse, so that
        // the target of a drop stands out on the selected chip too.
        if (_hover) {
            fill = c.primaryContainer.isValid() ? c.primaryContainer : c.primary;
            border = c.primary;
            borderWidth = 2;
            label = c.onPrimaryContainer.isValid() ? c.onPrimaryContainer : c.onPrimary;
        } else if (isChecked()) {
            fill = c.secondaryContainer;
            border = Qt::transparent;
            label = c.onSecondaryContainer;
        } else if (underMouse()) {
            fill = c.onSurface;
            fill.setAlphaF(0.06);
        }
        // A pen paints half its width on each side of the path. Pulling the shape in by that half
        // keeps a border of 1 or 2 px inside the pill.
        const QRectF shape = pill.adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
        p.setPen(border.alpha() ? QPen(border, borderWidth) : Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(shape, 8, 8);

        p.setFont(theme.font(AppTextStyle::labelLarge));
        p.setPen(label);
        const QFontMetrics fm = p.fontMetrics();
        const QString shown = fm.elidedText(text(), Qt::ElideRight, kChipLabelMax);
        // The text area is as wide as the shown text, so the badge follows right after it.
        const int textWidth = std::min(fm.horizontalAdvance(shown), kChipLabelMax);
        QRectF textRect(pill.left() + kChipPadding, pill.top(), textWidth, pill.height());
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
        if (_count > 0) {
            const MirtUnreadBadgeSpec badge{_count, false, false};
            const QSize size = mirtUnreadBadgeSize(badge);
            const QRect at(int(textRect.right()) + kChipBadgeGap, int(pill.center().y() - size.height() / 2.0),
                           size.width(), size.height());
            mirtPaintUnreadBadge(p, at, badge, theme);
        }
    }

private:
    RoomCategoryChips* _row;
    std::optional<qint64> _id;
    qint64 _count = 0;
    bool _hover = false;
    bool _faded = false;
    qreal _scale = 1.0;
    QVariantAnimation* _grow = nullptr;
};

// A sortable chip's drop zone: rooms dropped here move into its category, chips dropped here
// take its place in the order.
class MirtCategoryChipSlot final : public QWidget {
public:
    // The chip comes from makeChip, which wires its click, and the layout makes this slot its
    // parent. The chip is therefore deleted together with the slot.
    MirtCategoryChipSlot(RoomCategoryChips* row, qint64 id)
        : _row(row), _id(id) {
        setObjectName(chipIdKey(u"categoryChipSlot"_s, id));
        setAcceptDrops(true);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        _chip = row->makeChip(chipIdKey(u"categoryChip"_s, id), id);
        layout->addWidget(_chip);
    }

    qint64 id() const { return _id; }
    MirtCategoryChip* chip() const { return _chip; }
    void setDoneMessage(QString text) { _done = std::move(text); }
    // The category a room dropped here goes to: none for the uncategorised chip.
    std::optional<qint64> target() const {
        return _id == kMirtUncategorizedChipId ? std::nullopt : std::optional<qint64>(_id);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        // Taken whatever it carries, so that the moves over this chip keep arriving.
        event->accept();
        judge(event);
    }
    void dragMoveEvent(QDragMoveEvent* event) override { judge(event); }
    void dragLeaveEvent(QDragLeaveEvent*) override {
        _chip->setHover(false);
        _row->noteDragLeft();
    }
    // Checks everything again, because rooms, categories or a running save may have changed since
    // the last move. A payload that names a room is not tried as a chip, even when the room is
    // refused.
    void dropEvent(QDropEvent* event) override {
        _chip->setHover(false);
        // Guards the last line: the row may have gone by the time the drop has been handled.
        const QPointer<RoomCategoryChips> row(_row);
        const bool stale = _row->_hitStale;
        if (!stale) {
            if (const auto roomId = mirtDraggedRoomId(event->mimeData())) {
                if (_row->acceptsRoom(*roomId, target())) {
                    event->acceptProposedAction();
                    _row->dropRoom(*roomId, target(), _done);
                }
            } else if (const auto moved = draggedCategoryId(event->mimeData())) {
                if (_row->acceptsChip(*moved, _id)) {
                    event->acceptProposedAction();
                    _row->dropChip(*moved, _id);
                }
            }
        }
        // Comes last, since ending the drag clears the stale mark, and dropRoom and dropChip still
        // test it.
        if (row) row->noteDragEnded();
    }

private:
    void judge(QDragMoveEvent* event) {
        // Goes first, because the new pointer position can clear the stale mark that is read for
        // the hover below.
        _row->noteDragAt(mapToGlobal(event->position().toPoint()));
        bool accepts = false;
        if (const auto roomId = mirtDraggedRoomId(event->mimeData())) {
            accepts = _row->acceptsRoom(*roomId, target());
        } else if (const auto moved = draggedCategoryId(event->mimeData())) {
            accepts = _row->acceptsChip(*moved, _id);
        }
        // A stale hit takes away the highlight but not the acceptance of the event; dropEvent then
        // does nothing with such a drop.
        _chip->setHover(accepts && !_row->_hitStale);
        if (accepts) {
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
    }

    RoomCategoryChips* _row;
    qint64 _id;
    MirtCategoryChip* _chip;
    QString _done;
};

namespace {

// Follows drags over the parts of the row between the chips, where nothing may be dropped, and
// scrolls the chips sideways with a vertical wheel.
class ChipRowFilter final : public QObject {
public:
    // The row is the parent, so the filter goes with it and the callbacks do not outlive what they
    // capture.
    ChipRowFilter(RoomCategoryChips* row, std::function<void(QPoint)> at, std::function<void()> left,
                  QScrollBar* bar)
        : QObject(row), _at(std::move(at)), _left(std::move(left)), _bar(bar) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            // Qt sends drag moves only to a widget that accepted the enter. The moves themselves
            // are ignored below, which shows that nothing can be dropped here.
            if (event->type() == QEvent::DragEnter) e->accept();
            // The watched widgets have origins of their own, so positions are passed on in global
            // coordinates.
            _at(widget->mapToGlobal(e->position().toPoint()));
            if (event->type() == QEvent::DragMove) e->ignore();
            return true;
        }
        case QEvent::DragLeave:
            _left();
            return true;
        case QEvent::Drop:
            event->ignore();
            _left();
            return true;
        case QEvent::Wheel: {
            auto* e = static_cast<QWheelEvent*>(event);
            const QPoint delta = e->angleDelta();
            if (_bar && delta.y() != 0 && delta.x() == 0) {
                // One usual wheel notch of 120 scrolls 60 px, to the left when turned up. An event
                // with a horizontal part is left to the scroll area.
                _bar->setValue(_bar->value() - delta.y() / 2);
                return true;
            }
            return false;
        }
        default:
            return false;
        }
    }

private:
    std::function<void(QPoint)> _at;
    std::function<void()> _left;
    QPointer<QScrollBar> _bar;
};

}  // namespace

RoomCategoryChips::RoomCategoryChips(ProviderContainer& container, QWidget* parent, MirtClock& clock)
    : QWidget(parent), _container(container.handle()), _clock(clock.handle()), _now(clock.now()) {
    setObjectName(u"roomCategoryChips"_s);
    setFixedHeight(kChipRowHeight);
    setAcceptDrops(true);
    // startChipDrag runs its drag through this function. exec returns only when the drag has
    // ended.
    _runDrag = [](QDrag& drag) { return drag.exec(Qt::MoveAction); };

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* create = new QToolButton(this);
    create->setObjectName(u"categoryCreateSmall"_s);
    create->setText(u"新增分類"_s);
    create->setAccessibleName(u"新增分類"_s);
    create->setIcon(MirtIcons::icon(u"add"_s, AppTheme::of(this).colors.primary));
    create->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    create->setAutoRaise(true);
    create->setCursor(Qt::PointingHandCursor);
    create->setStyleSheet(u"QToolButton { color: %1; padding: 4px 8px; border-radius: 16px; }"
                          "QToolButton:hover { background: rgba(0,0,0,0.05); }"_s.arg(
                              AppTheme::of(this).colors.primary.name()));
    connect(create, &QToolButton::clicked, this, [this] {
        // The coroutine is given the container handle and not a reference, so it can tell when the
        // container has gone.
        mirtSpawn(createRoomCategory(this, _container), u"create room category"_s);
    });
    auto* createBox = new QWidget(this);
    auto* createLayout = new QHBoxLayout(createBox);
    createLayout->setContentsMargins(8, 0, 8, 0);
    createLayout->addWidget(create);
    createLayout->addStretch(1);
    _createSmall = createBox;
    layout->addWidget(createBox);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(u"categoryChips"_s);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidgetResizable(true);
    _scroll->viewport()->setAutoFillBackground(false);
    _strip = new QWidget;
    _stripLayout = new QHBoxLayout(_strip);
    _stripLayout->setContentsMargins(8, 0, 8, 0);
    _stripLayout->setSpacing(0);
    _scroll->setWidget(_strip);
    // Transparent without a style sheet, which would send every chip through the sheet machinery;
    // set after setWidget, which turns the fill on.
    _strip->setAutoFillBackground(false);
    layout->addWidget(_scroll);

    _allChip = makeChip(u"categoryChipAll"_s, std::nullopt);
    // makeChip gives no parent. The strip owns this chip and the manage button for good, so
    // placeChips can put them back into the layout each time.
    _allChip->setParent(_strip);
    _manage = new QToolButton(_strip);
    _manage->setObjectName(u"categoryManageButton"_s);
    _manage->setIcon(MirtIcons::icon(u"tune"_s));
    _manage->setIconSize(QSize(20, 20));
    _manage->setAutoRaise(true);
    _manage->setFixedSize(36, 36);
    _manage->setCursor(Qt::PointingHandCursor);
    _manage->setAccessibleName(u"管理分類"_s);
    mirtSetTooltip(_manage, u"管理分類"_s);
    connect(_manage, &QToolButton::clicked, this, [this] {
        Q_EMIT manageRequested();
        // The container is looked up at the click, after the signal, and may have gone by then.
        if (auto* container = _container.get()) openManageRoomCategories(*container);
    });

    auto* filter = new ChipRowFilter(
        this, [this](QPoint global) { noteDragAt(global); }, [this] { noteDragLeft(); },
        _scroll->horizontalScrollBar());
    // These three lie beneath the chips and receive what the slots do not. With a drop area
    // missing, the pointer would be lost between two chips.
    for (QWidget* w : {static_cast<QWidget*>(this), _strip, _scroll->viewport()}) {
        w->setAcceptDrops(true);
        w->installEventFilter(filter);
    }
    // Wheel, edge scrolling and changes of layout all arrive here, so every way of moving the
    // chips under a drag is noticed.
    connect(_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { onChipsScrolled(); });

    // render reads through _scope and writes to the widgets, so both have to exist before the
    // first call.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

RoomCategoryChips::~RoomCategoryChips() {
    // The timer's callback captures this and must not fire once the row is gone.
    _autoScrollTimer.cancel();
}

void RoomCategoryChips::setRooms(QList<MirtRoomView> rooms) {
    // The pane feeds the rooms on each of its builds; most leave them as they were.
    if (rooms == _rooms) return;
    _rooms = std::move(rooms);
    render();
}

// The time goes into the unread counts, so a new one means new counts even when no room changed.
void RoomCategoryChips::setNow(QDateTime now) {
    if (now == _now) return;
    _now = std::move(now);
    render();
}

MirtCategoryChip* RoomCategoryChips::makeChip(const QString& key, std::optional<qint64> id) {
    auto* chip = new MirtCategoryChip(this, key, id);
    // A click only tells the provider. The checked look comes back through render and present, so
    // it shows the stored selection and not the click itself.
    connect(chip, &QAbstractButton::clicked, this,
            [this, id] {
                if (auto* container = _container.get()) container->notifier(mirtSelectedRoomCategoryProvider)->select(id);
            });
    return chip;
}

// The one place where state becomes chips: it is called for changes in the watched providers, for
// new rooms and for a new time. Without categories the button for creating one takes the place of
// the strip.
void RoomCategoryChips::render() {
    MirtRoomCategoriesState state;
    std::optional<qint64> selected;
    MirtNotifyMode mode = MirtNotifyMode::all;
    try {
        state = _scope->watch(mirtRoomCategoriesProvider);
        selected = _scope->watch(mirtSelectedRoomCategoryProvider);
        mode = _scope->watch(mirtDefaultNotifyModeProvider);
    } catch (...) {
        // A holder that failed to build: the row shows no categories, and the failure is told.
        mirtReportUncaught(std::current_exception(), u"category chips"_s);
        state = {};
    }
    const QList<qint64> order = mirtCategoryChipOrder(state.categories, state.uncategorizedAfter);
    // An answer that moved the chips during a drag: the chip under the pointer changed.
    if (_dragPointer && order != _lastChipOrder) setHitStale(true);
    // Stored after the comparison above and also outside a drag, so that the next comparison is
    // made with the order last drawn.
    _lastChipOrder = order;

    const bool empty = state.categories.isEmpty();
    _createSmall->setVisible(empty);
    _scroll->setVisible(!empty);
    if (empty) {
        clearRow();
        // The strip is hidden by now, so this finds no direction to scroll in, stops the timer and
        // clears the stale mark.
        onDragPointer();
        return;
    }
    QHash<qint64, QString> names;
    QSet<qint64> ids;
    for (const auto& category : state.categories) {
        names.insert(category.id, category.name);
        ids.insert(category.id);
    }
    placeChips(order, names, mirtCategoryUnread(_rooms, ids, _now, mode), selected);
}

// Removes the slots still in _slots. placeChips calls it after taking out those it keeps, so only
// chips without a category are left; render calls it for all of them when there are no categories.
void RoomCategoryChips::clearRow() {
    for (auto* slot : std::as_const(_slots)) {
        slot->hide();
        // The chip whose drag is running is still on the stack below the drag's own loop,
        // which would carry out a deleteLater at once; it goes when the drag has returned.
        if (_chipDragging && slot->chip() == _dragSource) {
            // startChipDrag deletes these after its drag has returned.
            _retired.append(slot);
        } else {
            slot->deleteLater();
        }
    }
    _slots.clear();
}

// Empties the layout and fills it again in the new order. Deleting a layout item does not delete
// its widget, so chips that stay are only put in another place.
void RoomCategoryChips::placeChips(const QList<qint64>& order, const QHash<qint64, QString>& names,
                                   const QMap<qint64, qint64>& unread, std::optional<qint64> selected) {
    // The chips are kept by id, so that a chip being dragged outlives a new order.
    while (_stripLayout->count() > 0) delete _stripLayout->takeAt(0);
    _allChip->present(u"全部"_s, 0, !selected);
    _stripLayout->addWidget(_allChip);
    QHash<qint64, MirtCategoryChipSlot*> kept;
    for (const qint64 id : order) {
        const bool none = id == kMirtUncategorizedChipId;
        if (!none && !names.contains(id)) continue;
        // take removes the slot from _slots or gives null for a new id. With slots for 3 and 7 and
        // an order of 3, 5, slot 3 is used again, 5 is made, and 7 stays behind for clearRow.
        auto* slot = _slots.take(id);
        if (!slot) slot = new MirtCategoryChipSlot(this, id);
        const QString name = none ? u"未分類"_s : names.value(id);
        slot->setDoneMessage(none ? u"已移到未分類"_s : u"已移到「"_s + name + u"」"_s);
        // An empty selection equals no id, so then only the chip for all rooms is on. An id
        // without an entry in unread counts 0.
        slot->chip()->present(name, unread.value(id), selected == id);
        _stripLayout->addWidget(slot);
        slot->show();
        kept.insert(id, slot);
    }
    // Has to run before the kept slots are stored, or it would remove those too.
    clearRow();
    _slots = std::move(kept);
    _stripLayout->addSpacing(4);
    _stripLayout->addWidget(_manage, 0, Qt::AlignVCenter);
    _stripLayout->addStretch(1);
}

// Reads the state of this moment and not the one last drawn; without a container there are no ids.
QSet<qint64> RoomCategoryChips::categoryIds() const {
    QSet<qint64> ids;
    auto* container = _container.get();
    if (!container) return ids;
    for (const auto& category : container->read(mirtRoomCategoriesProvider).categories) ids.insert(category.id);
    return ids;
}

bool RoomCategoryChips::reordering() const {
    auto* container = _container.get();
    return container && container->read(mirtRoomCategoriesProvider).reordering;
}

// A room is taken when the row knows it and the drop would change its category. One whose
// effective category is 4 is refused by chip 4 and taken by the uncategorised chip, whose target
// is nullopt.
bool RoomCategoryChips::acceptsRoom(qint64 roomId, std::optional<qint64> target) const {
    const auto it = std::find_if(_rooms.cbegin(), _rooms.cend(), [&](const auto& r) { return r.id == roomId; });
    if (it == _rooms.cend()) return false;
    return mirtEffectiveCategoryId(*it, categoryIds()) != target;
}

// No chip is taken while an order is being saved, so two reorders do not overlap; a chip dropped
// on itself changes nothing.
bool RoomCategoryChips::acceptsChip(qint64 movedId, qint64 targetId) const {
    return !reordering() && movedId != targetId;
}

// Tests the stale mark and looks up the room itself, so it does not depend on the caller having
// asked acceptsRoom. The coroutine gets a copy of the room.
void RoomCategoryChips::dropRoom(qint64 roomId, std::optional<qint64> target, QString doneMessage) {
    if (_hitStale) return;
    const auto it = std::find_if(_rooms.cbegin(), _rooms.cend(), [&](const auto& r) { return r.id == roomId; });
    if (it == _rooms.cend()) return;
    mirtSpawn(chipsMoveRoom(this, _container, *it, target, std::move(doneMessage)),
              u"room dropped on a category"_s);
}

void RoomCategoryChips::dropChip(qint64 movedId, qint64 targetId) {
    auto* container = _container.get();
    if (_hitStale || !container) return;
    // The order as it stands now, not as last drawn.
    const auto holder = container->notifier(mirtRoomCategoriesProvider);
    const auto split = mirtReorderCategoryChips(holder->chipOrder(), movedId, targetId);
    // No result means that there is no new order to save.
    if (!split) return;
    mirtSpawn(chipsReorder(this, holder, *split), u"category chip dropped"_s);
}

// The counter goes up even when the position is the same: it is the sign of life that a waiting
// noteDragLeft looks for.
void RoomCategoryChips::noteDragAt(QPoint global) {
    ++_dragEvents;
    moveDragPointer(global);
}

void RoomCategoryChips::noteDragLeft() {
    // The pane follows its own drags outside the row; only others leave with the pointer.
    if (_paneFollows) return;
    // Moving from one part of the row to another leaves one and enters the next at once; only
    // a leave that nothing follows takes the pointer away.
    const quint64 seen = _dragEvents;
    // A leave at count 5 followed by the enter of the next chip finds 6 when the timer fires, and
    // does nothing. If the count is still 5, the pointer has left the row.
    QTimer::singleShot(0, this, [this, seen] {
        if (_dragEvents == seen) moveDragPointer(std::nullopt);
    });
}

void RoomCategoryChips::noteDragEnded() {
    // Makes a leave that is still waiting void, as the pointer is taken away right here.
    ++_dragEvents;
    moveDragPointer(std::nullopt);
}

// For a drag that the pane follows itself. As long as it gives a position, leave events of the row
// are ignored; nullopt ends this and takes the pointer away.
void RoomCategoryChips::setDragPointer(std::optional<QPoint> global) {
    _paneFollows = global.has_value();
    moveDragPointer(global);
}

void RoomCategoryChips::moveDragPointer(std::optional<QPoint> global) {
    // A pointer that stays still does no work here, so it does not clear a stale mark either: that
    // takes a real move.
    if (global == _dragPointer) return;
    _dragPointer = global;
    onDragPointer();
}

bool RoomCategoryChips::chipDragEnabled() const { return !_chipDragging && !reordering(); }

// Returns only when the drag has ended. In between a nested event loop runs, in which render can
// replace the chips and the row itself can be destroyed.
void RoomCategoryChips::startChipDrag(MirtCategoryChip* chip) {
    if (!chip->id() || !chipDragEnabled()) return;
    const qint64 id = *chip->id();
    auto* data = new QMimeData;
    data->setData(kMirtCategoryDragMime, QByteArray::number(id));

    // The card that follows the pointer: a stadium in the secondary container colour, its
    // top-left corner 24 px left of and 48 px above the pointer.
    const auto& theme = AppTheme::of(this);
    QFont font = theme.font(AppTextStyle::labelLarge);
    const QFontMetrics fm(font);
    const QString label = fm.elidedText(chip->text(), Qt::ElideRight, kChipLabelMax);
    const int shadow = 6;
    // The text with 16 px on each side: a label of 60 px makes a card of 92 x 36.
    const QSize card(fm.horizontalAdvance(label) + 2 * 16, 36);
    const qreal dpr = devicePixelRatioF();
    // The pixmap is sized in device pixels and the painting is done in logical ones. A card of 92
    // x 36 needs 104 x 48 with its margins, which is 208 x 96 pixels at a ratio of 2.
    QPixmap picture(QSize(card.width() + 2 * shadow, card.height() + 2 * shadow) * dpr);
    picture.setDevicePixelRatio(dpr);
    picture.fill(Qt::transparent);
    // Inside the shadow's margin, 2 px up: the shadow spreads 3 px above the card and 9 below.
    const QRectF body(shadow, shadow - 2, card.width(), card.height());
    {
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        // The shadow is six faint shapes, each 1 px smaller than the one before. They overlap most
        // near the card, so it is darkest there and fades outwards.
        for (int i = shadow; i > 0; --i) {
            QColor s = theme.colors.shadow;
            s.setAlphaF(0.035f);
            p.setPen(Qt::NoPen);
            p.setBrush(s);
            p.drawRoundedRect(body.adjusted(-i, -i + 3, i, i + 3), card.height() / 2.0 + i, card.height() / 2.0 + i);
        }
        p.setBrush(theme.colors.secondaryContainer);
        p.drawRoundedRect(body, card.height() / 2.0, card.height() / 2.0);
        p.setFont(font);
        p.setPen(theme.colors.onSecondaryContainer);
        p.drawText(body, Qt::AlignCenter, label);
    }

    QPointer<QDrag> drag = new QDrag(this);
    drag->setObjectName(u"categoryDragFeedback"_s);
    drag->setMimeData(data);
    drag->setPixmap(picture);
    // The hot spot counts from the corner of the pixmap: (6, 4) for the card plus (24, 48) gives
    // (30, 52).
    drag->setHotSpot(body.topLeft().toPoint() + QPoint(24, 48));

    // Both are asked after the drag, because its event loop may have deleted the row or the chip.
    const QPointer<RoomCategoryChips> alive(this);
    const QPointer<MirtCategoryChip> source(chip);
    // Set before the drag runs: clearRow uses these two to spare this chip, and chipDragEnabled to
    // refuse a second drag.
    _dragSource = chip;
    _chipDragging = true;
    chip->setFaded(true);
    Q_EMIT chipDragActiveChanged(true);
    _runDrag(*drag);
    // From here on members are touched, so a row that has gone must return first.
    if (!alive) return;
    if (drag) drag->deleteLater();
    _chipDragging = false;
    _dragSource = nullptr;
    // The drag has left the stack, so chips put aside by clearRow can be deleted now.
    for (const auto& slot : std::as_const(_retired)) {
        if (slot) slot->deleteLater();
    }
    _retired.clear();
    if (source) {
        source->setFaded(false);
        // The mouse release went to the drag and not to the button, which would otherwise keep its
        // pressed state.
        source->setDown(false);
    }
    Q_EMIT chipDragActiveChanged(false);
    // A cancelled drag, or one dropped elsewhere, brings no drop event to the row, so the pointer
    // is taken away here.
    noteDragEnded();
}

// Decides for a new pointer position whether the strip scrolls and whether the hit can be trusted
// again. Without a pointer, or with the strip hidden, the direction is 0.
void RoomCategoryChips::onDragPointer() {
    int direction = 0;
    if (_dragPointer && _scroll->isVisible() && width() > 0) {
        const QRectF bar(QPointF(mapToGlobal(QPoint(0, 0))), QSizeF(size()));
        direction = mirtChipAutoScrollDirection(QPointF(*_dragPointer), bar);
    }
    _autoScrollDirection = direction;
    if (direction == 0) {
        _autoScrollTimer.cancel();
    } else if (auto* clock = _clock.get(); clock && !_autoScrollTimer.isActive()) {
        _autoScrollTimer = clock->periodic(kAutoScrollPeriodMs, [this] { autoScroll(); });
    }
    // While the strip can still move in this direction the next tick would shift the chips again,
    // so a stale mark stays. At the end of the strip, or away from the edges, the position just
    // received is a fresh hit.
    if (direction != 0 && canScroll(direction)) return;
    setHitStale(false);
}

void RoomCategoryChips::onChipsScrolled() {
    // Without a pointer there is no hit that could be stale; noteDragEnded relies on this, since
    // it does nothing more when the pointer is already gone.
    if (_dragPointer) setHitStale(true);
}

void RoomCategoryChips::autoScroll() {
    // At the end of the strip a tick does nothing; the timer goes on until the pointer leaves the
    // edge.
    if (!canScroll(_autoScrollDirection)) return;
    QScrollBar* bar = _scroll->horizontalScrollBar();
    // Setting the value brings onChipsScrolled into play, which marks the hit as stale.
    bar->setValue(std::clamp(bar->value() + kAutoScrollStep * _autoScrollDirection, bar->minimum(),
                             bar->maximum()));
}

bool RoomCategoryChips::canScroll(int direction) const {
    const QScrollBar* bar = _scroll->horizontalScrollBar();
    // Zero would count as a move to the right, so onDragPointer rules it out before asking.
    return direction < 0 ? bar->value() > bar->minimum() : bar->value() < bar->maximum();
}

// Setting the mark removes all highlights, as the lit chip may no longer be under the pointer.
// Clearing it lights none; the next move over a chip does that in judge.
void RoomCategoryChips::setHitStale(bool value) {
    if (value == _hitStale) return;
    _hitStale = value;
    if (value) {
        for (auto* slot : std::as_const(_slots)) slot->chip()->setHover(false);
    }
}
