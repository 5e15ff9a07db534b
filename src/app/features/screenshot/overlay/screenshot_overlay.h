#pragma once

#include "features/screenshot/pixel_rect.h"
#include "features/screenshot/screenshot_annotations.h"

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class MirtSpinner;

enum class ScreenshotTool { pen, arrow, rect, mosaic, text };
enum class ScreenshotOutputAction { send, copy };

using ScreenshotRender =
    std::function<QCoro::Task<QByteArray>(QImage, PixelRect, std::vector<ScreenshotAnnotation>)>;

struct ScreenshotOverlayParams {
    QImage image;     // the capture, shown scaled to the window
    QByteArray bytes;  // the raw BGRA capture the mosaic reads
    std::vector<PixelRect> monitors;  // in image pixels
    std::optional<QString> targetLabel;
    std::function<void()> onCancel;
    std::function<void(ScreenshotOutputAction, QByteArray png)> onOutput;
    // The overlay's Escape interceptor for the controller; none clears it.
    std::function<void(std::function<bool()>)> onEscapeInterceptor;
    ScreenshotRender render;
    // The undo key's wording: ⌘Z on macOS, Ctrl+Z elsewhere.
    bool macKeys = false;
    // After each paint of the canvas.
    std::function<void()> onPainted;
};

// The full-window surface of a session: the frozen capture, a drag to select, five tools in six
// colours drawn in image pixels, undo, text, and copy or send. It knows nothing of the session.
class ScreenshotOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit ScreenshotOverlay(ScreenshotOverlayParams params, QWidget* parent = nullptr);
    ~ScreenshotOverlay() override;

    static constexpr QRgb kSelectionBlue = 0xFF1E88E5;
    static const std::vector<QRgb>& colors();

    // Read by tests and the gallery.
    const std::optional<PixelRect>& selection() const { return _selection; }
    const std::vector<ScreenshotAnnotation>& annotations() const { return _annotations; }
    ScreenshotTool tool() const { return _tool; }
    QRgb color() const { return _color; }
    bool busy() const { return _busy; }
    bool textEntryOpen() const { return _textAt.has_value(); }
    double pixelsPerLogical() const;

    // The painting of the canvas at the widget's size, for tests and benchmarks.
    void paintCanvas(QPainter& painter) const;

    // Pointer input in window coordinates (the canvas forwards its mouse events here).
    void pointerDown(QPointF window, Qt::MouseButtons buttons);
    void pointerMove(QPointF window);
    void pointerUp();

    void setTool(ScreenshotTool tool);
    void setColor(QRgb color);
    void undo();
    void reselect();
    void output(ScreenshotOutputAction action);
    // Answers true when it closed an open text entry.
    bool interceptEscape();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Canvas;

    QPointF toImage(QPointF window) const;
    std::vector<QRectF> monitorsInWindow() const;
    bool contains(QPointF image) const;
    QPointF clampToSelection(QPointF image) const;
    static PixelRect pixelRectFrom(QPointF a, QPointF b);
    void commitText();
    void cancelText();
    void openText(QPointF image);
    ScreenshotTextStyle textStyleInPixels() const;
    QCoro::Task<void> runOutput(ScreenshotOutputAction action);
    void build();
    void buildToolbar();
    void sync();
    void layoutChildren();

    ScreenshotOverlayParams _p;
    Canvas* _canvas = nullptr;
    std::vector<QLabel*> _banners;
    QLabel* _message = nullptr;
    QLineEdit* _textField = nullptr;
    QFrame* _toolbar = nullptr;
    QWidget* _toolbarRow = nullptr;
    std::vector<QAbstractButton*> _toolButtons;
    std::vector<QAbstractButton*> _colorDots;
    QAbstractButton* _undoButton = nullptr;
    QPushButton* _sendButton = nullptr;
    MirtSpinner* _spinner = nullptr;

    std::optional<PixelRect> _selection;
    std::optional<QPointF> _dragStart;
    std::optional<QPointF> _dragCurrent;
    ScreenshotTool _tool = ScreenshotTool::pen;
    QRgb _color = 0xFFE53935;
    std::vector<ScreenshotAnnotation> _annotations;
    std::optional<ScreenshotAnnotation> _inProgress;
    std::optional<QPointF> _textAt;
    bool _busy = false;
    std::optional<QString> _messageText;
    // The capture at the canvas's device size, plain and dimmed, made once per size and capture,
    // so a repaint copies pixels instead of scaling the whole capture and blending the dimming.
    mutable QImage _shownPlain;
    mutable QImage _shownDimmed;
    mutable qint64 _shownKey = 0;
    void ensureShown(double devicePixelRatio) const;
};

// The overlay's render: renderScreenshotPng off the UI thread.
QCoro::Task<QByteArray> screenshotRenderOffThread(QImage image, PixelRect selection,
                                                  std::vector<ScreenshotAnnotation> annotations);
