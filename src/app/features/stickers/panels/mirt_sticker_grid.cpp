/*
 * Lays out square cells in rows that fill the width. Column count and cell size are derived from
 * the width alone, and place applies them on each resize and each added cell. It then fixes the
 * resulting height as the minimum, so a scroll area around the grid knows how far to scroll.
 */
#include "features/stickers/panels/mirt_sticker_grid.h"

#include <algorithm>

MirtStickerGrid::MirtStickerGrid(int maxCell, int spacing, QWidget* parent)
    : QWidget(parent), _maxCell(maxCell), _spacing(spacing) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void MirtStickerGrid::addCell(QWidget* cell) {
    cell->setParent(this);
    _cells << cell;
    place();
    updateGeometry();
}

// With cells of at most 100, a spacing of 8 and a width of 320 this gives 435 / 108 = 4 columns of
// (320 - 24) / 4 = 74. Three columns would need cells of 101, over the maximum.
int MirtStickerGrid::columnsFor(int width) const {
    // The fewest columns whose cells are no wider than the maximum.
    return std::max(1, (width + _spacing + _maxCell + _spacing - 1) / (_maxCell + _spacing));
}

int MirtStickerGrid::cellSizeFor(int width) const {
    const int columns = columnsFor(width);
    return std::max(1, (width - _spacing * (columns - 1)) / columns);
}

int MirtStickerGrid::heightForWidth(int width) const {
    if (_cells.isEmpty()) return 0;
    const int columns = columnsFor(width);
    // Rounds up, so a partly filled last row counts: 9 cells in 4 columns take 3 rows.
    const int rows = int((_cells.size() + columns - 1) / columns);
    return rows * cellSizeFor(width) + (rows - 1) * _spacing;
}

QSize MirtStickerGrid::sizeHint() const {
    // Before the first layout there is no width yet, so the hint assumes one of four full cells.
    const int w = width() > 0 ? width() : 4 * _maxCell;
    return {w, heightForWidth(w)};
}

void MirtStickerGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void MirtStickerGrid::place() {
    const int w = width();
    if (w <= 0) return;
    const int columns = columnsFor(w);
    const int cell = cellSizeFor(w);
    for (int i = 0; i < _cells.size(); ++i) {
        const int row = i / columns;
        const int col = i % columns;
        _cells[i]->setGeometry(col * (cell + _spacing), row * (cell + _spacing), cell, cell);
        // setParent hides a widget, so each cell has to be shown explicitly.
        _cells[i]->show();
    }
    const int h = heightForWidth(w);
    // Setting the minimum can cause a new layout and with it another resize; the comparison stops
    // that once the height has settled.
    if (minimumHeight() != h) setMinimumHeight(h);
}
