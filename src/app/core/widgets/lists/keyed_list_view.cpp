/*
 * A list view whose rows, and parts within rows, are addressed by string keys taken from the model
 * and the delegate. Lookups go from key to rectangle and from position to key, in viewport
 * coordinates until rectOf converts them for the key finder. The mouse handlers share _pressed,
 * _longPress and _longPressed to tell a click, a long press and a drag apart: a press arms them,
 * movement cancels the long press or starts a drag, and release clears up.
 */
#include "core/widgets/lists/keyed_list_view.h"

#include "core/widgets/mirt_scroll_bars.h"
#include "core/widgets/lists/list_roles.h"

#include <QtCore/QLineF>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QDrag>
#include <QtGui/QMouseEvent>
#include <QtGui/QPointingDevice>
#include <QtWidgets/QApplication>

using namespace Qt::StringLiterals;

QList<std::pair<QString, QRect>> MirtKeyedItemDelegate::keyedParts(const QStyleOptionViewItem&,
                                                                    const QModelIndex&) const {
    return {};
}

QPixmap MirtKeyedItemDelegate::dragPixmap(const QModelIndex&, QPoint*) const { return {}; }

MirtKeyedListView::MirtKeyedListView(QWidget* parent) : QListView(parent) {
    // Without tracking, moves arrive only while a button is held and the hovered key would not
    // follow the pointer.
    setMouseTracking(true);
    setDragEnabled(false);  // our own drag: mouse only, the key as its data
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    mirtUseThinScrollBars(this);
    _runDrag = [](QDrag& drag) { return drag.exec(Qt::MoveAction); };
}

MirtKeyedListView::~MirtKeyedListView() = default;

QString MirtKeyedListView::keyMimeType() { return u"application/x-velkin-list-key"_s; }

QModelIndex MirtKeyedListView::indexOfKey(const QString& key) const {
    // An empty key is refused because it could otherwise match a row whose own key is empty.
    if (!model() || key.isEmpty()) return {};
    const auto found = model()->match(model()->index(0, modelColumn(), rootIndex()),
                                      MirtListRole::key, key, 1,
                                      Qt::MatchExactly | Qt::MatchCaseSensitive);
    return found.isEmpty() ? QModelIndex() : found.first();
}

QList<std::pair<QString, QRect>> MirtKeyedListView::partsOf(const QModelIndex& index) const {
    auto* delegate = qobject_cast<MirtKeyedItemDelegate*>(itemDelegateForIndex(index));
    if (!delegate) return {};
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The delegate lays its parts out inside this rect, so their rectangles come back in viewport
    // coordinates, which keyAt and rectOfKey rely on.
    option.rect = visualRect(index);
    return delegate->keyedParts(option, index);
}

QModelIndexList MirtKeyedListView::shownRows() const {
    QModelIndexList rows;
    if (!model()) return rows;
    const QRect shown = viewport()->rect();
    QModelIndex index = indexAt(shown.topLeft());
    // Spacing or a margin at the top: walk from the first row instead.
    if (!index.isValid()) index = model()->index(0, modelColumn(), rootIndex());
    // Stops at the first row that begins below the viewport, so long models are not walked to the
    // end. With 40-pixel rows, a 100-pixel viewport and a scroll offset of 60, it starts at row 1
    // (top -20), takes rows 1 to 3 and stops at row 4, whose top 100 is past the bottom 99.
    for (; index.isValid(); index = model()->index(index.row() + 1, modelColumn(), rootIndex())) {
        if (isRowHidden(index.row())) continue;
        const QRect row = visualRect(index);
        if (row.top() > shown.bottom()) break;
        if (row.intersects(shown)) rows.append(index);
    }
    return rows;
}

QRect MirtKeyedListView::rectOfKey(const QString& key) const {
    if (!model() || key.isEmpty()) return {};
    const QRect shown = viewport()->rect();
    if (const auto index = indexOfKey(key); index.isValid()) {
        // A row's key takes precedence over a part's. The rect is the whole row even when partly
        // scrolled out, and empty when none of it shows.
        const QRect rect = visualRect(index);
        return rect.intersects(shown) ? rect : QRect();
    }
    // A part: look through the rows on screen.
    for (const auto& index : shownRows()) {
        for (const auto& [partKey, rect] : partsOf(index)) {
            if (partKey == key) return rect;
        }
    }
    return {};
}

std::optional<QRect> MirtKeyedListView::rectOf(const QString& key) const {
    // Clipped so that the centre of the result lies on the visible piece: a row spanning -20 to 19
    // becomes 0 to 19. The shift by the viewport's position then gives the view's own coordinates,
    // as KeyedHitMap asks.
    const QRect shown = rectOfKey(key).intersected(viewport()->rect());
    if (shown.isEmpty()) return std::nullopt;
    return shown.translated(viewport()->pos());
}

QStringList MirtKeyedListView::keys() const {
    QStringList out;
    for (const auto& index : shownRows()) {
        const QString key = index.data(MirtListRole::key).toString();
        if (!key.isEmpty()) out.append(key);
        for (const auto& part : partsOf(index)) out.append(part.first);
    }
    return out;
}

QString MirtKeyedListView::keyAt(QPoint viewportPos) const {
    const auto index = indexAt(viewportPos);
    if (!index.isValid()) return {};
    // Parts are tried first, since they lie within the row; a point between them falls back to the
    // row's key.
    for (const auto& [partKey, rect] : partsOf(index)) {
        if (rect.contains(viewportPos)) return partKey;
    }
    return index.data(MirtListRole::key).toString();
}

void MirtKeyedListView::setHovered(const QString& key) {
    if (key == _hovered) return;
    _hovered = key;
    viewport()->update();
    Q_EMIT hoveredKeyChanged(key);
}

void MirtKeyedListView::mousePressEvent(QMouseEvent* event) {
    _pressed = QPersistentModelIndex();
    _longPress.cancel();
    _longPressed = false;
    if (event->button() == Qt::LeftButton) {
        const QPoint at = event->position().toPoint();
        // Persistent, because the model may change before the long press fires. If the row is
        // removed meanwhile, the index turns invalid and no menu is requested.
        const QPersistentModelIndex row = indexAt(at);
        _pressPos = at;
        // Touch and pens scroll or long-press; only a real mouse may pick a row up.
        const bool mouse = event->pointingDevice() &&
                           event->pointingDevice()->type() == QInputDevice::DeviceType::Mouse &&
                           event->source() == Qt::MouseEventNotSynthesized;
        if (mouse) _pressed = row;
        // Armed for a mouse as well as for touch and pens. Without a clock there is no long press.
        if (auto* clock = _longPressClock.get(); clock && row.isValid()) {
            _longPress = clock->timer(kLongPressMs, [this, row, at] {
                if (!row.isValid()) return;
                _longPressed = true;
                _pressed = QPersistentModelIndex();  // it no longer drags
                Q_EMIT contextMenuRequested(row.data(MirtListRole::key).toString(), viewport()->mapToGlobal(at));
            });
        }
    }
    QListView::mousePressEvent(event);
}

void MirtKeyedListView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    setHovered(keyAt(pos));
    if (_longPress.isActive() && QLineF(pos, _pressPos).length() > kLongPressSlop) _longPress.cancel();
    // The base class is kept out of the rest of this gesture, though the hovered key above still
    // follows the pointer.
    if (_longPressed) return;
    if (_dragEnabled && _pressed.isValid() && (_pressed.flags() & Qt::ItemIsDragEnabled) &&
        (event->buttons() & Qt::LeftButton) &&
        (pos - _pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        // _pressed is cleared before the drag starts, so that further moves cannot start a second
        // one for the same press. With a start distance of 10, a move of (6, 4) adds up to 10 and
        // is enough.
        const QModelIndex index = _pressed;
        _pressed = QPersistentModelIndex();
        startDrag(index);
        return;
    }
    QListView::mouseMoveEvent(event);
}

void MirtKeyedListView::mouseReleaseEvent(QMouseEvent* event) {
    _pressed = QPersistentModelIndex();
    _longPress.cancel();
    // Withheld from the base class so that the end of a long press is not also taken as a click.
    // The flag stays set until the next press resets it.
    if (_longPressed && event->button() == Qt::LeftButton) return;  // the menu had it
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::RightButton) return;
    const auto index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    Q_EMIT contextMenuRequested(index.data(MirtListRole::key).toString(),
                                event->globalPosition().toPoint());
}

void MirtKeyedListView::contextMenuEvent(QContextMenuEvent* event) {
    // The mouse's menu opens on the button's release; here only the keyboard's.
    event->accept();
    if (event->reason() != QContextMenuEvent::Keyboard) return;
    const auto index = currentIndex();
    if (!index.isValid()) return;
    Q_EMIT contextMenuRequested(index.data(MirtListRole::key).toString(),
                                viewport()->mapToGlobal(visualRect(index).center()));
}

void MirtKeyedListView::hideEvent(QHideEvent* event) {
    // Otherwise the timer could still fire and request a menu for a list that is no longer shown.
    _longPress.cancel();
    QListView::hideEvent(event);
}

void MirtKeyedListView::leaveEvent(QEvent* event) {
    setHovered({});
    QListView::leaveEvent(event);
}

void MirtKeyedListView::startDrag(const QModelIndex& index) {
    const QString key = index.data(MirtListRole::key).toString();
    if (key.isEmpty()) return;
    auto* data = new QMimeData;
    data->setData(keyMimeType(), key.toUtf8());
    // On the heap and watched: the view may be gone when the platform's drag returns.
    QPointer<QDrag> drag = new QDrag(this);
    drag->setMimeData(data);
    if (auto* delegate = qobject_cast<MirtKeyedItemDelegate*>(itemDelegateForIndex(index))) {
        QPoint hotSpot;
        const QPixmap picture = delegate->dragPixmap(index, &hotSpot);
        if (!picture.isNull()) {
            drag->setPixmap(picture);
            drag->setHotSpot(hotSpot);
        }
    }
    QPointer<MirtKeyedListView> alive(this);
    // A long press still pending could otherwise fire and open the menu in the middle of the drag.
    _longPress.cancel();
    _dragging = key;
    viewport()->update();
    Q_EMIT keyDragStarted(key);
    // By default this runs a nested event loop until the drop, during which the model or the view
    // itself can go. Hence the alive check before any member is touched, and the use of the copied
    // key instead of index afterwards. If the view is gone, keyDragFinished is not emitted.
    const Qt::DropAction action = _runDrag(*drag);
    if (!alive) return;
    if (drag) drag->deleteLater();
    _dragging.clear();
    viewport()->update();
    Q_EMIT keyDragFinished(key, action);
}
