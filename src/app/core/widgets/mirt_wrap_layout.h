#pragma once

#include <QtWidgets/QLayout>

#include <QtCore/QList>

// Items in a row that wraps onto more lines, each line centred vertically and lined up at the
// left or the right edge; the spacing is the layout's own (0 when the items carry margins).
class MirtWrapLayout final : public QLayout {
public:
    explicit MirtWrapLayout(QWidget* parent = nullptr, int hSpacing = 0, int vSpacing = 0);
    ~MirtWrapLayout() override;

    void setAlignRight(bool right);
    bool alignsRight() const { return _right; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int place(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> _items;
    int _hSpacing;
    int _vSpacing;
    bool _right = false;
};
