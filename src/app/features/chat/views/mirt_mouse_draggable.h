#pragma once

#include <QtCore/QObject>
#include <QtCore/QPoint>
#include <QtCore/QPointer>

#include <optional>

class QWidget;

// Starts a drag on a widget for a mouse only: touch, pen and mouse events made from touch are
// never tracked. The drag begins once the pointer has moved more than 8 px from the press, and
// it is anchored at the press position, not where the pointer is by then.
class MirtMouseDraggable : public QObject {
    Q_OBJECT
public:
    static constexpr qreal kSlop = 8.0;

    explicit MirtMouseDraggable(QWidget* source);

    QWidget* source() const { return _source; }
    bool isDragging() const { return _dragging; }

Q_SIGNALS:
    // pressPos is in the source's coordinates.
    void dragStarted(QPoint pressPos);
    void dragMoved(QPoint globalPos);
    void dragEnded(QPoint globalPos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> _source;
    std::optional<QPointF> _press;
    bool _dragging = false;
};
