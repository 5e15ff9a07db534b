#pragma once

#include "foundation/async/completer.h"
#include "foundation/clock/mirt_clock.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QPersistentModelIndex>
#include <QtCore/QPointer>
#include <QtWidgets/QAbstractScrollArea>

#include <functional>
#include <list>
#include <optional>
#include <utility>
#include <vector>

class QAbstractItemModel;
class QTimer;
class QModelIndex;

// Builds the live widget of one timeline row. The view owns what create() returns.
class MirtTimelineRowFactory {
public:
    virtual ~MirtTimelineRowFactory() = default;
    // A new widget for the row at index (a child of parent).
    virtual QWidget* create(const QModelIndex& index, QWidget* parent) = 0;
    // The row's data changed while its widget is kept (shown or parked): refresh it in place.
    virtual void update(QWidget* row, const QModelIndex& index) = 0;
};

// Why the offset moved.
enum class MirtScrollCause {
    user,     // wheel, scroll bar, keys
    program,  // jumpTo, animateTo, ensureVisible
    anchor,   // kept a row still while rows were added, removed or resized
};

// A bottom-up list of interactive rows over a list model whose row 0 is the newest: offset 0
// shows row 0 at the bottom edge; larger offsets reveal older rows. Only the rows within about
// half a viewport of the visible area have widgets (after a change of the rows, those off screen
// get theirs once the timers already due have run); a row that leaves that band is parked under
// its key (a few are kept, so scrolling back finds its state) and the rest are deleted.
// Whenever rows are added, removed or change height away from the bottom, the topmost visible
// row keeps its place on screen; at offset 0 the newest row stays at the bottom.
// Each row's key is the model's MirtListRole::key; rows not built yet count with their
// MirtListRole::heightHint (else estimatedRowHeight()).
class MirtTimelineView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit MirtTimelineView(MirtClock& clock, QWidget* parent = nullptr);
    ~MirtTimelineView() override;

    // Neither is owned; both must outlive the view or be replaced first.
    void setModel(QAbstractItemModel* model);
    QAbstractItemModel* model() const { return _model; }
    void setRowFactory(MirtTimelineRowFactory* factory);

    void setEstimatedRowHeight(int px) { _estimate = px; }
    int estimatedRowHeight() const { return _estimate; }
    // Rows whose key fails the filter never hold the list still (rows that may move on their own).
    void setAnchorFilter(std::function<bool(const QString& key)> filter) { _anchorFilter = std::move(filter); }
    // How many widgets of rows out of the band are kept for their return.
    void setParkedLimit(int count) { _parkedLimit = count; }

    qreal offset() const { return _offset; }
    qreal maxOffset() const;
    qreal contentHeight() const;

    void jumpTo(qreal offset);
    // 250 ms with an ease-out curve on the view's clock; a user scroll or a jump stops it.
    void animateTo(qreal offset);
    bool isAnimating() const { return _animation.isActive(); }
    // Scrolls so that the row's top sits at alignment × (viewport height − row height) from the
    // top of the viewport (0 top, 0.5 centre, 1 bottom); false when the key is not listed.
    bool ensureVisible(const QString& key, qreal alignment = 0, bool animate = false);

    // The offset that shows the row at the alignment; none when the key is not listed.
    std::optional<qreal> revealOffset(const QString& key, qreal alignment = 0) const;
    // The row's top edge in viewport coordinates while it is at least partly visible.
    std::optional<qreal> visibleTop(const QString& key) const;
    // The topmost row that is at least partly visible.
    QString firstVisibleKey() const;

    // Hit map over the rows that have widgets (viewport coordinates).
    QRect rectOfKey(const QString& key) const;
    QString keyAt(QPoint viewportPos) const;

    QWidget* rowWidget(const QString& key) const;  // shown rows only
    int liveRowCount() const { return static_cast<int>(_live.size()); }
    int parkedRowCount() const { return static_cast<int>(_parked.size()); }

    // True while the user holds the scroll bar.
    bool userScrolling() const;
    // While the user holds the scroll bar, rows that come, go or change do not move the list
    // under the pointer: the shift that would have held the visible row is summed here instead,
    // for the owner to apply (or drop) when the user lets go. Taking it clears it.
    qreal takeDeferredShift() { return std::exchange(_deferredShift, 0); }

    // Completes after the next layout pass (rows built, measured and placed).
    QCoro::Task<void> afterFrame();

Q_SIGNALS:
    void scrolled(qreal offset, MirtScrollCause cause);
    void userScrollingChanged(bool scrolling);

protected:
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Anchor {
        QString key;
        qreal top;  // viewport coordinates
    };
    struct Row {
        QString key;
        int height;
        bool measured;
    };

    void connectModel();
    void resetRows();
    void onRowsAboutToChange(int first, int last, bool removing);
    void onRowsInserted(int first, int last);
    void onRowsRemoved(int first, int last);
    void onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    void onLayoutAboutToChange();
    void onLayoutChanged();
    void modelLayout();

    int rowHeightFor(int row) const;
    void rebuildIndex() const;
    void ensureEnds() const;
    qreal rowTop(int row) const;  // viewport coordinates
    int rowAtDistance(qreal fromBottom) const;
    std::optional<Anchor> captureAnchor(int skipFirst = -1, int skipLast = -1) const;

    void setOffset(qreal offset, MirtScrollCause cause);
    void scheduleLayout();
    // Builds and measures the rows near the viewport, keeps anchor (or the topmost visible row)
    // still unless pinned to the bottom, places the rows and completes the frame waiters.
    void layoutRows(std::optional<Anchor> anchor, MirtScrollCause cause,
                    std::optional<qreal> since = std::nullopt);
    bool buildBand();
    void placeRows();
    void syncScrollBar();
    void park(const QString& key, QWidget* widget);
    void trimParked();
    QWidget* takeParked(const QString& key);
    void dropWidget(const QString& key);
    void stopAnimation();
    void animationTick();

    MirtClockHandle _clock;
    QPointer<QAbstractItemModel> _model;
    MirtTimelineRowFactory* _factory = nullptr;
    std::function<bool(const QString&)> _anchorFilter;
    QList<QMetaObject::Connection> _modelConnections;

    std::vector<Row> _rows;
    mutable std::vector<qint64> _ends;  // distance from the bottom to each row's top edge
    mutable bool _endsDirty = true;
    mutable QHash<QString, int> _indexOf;
    mutable bool _indexDirty = true;

    QHash<QString, QWidget*> _live;
    QHash<QString, QWidget*> _parked;
    std::list<QString> _parkedOrder;  // oldest first
    int _parkedLimit = 24;
    int _estimate = 56;
    int _bandFirst = 0;
    int _bandLast = -1;
    int _measuredWidth = -1;

    qreal _offset = 0;
    std::optional<Anchor> _pendingAnchor;
    bool _layoutScheduled = false;
    bool _inLayout = false;
    bool _overscanAfterPaint = false;
    bool _settingBar = false;
    bool _sliderDown = false;
    bool _modelChanging = false;  // the layout under way follows a change of the rows
    bool _bandDeferred = false;   // this pass left rows of the band off screen unbuilt
    bool _bandPending = false;    // ... and _bandTimer will build them
    QTimer* _bandTimer = nullptr;
    QList<QPointer<QWidget>> _doomed;  // parked rows over the limit, deleted by _bandTimer
    qreal _deferredShift = 0;
    std::vector<Completer<void>> _frameWaiters;

    MirtTimer _animation;
    qint64 _animStartMs = 0;
    qreal _animFrom = 0;
    qreal _animTo = 0;
    QString _animKey;  // ensure-visible follows its key while rows are measured
    qreal _animAlignment = 0;
};
