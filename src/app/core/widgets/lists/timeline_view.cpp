/*
 * Shows a model as a column of real widgets stacked from the bottom up, building them only for a
 * band around the viewport. Positions are distances from the content's bottom: row 0 lies lowest,
 * and an offset of 0 shows the end of the list. Model signals, scrolling, animation and size
 * changes all lead to layoutRows, which picks a row to hold still, lets buildBand create and
 * measure widgets until heights settle, then places them and updates the scroll bar. Heights start
 * as hints or estimates, so each measurement may move the offset. Widgets leaving the band are
 * parked by key for reuse.
 */
#include "core/widgets/lists/timeline_view.h"

#include "core/widgets/mirt_scroll_bars.h"
#include "core/widgets/lists/list_roles.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QCoreApplication>
#include <QtCore/QEasingCurve>
#include <QtCore/QTimer>
#include <QtGui/QResizeEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <climits>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {
// Set on each row widget so that eventFilter can get from the widget back to its row.
constexpr char kKeyProperty[] = "mirtTimelineKey";
constexpr qint64 kAnimationMs = 250;
constexpr qint64 kFrameMs = 16;
constexpr qreal kPinned = 0.5;  // below this the list counts as held at the bottom

// The CSS ease-out curve: cubic Bézier (0, 0), (0.58, 1), (1, 1).
const QEasingCurve& easeOut() {
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve;
}
}  // namespace

MirtTimelineView::MirtTimelineView(MirtClock& clock, QWidget* parent)
    : QAbstractScrollArea(parent), _clock(clock.handle()) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    verticalScrollBar()->setSingleStep(20);
    mirtUseThinScrollBars(this);
    // A zero timer, not a queued call: it runs after timers already due, so a burst of new rows
    // does not hold them up for the part of the band nobody sees yet. Not a wait on the clock.
    _bandTimer = new QTimer(this);
    _bandTimer->setSingleShot(true);
    _bandTimer->setInterval(0);
    connect(_bandTimer, &QTimer::timeout, this, [this] {
        // The list is emptied before the loop. These widgets were set aside by trimParked during a
        // model change, so that their deletion does not lengthen that turn.
        for (const auto& w : std::exchange(_doomed, {})) {
            if (w) w->deleteLater();
        }
        // This layout runs with _modelChanging off, so buildBand may now create the rows it
        // deferred.
        if (_bandPending) layoutRows(std::nullopt, MirtScrollCause::anchor);
    });
    connect(verticalScrollBar(), &QScrollBar::sliderPressed, this, [this] {
        // While this is set, layoutRows does not let a model change move the list under the
        // pointer; it adds the shift to _deferredShift instead.
        _sliderDown = true;
        stopAnimation();
        Q_EMIT userScrollingChanged(true);
    });
    connect(verticalScrollBar(), &QScrollBar::sliderReleased, this, [this] {
        _sliderDown = false;
        Q_EMIT userScrollingChanged(false);
    });
}

MirtTimelineView::~MirtTimelineView() {
    _animation.cancel();
    // QObject would cut these connections only after this class's members are destroyed, so a
    // model signal in between would reach a half-destroyed view.
    for (const auto& c : std::as_const(_modelConnections)) disconnect(c);
    // Waiters resume after the view is gone, so that their liveness checks see it gone.
    if (!_frameWaiters.empty()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [waiters = std::move(_frameWaiters)]() mutable {
                for (auto& c : waiters) c.complete();
            },
            Qt::QueuedConnection);
    }
}

void MirtTimelineView::setModel(QAbstractItemModel* model) {
    for (const auto& c : std::as_const(_modelConnections)) disconnect(c);
    _modelConnections.clear();
    _model = model;
    connectModel();
    resetRows();
}

// Rows are loaded only when both a model and a factory are set, so the two setters may come in
// either order. Widgets made by the earlier factory are discarded by the reset.
void MirtTimelineView::setRowFactory(MirtTimelineRowFactory* factory) {
    _factory = factory;
    resetRows();
}

void MirtTimelineView::connectModel() {
    if (!_model) return;
    auto* m = _model.data();
    _modelConnections = {
        connect(m, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [this](const QModelIndex& parent, int first, int last) {
                    // Only top-level rows are shown, so changes below a valid parent are ignored
                    // here and in the handlers that follow.
                    if (!parent.isValid()) onRowsAboutToChange(first, last, false);
                }),
        connect(m, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex& parent, int first, int last) {
                    if (!parent.isValid()) onRowsInserted(first, last);
                }),
        connect(m, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex& parent, int first, int last) {
                    if (!parent.isValid()) onRowsAboutToChange(first, last, true);
                }),
        connect(m, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex& parent, int first, int last) {
                    if (!parent.isValid()) onRowsRemoved(first, last);
                }),
        connect(m, &QAbstractItemModel::dataChanged, this, &MirtTimelineView::onDataChanged),
        connect(m, &QAbstractItemModel::layoutAboutToBeChanged, this,
                &MirtTimelineView::onLayoutAboutToChange),
        connect(m, &QAbstractItemModel::layoutChanged, this, &MirtTimelineView::onLayoutChanged),
        connect(m, &QAbstractItemModel::rowsAboutToBeMoved, this,
                &MirtTimelineView::onLayoutAboutToChange),
        connect(m, &QAbstractItemModel::rowsMoved, this, &MirtTimelineView::onLayoutChanged),
        connect(m, &QAbstractItemModel::modelReset, this, &MirtTimelineView::resetRows),
    };
}

// ---- rows and geometry ----

int MirtTimelineView::rowHeightFor(int row) const {
    // A missing hint reads as 0 and falls back to the estimate, as does a negative one. Either
    // value holds only until the row's widget is measured.
    const int hint = _model->index(row, 0).data(MirtListRole::heightHint).toInt();
    return hint > 0 ? hint : _estimate;
}

void MirtTimelineView::resetRows() {
    stopAnimation();
    for (auto* w : std::as_const(_live)) w->deleteLater();
    for (auto* w : std::as_const(_parked)) w->deleteLater();
    _live.clear();
    _parked.clear();
    _parkedOrder.clear();
    _rows.clear();
    _pendingAnchor.reset();
    if (_model && _factory) {
        const int n = _model->rowCount();
        _rows.reserve(n);
        for (int r = 0; r < n; ++r) {
            _rows.push_back({_model->index(r, 0).data(MirtListRole::key).toString(),
                             rowHeightFor(r), false});
        }
    }
    _endsDirty = _indexDirty = true;
    // The list goes back to the bottom. The old offset is handed on because layoutRows could not
    // otherwise tell that the view moved, and would not emit scrolled.
    const qreal before = _offset;
    _offset = 0;
    layoutRows(std::nullopt, MirtScrollCause::program, before);
}

void MirtTimelineView::rebuildIndex() const {
    if (!_indexDirty) return;
    _indexOf.clear();
    _indexOf.reserve(static_cast<qsizetype>(_rows.size()));
    // If two rows carry the same key, the later one replaces the earlier in the index; lookups and
    // widgets go by key, so keys need to be unique.
    for (int i = 0; i < static_cast<int>(_rows.size()); ++i) _indexOf.insert(_rows[i].key, i);
    _indexDirty = false;
}

// _ends[i] is the distance from the content's bottom to the top edge of row i. Heights of 40, 60
// and 50 give 40, 100 and 150. Any change to a height or to the order of rows must set _endsDirty,
// or positions go stale.
void MirtTimelineView::ensureEnds() const {
    if (!_endsDirty) return;
    _ends.resize(_rows.size());
    qint64 sum = 0;
    for (size_t i = 0; i < _rows.size(); ++i) {
        sum += _rows[i].height;
        _ends[i] = sum;
    }
    _endsDirty = false;
}

qreal MirtTimelineView::contentHeight() const {
    ensureEnds();
    return _ends.empty() ? 0 : static_cast<qreal>(_ends.back());
}

qreal MirtTimelineView::maxOffset() const {
    return std::max<qreal>(0, contentHeight() - viewport()->height());
}

// Converts to viewport coordinates, which grow downwards. In a viewport 600 high at offset 0, a 40
// px row 0 has its top at 560; scrolled up by 100 it is at 660, below the view.
qreal MirtTimelineView::rowTop(int row) const {
    ensureEnds();
    return viewport()->height() + _offset - static_cast<qreal>(_ends[row]);
}

// Finds the first row whose top edge lies beyond the distance. With ends 40, 100 and 150, distance
// 40 gives row 1 and distance 150 gives 3, one past the last row, so callers must clamp the
// result.
int MirtTimelineView::rowAtDistance(qreal fromBottom) const {
    ensureEnds();
    const auto it = std::upper_bound(_ends.begin(), _ends.end(), fromBottom,
                                     [](qreal d, qint64 end) { return d < static_cast<qreal>(end); });
    return static_cast<int>(it - _ends.begin());
}

// Picks a visible row and notes its key and top, so that a layout can put it back in the same
// place after heights or rows change. The search goes from the top of the view downwards and
// leaves out the given range and rows the filter refuses. Without a measured live row the topmost
// visible candidate serves; with no candidate the result is empty.
std::optional<MirtTimelineView::Anchor> MirtTimelineView::captureAnchor(int skipFirst,
                                                                         int skipLast) const {
    if (_rows.empty()) return std::nullopt;
    ensureEnds();
    const qreal viewTop = _offset + viewport()->height();  // distance from the content bottom
    const int n = static_cast<int>(_rows.size());
    int top = std::min(rowAtDistance(viewTop), n - 1);
    // A row that starts exactly at the view's top edge is not visible. With ends 40, 100 and 150
    // and viewTop 100 the lookup gives row 2, and this steps back to row 1.
    if (top > 0 && static_cast<qreal>(_ends[top - 1]) >= viewTop) --top;
    const auto visible = [&](int i) {
        const qreal start = i == 0 ? 0 : static_cast<qreal>(_ends[i - 1]);
        return start < viewTop && static_cast<qreal>(_ends[i]) > _offset;
    };
    const auto skipped = [&](int i) {
        return (i >= skipFirst && i <= skipLast) || (_anchorFilter && !_anchorFilter(_rows[i].key));
    };
    // A row already measured on screen holds still best: a newly built one may still grow.
    std::optional<int> fallback;
    for (int i = top; i >= 0 && visible(i); --i) {
        if (skipped(i)) continue;
        if (!fallback) fallback = i;
        if (_rows[i].measured && _live.contains(_rows[i].key)) {
            return Anchor{_rows[i].key, rowTop(i)};
        }
    }
    if (!fallback) return std::nullopt;
    return Anchor{_rows[*fallback].key, rowTop(*fallback)};
}

// ---- model changes ----

void MirtTimelineView::onRowsAboutToChange(int first, int last, bool removing) {
    // Held at the bottom, the list takes no anchor, so new rows push the old ones up. An anchor
    // already pending is kept, since it describes the view before the first of several changes.
    if (_pendingAnchor || _offset < kPinned) return;
    // This must run before the model changes, while _rows still matches what is on screen. Rows
    // about to be removed cannot serve as the anchor.
    _pendingAnchor = removing ? captureAnchor(first, last) : captureAnchor();
}

void MirtTimelineView::onRowsInserted(int first, int last) {
    if (!_factory) return;
    std::vector<Row> added;
    added.reserve(last - first + 1);
    for (int r = first; r <= last; ++r) {
        added.push_back({_model->index(r, 0).data(MirtListRole::key).toString(), rowHeightFor(r),
                         false});
    }
    // _rows stays parallel to the model, one entry for each top-level row in the same order; the
    // other handlers index both with the same number.
    _rows.insert(_rows.begin() + first, added.begin(), added.end());
    _endsDirty = _indexDirty = true;
    modelLayout();
}

void MirtTimelineView::onRowsRemoved(int first, int last) {
    if (!_factory) return;
    for (int r = first; r <= last && r < static_cast<int>(_rows.size()); ++r) {
        // The key is read from _rows, so widgets must be dropped before the entries are erased.
        dropWidget(_rows[r].key);
    }
    _rows.erase(_rows.begin() + first,
                _rows.begin() + std::min<int>(last + 1, static_cast<int>(_rows.size())));
    _endsDirty = _indexDirty = true;
    modelLayout();
}

void MirtTimelineView::onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight) {
    if (!_factory || topLeft.parent().isValid()) return;
    // dataChanged has no signal ahead of it, but _rows still holds the old heights here, so the
    // anchor can still be taken from the old geometry.
    if (!_pendingAnchor && _offset >= kPinned) _pendingAnchor = captureAnchor();
    const int last = std::min<int>(bottomRight.row(), static_cast<int>(_rows.size()) - 1);
    for (int r = topLeft.row(); r <= last; ++r) {
        const auto index = _model->index(r, 0);
        const auto key = index.data(MirtListRole::key).toString();
        // A different key means a different row in this place: its old widget goes, and height and
        // measurement start afresh.
        if (key != _rows[r].key) {
            dropWidget(_rows[r].key);
            _rows[r] = {key, rowHeightFor(r), false};
            _endsDirty = _indexDirty = true;
            continue;
        }
        // Parked widgets are updated too, or they would come back into the band with old content.
        // A row with no widget needs nothing, as create reads the model when its turn comes.
        QWidget* w = _live.value(key, _parked.value(key));
        if (!w) continue;
        _factory->update(w, index);
        _rows[r].measured = false;
    }
    modelLayout();
}

void MirtTimelineView::modelLayout() {
    // The flag makes buildBand put off unseen new rows, trimParked put off deletions, and
    // layoutRows respect a held slider.
    _modelChanging = true;
    layoutRows(std::nullopt, MirtScrollCause::anchor);
    _modelChanging = false;
}

void MirtTimelineView::onLayoutAboutToChange() {
    if (!_pendingAnchor && _offset >= kPinned) _pendingAnchor = captureAnchor();
}

void MirtTimelineView::onLayoutChanged() {
    if (!_factory) return;
    // Heights already measured are carried over by key, so a reorder neither rebuilds nor
    // remeasures surviving rows.
    QHash<QString, Row> old;
    for (const auto& row : _rows) old.insert(row.key, row);
    _rows.clear();
    const int n = _model->rowCount();
    for (int r = 0; r < n; ++r) {
        const auto key = _model->index(r, 0).data(MirtListRole::key).toString();
        const auto it = old.constFind(key);
        _rows.push_back(it != old.cend() ? *it : Row{key, rowHeightFor(r), false});
        // Taking matched keys out leaves only vanished rows in old, whose widgets are dropped
        // below. A second row with the same key gets a fresh entry.
        if (it != old.cend()) old.erase(it);
    }
    for (auto it = old.cbegin(); it != old.cend(); ++it) dropWidget(it.key());
    _endsDirty = _indexDirty = true;
    modelLayout();
}

// ---- layout ----

void MirtTimelineView::scheduleLayout() {
    if (_layoutScheduled) return;
    _layoutScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A direct layout clears the flag, which turns a queued call that has become needless
            // into nothing.
            if (_layoutScheduled) layoutRows(std::nullopt, MirtScrollCause::anchor);
        },
        Qt::QueuedConnection);
}

void MirtTimelineView::layoutRows(std::optional<Anchor> anchor, MirtScrollCause cause,
                                  std::optional<qreal> since) {
    // Creating, resizing and showing widgets can lead back here; a nested pass would change _live
    // and the offset while the outer one is using them.
    if (_inLayout) return;
    _inLayout = true;
    _layoutScheduled = false;
    _bandDeferred = false;
    const qreal before = since.value_or(_offset);
    // An anchor passed in wins over a pending one. The pending one is used up or thrown away
    // either way, so it cannot act on a later, unrelated layout.
    if (!anchor) anchor = std::exchange(_pendingAnchor, std::nullopt);
    _pendingAnchor.reset();
    const bool pinned = !anchor && _offset < kPinned;
    // Away from the bottom, whatever is in view at the current offset is held. After setOffset
    // that is already the new position.
    if (!anchor && !pinned) anchor = captureAnchor();
    rebuildIndex();
    // A list filled from nothing shows its first frame with the rows in view only; the rows
    // beyond it follow once that frame is painted.
    if (_live.isEmpty() && !_rows.empty()) _overscanAfterPaint = true;
    // Building rows measures them, which moves the rows above; a few rounds settle it.
    for (int round = 0; round < 6; ++round) {
        ensureEnds();
        qreal target = pinned ? 0 : _offset;
        if (anchor) {
            const auto it = _indexOf.constFind(anchor->key);
            if (it != _indexOf.cend()) {
                // Solves rowTop for the offset. In a viewport 600 high, an anchor at top 100 whose
                // end is 1000 gives 500; if rows below it grow by 40, its end is 1040 and the
                // offset becomes 540. If the anchor's key is gone, the current offset stays.
                target = anchor->top - viewport()->height() + static_cast<qreal>(_ends[*it]);
            }
        }
        _offset = std::clamp<qreal>(target, 0, maxOffset());
        if (!buildBand()) break;
    }
    // Held by the user: the list stays where the pointer put it; the owner settles up later.
    if (_sliderDown && _modelChanging && anchor && std::abs(_offset - before) >= 0.5) {
        // For example, an anchor that would move the offset from 300 to 340 adds 40 to
        // _deferredShift and leaves the offset at 300. The band is then built again for the
        // restored offset.
        _deferredShift += _offset - before;
        _offset = std::clamp<qreal>(before, 0, maxOffset());
        buildBand();
    }
    placeRows();
    syncScrollBar();
    // Cleared before the signal, so that a slot of scrolled can scroll or lay out the list again.
    _inLayout = false;
    if (_offset != before) Q_EMIT scrolled(_offset, cause);
    // The rest of the band once due timers had their turn; whoever waits for a frame waits for it.
    _bandPending = _bandDeferred;
    if (_bandPending || !_doomed.isEmpty()) _bandTimer->start();
    if (_bandPending) return;
    // The list is moved out before anything resumes, so a waiter added meanwhile waits for a later
    // layout and does not disturb this loop.
    auto waiters = std::move(_frameWaiters);
    _frameWaiters.clear();
    for (auto& c : waiters) c.complete();
}

// Brings _live in line with the band around the current offset and measures what needs it. Returns
// true when a height changed, which tells layoutRows to work out the offset again and repeat.
bool MirtTimelineView::buildBand() {
    const int n = static_cast<int>(_rows.size());
    const int width = viewport()->width();
    const qreal height = viewport()->height();
    // Half a viewport on each side, but at least 200 px: 300 for a height of 600, 200 for a height
    // of 300.
    const qreal overscan = _overscanAfterPaint ? 0 : std::max<qreal>(200, height / 2);
    if (width != _measuredWidth) {
        // A new width can rewrap any row. Old heights stay as estimates until the row is next in
        // the band.
        for (auto& row : _rows) row.measured = false;
        _measuredWidth = width;
    }
    int first = 0;
    // An empty range: with no rows, no factory or no height nothing is built, and every live
    // widget is parked below.
    int last = -1;
    if (n > 0 && _factory && height > 0) {
        first = std::min(rowAtDistance(std::max<qreal>(0, _offset - overscan)), n - 1);
        last = std::min(rowAtDistance(_offset + height + overscan), n - 1);
    }
    _bandFirst = first;
    _bandLast = last;
    // After a change of the rows only the rows on screen get new widgets at once: a burst of
    // new messages would otherwise build the whole band, half a screen of it unseen, in one turn.
    int buildFirst = first;
    int buildLast = last;
    if (_modelChanging && last >= first) {
        buildFirst = std::min(rowAtDistance(_offset), n - 1);
        buildLast = std::min(rowAtDistance(_offset + height), n - 1);
    }

    // Rows that left the band are parked first, so the band can take them back by key; the
    // farthest go first, so the parking's limit keeps the nearest.
    std::vector<std::pair<int, QString>> leaving;
    for (auto it = _live.cbegin(); it != _live.cend(); ++it) {
        const int idx = _indexOf.value(it.key(), -1);
        if (idx < first || idx > last) {
            // The distance in rows from the band's nearer edge. For a band of 10 to 20, row 25 is
            // 5 away and row 7 is 3 away, so 25 is parked first and trimmed first. Keys no longer
            // in the index count as farthest.
            leaving.emplace_back(idx < 0 ? INT_MAX : std::max(first - idx, idx - last), it.key());
        }
    }
    std::sort(leaving.begin(), leaving.end(), std::greater<>());
    for (const auto& [distance, key] : leaving) park(key, _live.take(key));

    bool changed = false;
    for (int i = first; i <= last; ++i) {
        Row& row = _rows[i];
        QWidget* w = _live.value(row.key);
        if (!w) {
            w = takeParked(row.key);
            if (!w && (i < buildFirst || i > buildLast)) {
                // The row keeps its present height as a placeholder, and the flag makes layoutRows
                // start the timer that completes the band.
                _bandDeferred = true;
                continue;
            }
            if (!w) {
                w = _factory->create(_model->index(i, 0), viewport());
                w->setProperty(kKeyProperty, row.key);
                w->installEventFilter(this);
                // The height so far may be only a hint, so a new widget must be measured even if
                // its row was measured before.
                row.measured = false;
            }
            _live.insert(row.key, w);
        }
        if (!row.measured) {
            const int hint =
                w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
            const int h = std::max(0, std::clamp(hint, w->minimumHeight(), w->maximumHeight()));
            row.measured = true;
            if (h != row.height) {
                row.height = h;
                // Only a real change of height makes the sums stale and calls for another round;
                // an equal measurement lets the loop end.
                _endsDirty = true;
                changed = true;
            }
        }
    }
    // Only now: the band may have taken back rows that this pass parked.
    trimParked();
    return changed;
}

void MirtTimelineView::placeRows() {
    const int width = viewport()->width();
    for (auto it = _live.cbegin(); it != _live.cend(); ++it) {
        const int idx = _indexOf.value(it.key(), -1);
        if (idx < 0) continue;
        const QRect target(0, qRound(rowTop(idx)), width, _rows[idx].height);
        QWidget* w = it.value();
        if (w->geometry() != target) w->setGeometry(target);
        if (w->isHidden()) w->show();
    }
    // Showing rows asks the viewport for a layout; the rows were measured just now.
    QCoreApplication::removePostedEvents(viewport(), QEvent::LayoutRequest);
}

void MirtTimelineView::syncScrollBar() {
    auto* bar = verticalScrollBar();
    const qreal max = maxOffset();
    // Changing the bar calls scrollContentsBy, which would take it for scrolling by the user and
    // stop a running animation.
    _settingBar = true;
    bar->setRange(0, static_cast<int>(std::ceil(max)));
    bar->setPageStep(viewport()->height());
    // The bar runs the other way from the offset: with a maximum of 1000, offset 200 is value 800,
    // and the bottom of the list is value 1000.
    bar->setValue(qRound(max - _offset));
    _settingBar = false;
}

void MirtTimelineView::park(const QString& key, QWidget* widget) {
    widget->hide();
    _parked.insert(key, widget);
    _parkedOrder.push_back(key);
}

void MirtTimelineView::trimParked() {
    while (static_cast<int>(_parked.size()) > _parkedLimit) {
        // The front was parked longest ago, and within one pass it was the farthest from the band.
        const QString oldest = _parkedOrder.front();
        _parkedOrder.pop_front();
        QWidget* w = _parked.take(oldest);
        if (!w) continue;
        // A burst of new rows parks a band's worth: they go with the rest of the band.
        if (_modelChanging) {
            _doomed.append(w);
        } else {
            w->deleteLater();
        }
    }
}

QWidget* MirtTimelineView::takeParked(const QString& key) {
    QWidget* w = _parked.take(key);
    // _parked and _parkedOrder must lose a key together, or trimming would later work from a stale
    // order and drop a recently parked widget too early.
    if (w) _parkedOrder.remove(key);
    return w;
}

void MirtTimelineView::dropWidget(const QString& key) {
    QWidget* w = _live.take(key);
    if (!w) w = takeParked(key);
    if (!w) return;
    w->hide();
    // Later: the row may be the sender of the event that removed it.
    w->deleteLater();
}

// ---- scrolling ----

void MirtTimelineView::setOffset(qreal offset, MirtScrollCause cause) {
    const qreal before = _offset;
    _offset = std::clamp<qreal>(offset, 0, maxOffset());
    // An explicit move replaces any position being held; a leftover anchor would pull the list
    // back.
    _pendingAnchor.reset();
    layoutRows(std::nullopt, cause, before);
}

void MirtTimelineView::jumpTo(qreal offset) {
    stopAnimation();
    setOffset(offset, MirtScrollCause::program);
}

void MirtTimelineView::animateTo(qreal offset) {
    stopAnimation();
    _animFrom = _offset;
    _animTo = offset;
    auto* clock = _clock.get();
    // Without a clock there are no ticks, so the list goes straight to the target.
    if (!clock) return jumpTo(offset);
    _animStartMs = clock->nowMs();
    _animation = clock->periodic(kFrameMs, [this] { animationTick(); });
}

void MirtTimelineView::animationTick() {
    // A clock gone mid-animation ends it where it was heading.
    const auto* clock = _clock.get();
    // Progress comes from elapsed time, not from counting ticks: 125 ms in, it is 0.5, however
    // many ticks arrived. A late tick therefore skips ahead and the animation does not run longer.
    const qreal t = clock ? std::clamp<qreal>(
        static_cast<qreal>(clock->nowMs() - _animStartMs) / kAnimationMs, 0, 1) : 1;
    if (!_animKey.isEmpty()) {
        // Rows measured on the way change where the key sits; follow it.
        if (const auto to = revealOffset(_animKey, _animAlignment)) _animTo = *to;
    }
    if (t >= 1 && !_animKey.isEmpty()) {
        // The last step places the row by its measured height.
        const QString key = _animKey;
        const qreal alignment = _animAlignment;
        stopAnimation();
        ensureVisible(key, alignment);
        return;
    }
    const qreal value = _animFrom + (_animTo - _animFrom) * easeOut().valueForProgress(t);
    // Stopped before the last move, since setOffset emits scrolled and a slot may start a new
    // animation that must not be cancelled here.
    if (t >= 1) stopAnimation();
    setOffset(value, MirtScrollCause::program);
}

void MirtTimelineView::stopAnimation() {
    _animation.cancel();
    _animKey.clear();
}

bool MirtTimelineView::ensureVisible(const QString& key, qreal alignment, bool animate) {
    rebuildIndex();
    if (!_indexOf.contains(key)) return false;
    stopAnimation();
    if (animate) {
        animateTo(*revealOffset(key, alignment));
        // Set after animateTo, which clears the key through stopAnimation. From then on each tick
        // aims at the row and not at a fixed offset.
        _animKey = key;
        _animAlignment = alignment;
        return true;
    }
    // Twice: the first pass builds the row, the second places it by its measured height.
    for (int round = 0; round < 2; ++round) {
        const int idx = _indexOf.value(key);
        // Alignment 0 puts the row's top at the view's top, 1 its bottom at the view's bottom. At
        // 0.5, a 100 px row in a viewport of 600 gets top 250.
        const qreal top = alignment * (viewport()->height() - _rows[idx].height);
        _pendingAnchor.reset();
        layoutRows(Anchor{key, top}, MirtScrollCause::program);
    }
    return true;
}

std::optional<qreal> MirtTimelineView::revealOffset(const QString& key, qreal alignment) const {
    rebuildIndex();
    const auto it = _indexOf.constFind(key);
    if (it == _indexOf.cend()) return std::nullopt;
    ensureEnds();
    const qreal h = viewport()->height();
    const qreal top = alignment * (h - _rows[*it].height);
    // The offset that ensureVisible would reach with the heights known now. With top 250, a
    // viewport of 600 and an end of 1000 it is 650; the clamp keeps rows near either end from
    // scrolling past the content.
    return std::clamp<qreal>(top - h + static_cast<qreal>(_ends[*it]), 0, maxOffset());
}

std::optional<qreal> MirtTimelineView::visibleTop(const QString& key) const {
    rebuildIndex();
    const auto it = _indexOf.constFind(key);
    if (it == _indexOf.cend()) return std::nullopt;
    const qreal top = rowTop(*it);
    // A partly visible row counts, so the result is negative when the row is cut off at the top.
    if (top + _rows[*it].height <= 0 || top >= viewport()->height()) return std::nullopt;
    return top;
}

QString MirtTimelineView::firstVisibleKey() const {
    if (_rows.empty()) return {};
    const qreal viewTop = _offset + viewport()->height();
    int top = std::min(rowAtDistance(viewTop), static_cast<int>(_rows.size()) - 1);
    if (top > 0 && static_cast<qreal>(_ends[top - 1]) >= viewTop) --top;
    return _rows[top].key;
}

QRect MirtTimelineView::rectOfKey(const QString& key) const {
    // Live rows include those built beyond the edges, so the rectangle can lie outside the
    // viewport; parked and unbuilt rows give an empty one.
    const QWidget* w = _live.value(key);
    return w ? w->geometry() : QRect();
}

QString MirtTimelineView::keyAt(QPoint viewportPos) const {
    for (auto it = _live.cbegin(); it != _live.cend(); ++it) {
        if (it.value()->geometry().contains(viewportPos)) return it.key();
    }
    return {};
}

QWidget* MirtTimelineView::rowWidget(const QString& key) const { return _live.value(key); }

bool MirtTimelineView::userScrolling() const { return _sliderDown; }

QCoro::Task<void> MirtTimelineView::afterFrame() {
    Completer<void> done;
    _frameWaiters.push_back(done);
    // The waiter is completed by a layout that leaves no part of the band deferred, or after the
    // view's destruction, so callers must check that the view still exists.
    scheduleLayout();
    co_await done;
}

// ---- events ----

void MirtTimelineView::scrollContentsBy(int, int) {
    if (_settingBar || _inLayout) return;
    stopAnimation();
    // Turns the bar's value back into a distance from the bottom, the reverse of syncScrollBar.
    setOffset(maxOffset() - verticalScrollBar()->value(), MirtScrollCause::user);
}

void MirtTimelineView::wheelEvent(QWheelEvent* event) {
    // Stopped here as well as in scrollContentsBy, because a wheel turn that cannot move the bar
    // never gets there.
    stopAnimation();
    QAbstractScrollArea::wheelEvent(event);
}

void MirtTimelineView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The viewport already has its new size while the offset counts from the bottom, so the rows
    // at the lower edge stay there. buildBand notices a changed width and measures again.
    layoutRows(std::nullopt, MirtScrollCause::anchor);
}

bool MirtTimelineView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Paint && _overscanAfterPaint) {
        _overscanAfterPaint = false;
        // Queued, so that no widgets are built inside the paint event; the next layout then uses
        // the full overscan.
        scheduleLayout();
    }
    if (event->type() == QEvent::LayoutRequest) {
        // A row without a layout of its own changed its size hint.
        for (auto it = _live.cbegin(); it != _live.cend(); ++it) {
            const int idx = _indexOf.value(it.key(), -1);
            // The viewport's event does not say which row asked, so all live rows are measured
            // again.
            if (idx >= 0) _rows[idx].measured = false;
        }
        scheduleLayout();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool MirtTimelineView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        const auto key = watched->property(kKeyProperty).toString();
        // A change of rows may have left the index stale, and a wrong number would mark another
        // row.
        rebuildIndex();
        const int idx = _indexOf.value(key, -1);
        if (idx >= 0 && _live.contains(key)) {
            _rows[idx].measured = false;
            scheduleLayout();
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}
