#pragma once

#include <QtWidgets/QWidget>

// A grid of square cells as wide as fits: as many columns as cells of at most maxCell fit, the
// cells sharing the width with spacing between them. Its height follows the width.
class MirtStickerGrid final : public QWidget {
    Q_OBJECT
public:
    MirtStickerGrid(int maxCell, int spacing, QWidget* parent = nullptr);

    void addCell(QWidget* cell);
    int columnsFor(int width) const;
    int cellSizeFor(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    int _maxCell;
    int _spacing;
    QList<QWidget*> _cells;
};
