#pragma once

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class AnnotationController;
class QTouchEvent;

// Paints the controller's strokes over its own area; repaints on the controller's repaint()
// alone, so drawing never repaints the picture beneath.
class AnnotationPainter final : public QWidget {
public:
    AnnotationPainter(AnnotationController& controller, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AnnotationController& _controller;
};

// The area under the header: the canvas ("annotationCanvas") at the output's aspect ratio,
// centred, showing the picture turned by quarter turns and stretched to fill it, the strokes
// above. One pointer draws at a time: a touch, or a mouse with the primary button alone.
class AnnotationCanvasView final : public QWidget {
public:
    AnnotationCanvasView(AnnotationController& controller, QWidget* parent);

    void setImage(const QImage& image, int rotation);
    // Drawing is refused (while sending).
    void setLocked(bool locked);
    QWidget* canvas() const { return _canvas; }
    bool isDrawing() const { return _pointer.has_value(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    bool pointerDown(int id, QPointF position);
    void pointerMove(int id, QPointF position);
    void pointerUp(int id, bool cancelled);
    bool touch(QTouchEvent* event);

    AnnotationController& _controller;
    QWidget* _canvas;
    AnnotationPainter* _painter;
    QImage _shown;
    QSize _aspect;
    bool _locked = false;
    std::optional<int> _pointer;
};
