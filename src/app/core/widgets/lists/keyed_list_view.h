#pragma once

#include "core/widgets/key_finder.h"
#include "foundation/clock/mirt_clock.h"

#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>

#include <functional>
#include <utility>

class QDrag;

// A painted delegate that names the parts it draws, so that tests and hover can find them.
class MirtKeyedItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The keyed parts of the item (badges, marks), in the coordinates of option.rect.
    virtual QList<std::pair<QString, QRect>> keyedParts(const QStyleOptionViewItem& option,
                                                        const QModelIndex& index) const;
    // What follows the pointer while the item is dragged, and the pointer's place on it.
    virtual QPixmap dragPixmap(const QModelIndex& index, QPoint* hotSpot) const;
};

// The list engine of long painted lists (the room list, search results): a QListView over a
// model whose rows carry MirtListRole::key, with a hit map of rows and the delegate's keyed
// parts, the key under the pointer, a context menu request at the pointer (on the release of
// the secondary button, the menu key, or a long press where turned on), and dragging of a row's key by mouse only (when on,
// for the rows the model flags Qt::ItemIsDragEnabled). As a KeyedHitMap it lets mirtFindKey
// find the rows and parts on screen.
class MirtKeyedListView : public QListView, public KeyedHitMap {
    Q_OBJECT
public:
    // Runs a drag to its end; the default is QDrag::exec with the move action.
    using DragRunner = std::function<Qt::DropAction(QDrag& drag)>;

    explicit MirtKeyedListView(QWidget* parent = nullptr);
    ~MirtKeyedListView() override;

    // The MIME type of a dragged key (UTF-8).
    static QString keyMimeType();

    QModelIndex indexOfKey(const QString& key) const;
    // A row's or a shown row's part's rectangle in viewport coordinates; empty when not shown.
    QRect rectOfKey(const QString& key) const;
    // The innermost key at a viewport point: a part, else the row, else empty.
    QString keyAt(QPoint viewportPos) const;
    QString hoveredKey() const { return _hovered; }

    // KeyedHitMap: the shown part of a row or part in the view's own coordinates (the frame
    // included), and the keys of every row and part on screen.
    std::optional<QRect> rectOf(const QString& key) const override;
    QStringList keys() const override;

    void setKeyDragEnabled(bool enabled) { _dragEnabled = enabled; }
    bool keyDragEnabled() const { return _dragEnabled; }
    void setDragRunner(DragRunner runner) { _runDrag = std::move(runner); }
    // A press of any pointer resting on a row kLongPressMs within kLongPressSlop px asks for the
    // row's menu at the press; that press then neither clicks nor drags.
    static constexpr qint64 kLongPressMs = 500;
    static constexpr int kLongPressSlop = 18;
    void setLongPressMenu(MirtClock& clock) { _longPressClock = clock.handle(); }
    // The current press (until the next) opened the menu by resting: its release is no tap.
    bool pressWasLongPress() const { return _longPressed; }
    // The key being dragged (delegates draw its row faded), else empty.
    QString draggingKey() const { return _dragging; }

Q_SIGNALS:
    void contextMenuRequested(const QString& key, QPoint globalPos);
    void hoveredKeyChanged(const QString& key);
    void keyDragStarted(const QString& key);
    void keyDragFinished(const QString& key, Qt::DropAction action);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QList<std::pair<QString, QRect>> partsOf(const QModelIndex& index) const;
    // The rows at least partly inside the viewport, top to bottom.
    QModelIndexList shownRows() const;
    void setHovered(const QString& key);
    void startDrag(const QModelIndex& index);

    QString _hovered;
    QString _dragging;
    bool _dragEnabled = false;
    QPersistentModelIndex _pressed;
    QPoint _pressPos;
    DragRunner _runDrag;
    MirtClockHandle _longPressClock;
    MirtTimer _longPress;
    bool _longPressed = false;
};
