#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

class QVariantAnimation;

// A small indeterminate progress ring. It turns only while shown, so a hidden one costs nothing;
// the colour defaults to the theme's primary.
class MirtSpinner final : public QWidget {
    Q_OBJECT
public:
    MirtSpinner(int size, qreal stroke, QWidget* parent = nullptr);

    void setColor(QColor color);
    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int _size;
    qreal _stroke;
    QColor _color;
    qreal _angle = 0;
    QVariantAnimation* _turn;
};
