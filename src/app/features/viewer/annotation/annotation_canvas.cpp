/*
 * Shows the picture turned and fitted into the view, with the strokes on a child widget above it,
 * and turns mouse and touch input into strokes. An event filter on the picture widget routes input
 * to pointerDown, pointerMove and pointerUp, which divide positions by the canvas size so that the
 * controller receives fractions of the picture. _pointer holds the id of the one pointer that is
 * drawing, and moves or releases from another id are ignored. setImage sets the turned pixels and
 * the aspect ratio, and place() refits the canvas then and on each resize.
 */
#include "features/viewer/annotation/annotation_canvas.h"

#include "features/chat/logic/files/mirt_rotation.h"
#include "features/viewer/annotation/annotated_image.h"
#include "features/viewer/annotation/annotation_controller.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QTouchEvent>
#include <QtGui/QTransform>

using namespace Qt::StringLiterals;

namespace {
// The mouse has no touch id; it draws under this one.
constexpr int kMousePointer = -1;

// Paints the turned picture stretched over itself; a repaint boundary of its own.
class AnnotationImageLayer final : public QWidget {
public:
    explicit AnnotationImageLayer(const QImage& image, QWidget* parent)
        : QWidget(parent), _image(image) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        if (_image.isNull()) return;
        painter.drawImage(rect(), _image);
    }

private:
    // Refers to the view's _shown, so a picture assigned there is what the next paint draws, with
    // no setter here.
    const QImage& _image;
};
}  // namespace

AnnotationPainter::AnnotationPainter(AnnotationController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller) {
    // Mouse events go to the canvas underneath, where the event filter listens.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // No background is filled in, so the picture shows between the strokes.
    setAttribute(Qt::WA_NoSystemBackground);
    connect(&controller, &AnnotationController::repaint, this, qOverload<>(&QWidget::update));
}

void AnnotationPainter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintAnnotationStrokes(painter, QSizeF(size()), _controller.strokes());
}

AnnotationCanvasView::AnnotationCanvasView(AnnotationController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller) {
    _canvas = new AnnotationImageLayer(_shown, this);
    _canvas->setObjectName(u"annotationCanvas"_s);
    _canvas->setAttribute(Qt::WA_AcceptTouchEvents);
    _canvas->setCursor(Qt::CrossCursor);
    _canvas->installEventFilter(this);
    _canvas->hide();
    // A child of the canvas, so it moves and hides with it and shares its coordinates.
    _painter = new AnnotationPainter(controller, _canvas);
}

void AnnotationCanvasView::setImage(const QImage& image, int rotation) {
    const int turns = mirtQuarterTurns(rotation);
    // Turned once here, so repaints only have to scale.
    _shown = turns == 0 ? image : image.transformed(QTransform().rotate(90.0 * turns));
    // Taken from the output size so that canvas and sent image have the same proportions and a
    // stroke's fractions land on the same spot in both. A 4000x3000 picture with one quarter turn
    // is scaled to 3072x2304, then swapped to 2304x3072.
    _aspect = annotatedOutputSize(image.width(), image.height(), rotation);
    _canvas->setVisible(!image.isNull());
    place();
    _canvas->update();
}

void AnnotationCanvasView::setLocked(bool locked) {
    _locked = locked;
}

void AnnotationCanvasView::resizeEvent(QResizeEvent*) {
    place();
}

void AnnotationCanvasView::place() {
    if (_aspect.isEmpty()) return;
    const QRect room = rect().adjusted(16, 16, -16, -16);
    // A 432x832 view leaves 400x800 of room, where a 2304x3072 picture becomes 400x533. The 1 px
    // minimums keep the canvas from reaching zero size in a tiny window, as pointer positions are
    // divided by it.
    const QSize fitted = _aspect.scaled(room.size().expandedTo({1, 1}), Qt::KeepAspectRatio);
    QRect box(QPoint(0, 0), fitted.expandedTo({1, 1}));
    box.moveCenter(room.center());
    _canvas->setGeometry(box);
    _painter->setGeometry(_canvas->rect());
}

bool AnnotationCanvasView::pointerDown(int id, QPointF position) {
    if (_pointer || _locked || _shown.isNull()) return false;
    _pointer = id;
    const QSizeF size(_canvas->size());
    // A press at x = 100 on a canvas 400 wide becomes 0.25. Positions outside the canvas are
    // clamped by the controller.
    _controller.begin({position.x() / size.width(), position.y() / size.height()});
    return true;
}

void AnnotationCanvasView::pointerMove(int id, QPointF position) {
    if (_pointer != id) return;
    const QSizeF size(_canvas->size());
    _controller.extend({position.x() / size.width(), position.y() / size.height()});
}

void AnnotationCanvasView::pointerUp(int id, bool cancelled) {
    if (_pointer != id) return;
    // Released before the controller signals, so listeners already see isDrawing() as false.
    _pointer.reset();
    if (cancelled) {
        _controller.cancel();
    } else {
        _controller.end();
    }
}

// A second finger pressed during a stroke is refused by pointerDown, and its later moves and
// release do not match _pointer.
bool AnnotationCanvasView::touch(QTouchEvent* event) {
    for (const QEventPoint& point : event->points()) {
        const int id = point.id();
        switch (point.state()) {
        case QEventPoint::Pressed: pointerDown(id, point.position()); break;
        case QEventPoint::Updated: pointerMove(id, point.position()); break;
        case QEventPoint::Released: pointerUp(id, false); break;
        default: break;
        }
    }
    // A cancelled touch drops its stroke, but a stroke being drawn by the mouse is left alone.
    if (event->type() == QEvent::TouchCancel && _pointer && *_pointer != kMousePointer) {
        pointerUp(*_pointer, true);
    }
    // Qt delivers the rest of a touch sequence to the widget only when its begin event is
    // accepted.
    event->accept();
    return true;
}

bool AnnotationCanvasView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _canvas) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: return touch(static_cast<QTouchEvent*>(event));
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Only the primary button alone draws; a right or middle press is left to others.
        if (mouse->button() != Qt::LeftButton || mouse->buttons() != Qt::LeftButton) return false;
        pointerDown(kMousePointer, mouse->position());
        return true;
    }
    case QEvent::MouseMove:
        pointerMove(kMousePointer, static_cast<QMouseEvent*>(event)->position());
        // Moves are consumed only during a mouse stroke; an empty _pointer compares unequal.
        return _pointer == kMousePointer;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        pointerUp(kMousePointer, false);
        return true;
    }
    default: return QWidget::eventFilter(watched, event);
    }
}
