/*
 * Lays items out in rows from left to right and starts a new row when the next item doesn't fit.
 * One routine does both the measuring for the height at a given width and the actual placing, so
 * the height reported to the parent matches the rows drawn. Items that report themselves empty,
 * such as hidden widgets, take up neither room nor spacing.
 */
#include "core/widgets/mirt_wrap_layout.h"

#include <QtWidgets/QWidget>

#include <algorithm>

MirtWrapLayout::MirtWrapLayout(QWidget* parent, int hSpacing, int vSpacing)
    : QLayout(parent), _hSpacing(hSpacing), _vSpacing(vSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items but not the widgets in them, so only the items are deleted here.
MirtWrapLayout::~MirtWrapLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void MirtWrapLayout::setAlignRight(bool right) {
    if (_right == right) return;
    _right = right;
    invalidate();
}

void MirtWrapLayout::addItem(QLayoutItem* item) { _items.append(item); }

QLayoutItem* MirtWrapLayout::itemAt(int index) const {
    return index >= 0 && index < _items.size() ? _items.at(index) : nullptr;
}

// Null past the end is what stops loops that take items until none is left, the destructor's among
// them.
QLayoutItem* MirtWrapLayout::takeAt(int index) {
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

int MirtWrapLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

// The widest and tallest single minimum is enough, since at the narrowest every item can have a
// row to itself.
QSize MirtWrapLayout::minimumSize() const {
    QSize size;
    for (const auto* item : _items) {
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize MirtWrapLayout::sizeHint() const {
    // One line as wide as everything needs.
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const auto* item : _items) {
        if (item->isEmpty()) continue;
        // Spacing is added before every shown item but the first.
        width += item->sizeHint().width() + (shown++ > 0 ? _hSpacing : 0);
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void MirtWrapLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

// Breaks the items into rows, places them if apply is set, and returns the height with margins.
// With a width of 100, a spacing of 8 and items 40, 40 and 30 wide, the first two fill 88; the
// third would need 126 and starts a second row. Rows 24 and 20 high with a vertical spacing of 6
// give 50.
int MirtWrapLayout::place(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    // Never below 1, so a rectangle narrower than the margins can't give items a zero or negative
    // limit.
    const int limit = std::max(1, area.width());
    struct Line {
        QList<QLayoutItem*> items;
        int width = 0;
        int height = 0;
    };
    QList<Line> lines;
    Line line;
    for (auto* item : _items) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        const int w = std::min(hint.width(), limit);
        const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : hint.height();
        const int needed = line.items.isEmpty() ? w : line.width + _hSpacing + w;
        // An item that opens a row is never pushed on, so no row is empty; one wider than the
        // limit has already been cut down to it.
        if (!line.items.isEmpty() && needed > limit) {
            lines.append(line);
            line = {};
        }
        line.width = line.items.isEmpty() ? w : line.width + _hSpacing + w;
        line.height = std::max(line.height, h);
        line.items.append(item);
    }
    // The loop stores a row only when the next one begins, so the last is still pending here.
    if (!line.items.isEmpty()) lines.append(line);

    int y = area.top();
    for (const auto& l : lines) {
        if (apply) {
            int x = _right ? area.left() + std::max(0, area.width() - l.width) : area.left();
            for (auto* item : l.items) {
                // Must repeat the width and height rules used for measuring above, or items would
                // no longer fit the rows worked out for them.
                const int w = std::min(item->sizeHint().width(), limit);
                const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
                // Items lower than their row are centred in it: 20 in a row of 24 starts 2 down.
                item->setGeometry(QRect(x, y + (l.height - h) / 2, w, h));
                x += w + _hSpacing;
            }
        }
        y += l.height + _vSpacing;
    }
    // The loop adds spacing after the last row too, so it is taken off again.
    const int height = lines.isEmpty() ? 0 : y - _vSpacing - area.top();
    const QMargins m = contentsMargins();
    return height + m.top() + m.bottom();
}
