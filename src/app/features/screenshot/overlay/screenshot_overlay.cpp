/*
 * Lets the user pick an area of a captured screen, draw on it, and send or copy the result as a
 * picture. The canvas passes pointer events to the overlay, which first turns a drag into a
 * selection and after that turns drags into annotations. Handlers change the state and then call
 * sync(), which updates the child widgets, places them and repaints. Selection, annotations and
 * text position are in image pixels, while widgets are in logical window units, so values are
 * converted between the two. Output renders in a coroutine that may outlive the overlay.
 */
#include "features/screenshot/overlay/screenshot_overlay.h"

#include "core/config/theme/app_theme.h"
#include "core/utils/error_reporter.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_spinner.h"
#include "features/screenshot/screenshot_geometry.h"
#include "features/screenshot/screenshot_mosaic.h"
#include "foundation/async/run_blocking.h"
#include "foundation/async/spawn.h"
#include "foundation/console/console.h"

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRegion>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// These sizes are in logical window units, not image pixels.
constexpr int kOverlayBannerBand = 40;
constexpr int kOverlayBannerTop = 24;
constexpr int kOverlaySendMax = 170;
constexpr int kOverlayTextMin = 80;
constexpr int kOverlayTextMax = 600;

// Supplies the ending of the tool buttons' object names, so a changed string changes the name a
// button is found by.
QString overlayToolName(ScreenshotTool tool) {
    switch (tool) {
    case ScreenshotTool::pen: return u"pen"_s;
    case ScreenshotTool::arrow: return u"arrow"_s;
    case ScreenshotTool::rect: return u"rect"_s;
    case ScreenshotTool::mosaic: return u"mosaic"_s;
    case ScreenshotTool::text: return u"text"_s;
    }
    return {};
}

QString overlayBannerSheet() {
    return u"QLabel { background: rgba(0, 0, 0, 222); color: white; border-radius: 8px;"
           " padding: 8px 16px; font-size: 14px; }"_s;
}

// A colour choice: a filled circle, ringed in the theme's primary colour while chosen.
class OverlayColorDot final : public QAbstractButton {
public:
    OverlayColorDot(QRgb color, QWidget* parent) : QAbstractButton(parent), _color(color) {
        setFixedSize(26, 26);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(u"標註顏色"_s);
        // Masking drops the alpha and padding keeps six digits: 0xFFFDD835 gives "fdd835", and
        // black gives "000000" rather than "0".
        setObjectName(u"screenshotColor_"_s + QString::number(color & 0xFFFFFF, 16).rightJustified(6, u'0'));
    }
    QRgb color() const { return _color; }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = AppTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        if (underMouse()) {
            p.setPen(Qt::NoPen);
            QColor hover = theme.colors.onSurface;
            hover.setAlphaF(0.08f);
            p.setBrush(hover);
            p.drawEllipse(rect());
        }
        const bool chosen = isChecked();
        const qreal border = chosen ? 3 : 1;
        QColor ring = chosen ? theme.colors.primary : theme.colors.outlineVariant;
        // A theme may lack the colour; an invalid one falls back to onSurface so the ring still
        // shows.
        if (!ring.isValid()) ring = theme.colors.onSurface;
        // A pen is centred on its path, so the circle shrinks by half the border to keep the outer
        // edge in place. With a border of 3 the box becomes 15 wide starting at 5.5, and the ring
        // still spans 4 to 22.
        const QRectF dot = QRectF(4, 4, 18, 18).adjusted(border / 2, border / 2, -border / 2, -border / 2);
        p.setPen(QPen(ring, border));
        p.setBrush(QColor::fromRgba(_color));
        p.drawEllipse(dot);
    }

private:
    QRgb _color;
};

// The raised card the toolbar sits on.
class OverlayToolbarCard final : public QFrame {
public:
    explicit OverlayToolbarCard(QWidget* parent) : QFrame(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = AppTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(theme.colors.outlineVariant, 1));
        p.setBrush(theme.colors.surfaceContainerHigh.isValid() ? theme.colors.surfaceContainerHigh
                                                               : theme.colors.surface);
        // The half-unit inset puts the one-wide outline fully inside the widget instead of half
        // over its edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

QToolButton* overlayIconButton(const QString& key, const QString& icon, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(key);
    button->setIcon(MirtIcons::icon(icon));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(34, 34);
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// The painted surface: the capture, the dimming, the drawings; takes the pointer.
class ScreenshotOverlay::Canvas final : public QWidget {
public:
    explicit Canvas(ScreenshotOverlay* overlay) : QWidget(overlay), _overlay(overlay) {
        setObjectName(u"screenshotCanvas"_s);
        setCursor(Qt::CrossCursor);
        // Qt no longer clears the background before painting, so paintCanvas has to fill the whole
        // canvas in each of its branches.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Moves arrive only while a button is held, so plain hovering costs nothing.
        setMouseTracking(false);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        {
            // The inner block ends the painter before onPainted runs, so the callback never meets
            // a canvas still being painted.
            QPainter p(this);
            _overlay->paintCanvas(p);
        }
        if (_overlay->_p.onPainted) _overlay->_p.onPainted();
    }
    void mousePressEvent(QMouseEvent* e) override { _overlay->pointerDown(e->position(), e->buttons()); }
    void mouseMoveEvent(QMouseEvent* e) override { _overlay->pointerMove(e->position()); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Letting go of another button during a left drag must not finish the drag.
        if (e->button() == Qt::LeftButton) _overlay->pointerUp();
    }

private:
    ScreenshotOverlay* _overlay;
};

const std::vector<QRgb>& ScreenshotOverlay::colors() {
    // The toolbar shows the dots in this order. Values carry full alpha, and sync() finds the
    // chosen dot by comparing the whole value with _color.
    static const std::vector<QRgb> all{0xFFE53935, 0xFFFDD835, 0xFF43A047, 0xFF1E88E5, 0xFFFFFFFF, 0xFF000000};
    return all;
}

ScreenshotOverlay::ScreenshotOverlay(ScreenshotOverlayParams params, QWidget* parent)
    : QWidget(parent), _p(std::move(params)) {
    setObjectName(u"screenshotOverlay"_s);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    // The widgets must exist before sync(), which uses them without null checks.
    build();
    if (_p.onEscapeInterceptor) {
        // The interceptor is held outside the overlay, so it keeps a guarded pointer and answers
        // false once the overlay is gone.
        QPointer<ScreenshotOverlay> self(this);
        _p.onEscapeInterceptor([self] { return self && self->interceptEscape(); });
    }
    sync();
}

ScreenshotOverlay::~ScreenshotOverlay() {
    // Withdraws the interceptor handed out in the constructor.
    if (_p.onEscapeInterceptor) _p.onEscapeInterceptor(nullptr);
}

void ScreenshotOverlay::build() {
    // Created first so that it lies beneath its siblings; the controls made after it stack above
    // and get their own clicks.
    _canvas = new Canvas(this);
    // One hint per monitor, and still one when no monitors are given; layoutChildren() then
    // centres it in the whole window.
    const int bannerCount = std::max<int>(1, static_cast<int>(_p.monitors.size()));
    for (int i = 0; i < bannerCount; ++i) {
        auto* banner = new QLabel(u"拖曳框選截圖範圍，按 Esc 取消"_s, this);
        banner->setObjectName(u"screenshotHint"_s);
        banner->setStyleSheet(overlayBannerSheet());
        // Drags that begin on a hint pass through to the canvas, so the label doesn't block part
        // of the screen.
        banner->setAttribute(Qt::WA_TransparentForMouseEvents);
        _banners.push_back(banner);
    }
    _message = new QLabel(this);
    _message->setObjectName(u"screenshotMessage"_s);
    _message->setStyleSheet(overlayBannerSheet());
    _message->setAttribute(Qt::WA_TransparentForMouseEvents);

    _textField = new QLineEdit(this);
    _textField->setObjectName(u"screenshotTextField"_s);
    _textField->setFrame(false);
    _textField->setTextMargins(0, 0, 0, 0);
    _textField->setContentsMargins(0, 0, 0, 0);
    // Keys go to the field while it has focus, so Escape has to be caught in eventFilter().
    _textField->installEventFilter(this);
    connect(_textField, &QLineEdit::returnPressed, this, [this] { commitText(); });
    // Typing changes the width the field needs, and layoutChildren() measures the text to set it.
    connect(_textField, &QLineEdit::textChanged, this, [this] { layoutChildren(); });

    buildToolbar();

    _spinner = new MirtSpinner(40, 4, this);
    _spinner->setObjectName(u"screenshotBusy"_s);
    _spinner->setColor(Qt::white);
}

void ScreenshotOverlay::buildToolbar() {
    _toolbar = new OverlayToolbarCard(this);
    _toolbar->setObjectName(u"screenshotToolbar"_s);
    auto* outer = new QHBoxLayout(_toolbar);
    outer->setContentsMargins(0, 0, 0, 0);
    // The buttons sit in a scroll area so that they can all be reached when the toolbar gets less
    // width than its row needs.
    auto* scroll = new QScrollArea(_toolbar);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(u"QScrollArea { background: transparent; }"_s);
    auto* row = new QWidget;
    row->setAutoFillBackground(false);
    const auto& theme = AppTheme::of(this);
    row->setStyleSheet(u"QToolButton { border: none; border-radius: 8px; }"
                       " QToolButton:hover { background: rgba(127, 127, 127, 40); }"
                       " QToolButton:checked { background: %1; }"_s.arg(theme.colors.primaryContainer.name()));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 0, 6, 0);
    layout->setSpacing(2);

    struct ToolSpec {
        ScreenshotTool tool;
        QString icon;
        QString tip;
    };
    // The order has to match the numeric values of ScreenshotTool: sync() checks the button whose
    // index equals the current tool's value. A tool inserted in one place only would highlight the
    // wrong button.
    const std::vector<ToolSpec> tools{{ScreenshotTool::pen, u"edit"_s, u"畫筆"_s},
                                      {ScreenshotTool::arrow, u"north_east"_s, u"箭頭"_s},
                                      {ScreenshotTool::rect, u"crop_square"_s, u"矩形"_s},
                                      {ScreenshotTool::mosaic, u"grid_on"_s, u"馬賽克"_s},
                                      {ScreenshotTool::text, u"title"_s, u"文字"_s}};
    for (const auto& spec : tools) {
        auto* button = overlayIconButton(u"screenshotTool_"_s + overlayToolName(spec.tool), spec.icon, spec.tip, row);
        button->setCheckable(true);
        // A click toggles a checkable button by itself. setTool() ends in sync(), which checks the
        // active one again, so clicking the current tool doesn't leave it unchecked.
        connect(button, &QToolButton::clicked, this, [this, tool = spec.tool] { setTool(tool); });
        layout->addWidget(button);
        _toolButtons.push_back(button);
    }
    layout->addSpacing(4);
    for (QRgb color : colors()) {
        auto* dot = new OverlayColorDot(color, row);
        connect(dot, &QAbstractButton::clicked, this, [this, color] { setColor(color); });
        layout->addWidget(dot);
        _colorDots.push_back(dot);
    }
    layout->addSpacing(4);
    _undoButton = overlayIconButton(u"screenshotUndo"_s, u"undo"_s,
                                    _p.macKeys ? u"復原（⌘Z）"_s : u"復原（Ctrl+Z）"_s, row);
    connect(_undoButton, &QAbstractButton::clicked, this, [this] { undo(); });
    layout->addWidget(_undoButton);
    auto* reselectButton = overlayIconButton(u"screenshotReselect"_s, u"crop_free"_s, u"重新框選"_s, row);
    connect(reselectButton, &QAbstractButton::clicked, this, [this] { reselect(); });
    layout->addWidget(reselectButton);
    auto* cancelButton = overlayIconButton(u"screenshotCancel"_s, u"close"_s, u"取消（Esc）"_s, row);
    connect(cancelButton, &QAbstractButton::clicked, this, [this] {
        if (_p.onCancel) _p.onCancel();
    });
    layout->addWidget(cancelButton);
    auto* copyButton = overlayIconButton(u"screenshotCopy"_s, u"content_copy"_s, u"複製到剪貼簿"_s, row);
    connect(copyButton, &QAbstractButton::clicked, this, [this] { output(ScreenshotOutputAction::copy); });
    layout->addWidget(copyButton);
    layout->addSpacing(4);

    _sendButton = new QPushButton(row);
    _sendButton->setObjectName(u"screenshotSend"_s);
    mirtStyleButton(_sendButton, MirtButtonStyle::filled);
    _sendButton->setCursor(Qt::PointingHandCursor);
    // Without a target the label speaks of copying, yet the click below still passes the send
    // action on.
    const QString full = _p.targetLabel ? u"傳送到「"_s + *_p.targetLabel + u"」"_s : u"複製（無可傳送的聊天室）"_s;
    _sendButton->setToolTip(full);
    _sendButton->setAccessibleName(full);
    // The padding is what the full text's hint has beyond the text; the rest of 170 is the text's.
    const QFontMetrics metrics(_sendButton->font());
    _sendButton->setText(full);
    // Example: a hint of 200 for a text of 168 leaves 32 for the padding, so the text may take 170
    // - 32 = 138 before it is elided. The floor of 20 keeps the limit positive under a style with
    // wide padding. The tooltip holds the full text.
    const int chrome = _sendButton->sizeHint().width() - metrics.horizontalAdvance(full);
    _sendButton->setText(metrics.elidedText(full, Qt::ElideRight, std::max(20, kOverlaySendMax - chrome)));
    _sendButton->setMaximumWidth(kOverlaySendMax);
    connect(_sendButton, &QPushButton::clicked, this, [this] { output(ScreenshotOutputAction::send); });
    layout->addWidget(_sendButton);
    layout->addStretch(1);

    scroll->setWidget(row);
    outer->addWidget(scroll);
    _toolbarRow = row;
    // Raised: a soft shadow under the card.
    auto* shadow = new QGraphicsDropShadowEffect(_toolbar);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 90));
    _toolbar->setGraphicsEffect(shadow);
}

double ScreenshotOverlay::pixelsPerLogical() const {
    // Image pixels per logical unit, measured across the width: a capture 3840 wide in a window of
    // 1920 gives 2. A window with no width yet gives 1 instead of dividing by zero.
    return width() > 0 ? static_cast<double>(_p.image.width()) / width() : 1.0;
}

QPointF ScreenshotOverlay::toImage(QPointF window) const {
    return windowToImage(window, QSizeF(size()), _p.image.width(), _p.image.height());
}

std::vector<QRectF> ScreenshotOverlay::monitorsInWindow() const {
    std::vector<QRectF> out;
    for (const PixelRect& m : _p.monitors) {
        out.push_back(imageRectToWindow(m, QSizeF(size()), _p.image.width(), _p.image.height()));
    }
    return out;
}

bool ScreenshotOverlay::contains(QPointF image) const {
    if (!_selection) return false;
    // All four edges count as inside, so a press exactly on the right or bottom border still
    // starts a drawing.
    return image.x() >= _selection->x && image.x() <= _selection->right() && image.y() >= _selection->y &&
           image.y() <= _selection->bottom();
}

QPointF ScreenshotOverlay::clampToSelection(QPointF image) const {
    if (!_selection) return image;
    return QPointF(std::clamp(image.x(), double(_selection->x), double(_selection->right())),
                   std::clamp(image.y(), double(_selection->y), double(_selection->bottom())));
}

PixelRect ScreenshotOverlay::pixelRectFrom(QPointF a, QPointF b) {
    // Rounds outward so that partly touched pixels are included, whichever way the drag went. From
    // (10.2, 5.9) to (12.1, 6.0) gives left 10, top 5, width 3 and height 1.
    const qint64 left = static_cast<qint64>(std::floor(std::min(a.x(), b.x())));
    const qint64 top = static_cast<qint64>(std::floor(std::min(a.y(), b.y())));
    const qint64 right = static_cast<qint64>(std::ceil(std::max(a.x(), b.x())));
    const qint64 bottom = static_cast<qint64>(std::ceil(std::max(a.y(), b.y())));
    return PixelRect{left, top, right - left, bottom - top};
}

// Starts a selection or a drawing. _dragStart and _dragCurrent change units with the phase: window
// coordinates while there is no selection, image pixels once there is one. Code that reads them
// must check _selection first.
void ScreenshotOverlay::pointerDown(QPointF window, Qt::MouseButtons buttons) {
    // buttons holds all the buttons that are down, so pressing a second one during a left drag
    // fails the comparison and leaves the drag alone.
    if (_busy || buttons != Qt::LeftButton) return;
    // A press elsewhere keeps the text being typed. It comes before _textAt can be overwritten by
    // openText() below.
    commitText();
    if (!_selection) {
        _dragStart = window;
        _dragCurrent = window;
        sync();
        return;
    }
    const QPointF p = toImage(window);
    // A press outside the selection draws nothing and leaves _dragStart empty, so the moves and
    // the release that follow are ignored.
    if (!contains(p)) {
        sync();
        return;
    }
    // Three logical units expressed in image pixels: at a scale of 2 the stroke is 6 pixels and
    // still looks 3 wide on screen.
    const double width = pixelsPerLogical() * 3;
    switch (_tool) {
    case ScreenshotTool::pen:
        _dragStart = _dragCurrent = p;
        _inProgress = PenAnnotation{{p}, _color, width};
        break;
    case ScreenshotTool::arrow:
        _dragStart = _dragCurrent = p;
        _inProgress = ArrowAnnotation{p, p, _color, width};
        break;
    case ScreenshotTool::rect:
        _dragStart = _dragCurrent = p;
        _inProgress = RectAnnotation{QRectF(p, p), _color, width};
        break;
    case ScreenshotTool::mosaic:
        // There is no _inProgress for a mosaic: the blocks are computed on release, and
        // paintCanvas() shows a frame until then.
        _dragStart = _dragCurrent = p;
        break;
    case ScreenshotTool::text:
        // Placing text is not a drag. With _dragStart empty, pointerUp() returns early and doesn't
        // take the focus back from the new field.
        _dragStart.reset();
        _dragCurrent.reset();
        openText(p);
        break;
    }
    sync();
}

void ScreenshotOverlay::pointerMove(QPointF window) {
    if (!_dragStart) return;
    if (!_selection) {
        _dragCurrent = window;
        _canvas->update();
        return;
    }
    // The end point stays inside the selection even when the pointer leaves it, so shapes stop at
    // its border.
    const QPointF q = clampToSelection(toImage(window));
    _dragCurrent = q;
    if (_inProgress) {
        if (auto* rect = std::get_if<RectAnnotation>(&*_inProgress)) {
            // A drag up or to the left would give a negative width or height; normalized() swaps
            // the sides.
            rect->rect = QRectF(*_dragStart, q).normalized();
        } else if (auto* arrow = std::get_if<ArrowAnnotation>(&*_inProgress)) {
            arrow->end = q;
        } else if (auto* pen = std::get_if<PenAnnotation>(&*_inProgress)) {
            // Only the new segment changes: repaint its box, not the whole screen.
            const QPointF from = pen->points.empty() ? q : pen->points.back();
            pen->points.push_back(q);
            // Half the stroke plus one pixel covers the line's thickness around its centre. The
            // box is then scaled to window units and widened by one more, so rounding leaves no
            // stale edge.
            const double reach = pen->strokeWidth / 2 + 1;
            const QRectF box = QRectF(from, q).normalized().adjusted(-reach, -reach, reach, reach);
            const double sx = width() / std::max(1.0, double(_p.image.width()));
            const double sy = height() / std::max(1.0, double(_p.image.height()));
            _canvas->update(QRectF(box.x() * sx, box.y() * sy, box.width() * sx, box.height() * sy)
                                .toAlignedRect()
                                .adjusted(-1, -1, 1, 1));
            // Returns before the full repaint below, which would undo the saving.
            return;
        }
    }
    _canvas->update();
}

// Ends the drag: the first kind of drag becomes the selection, the later ones become annotations.
// The drag state is cleared before sync(), since the toolbar stays hidden while _dragStart is set.
void ScreenshotOverlay::pointerUp() {
    if (!_dragStart) return;
    if (!_selection) {
        const QSizeF window(size());
        const QRectF r = normalizeSelection(*_dragStart, _dragCurrent.value_or(*_dragStart), window);
        const PixelRect picked = windowRectToImagePixels(r, window, _p.image.width(), _p.image.height());
        _dragStart.reset();
        _dragCurrent.reset();
        // Areas under 4 image pixels on a side are dropped, so a plain click selects nothing and
        // the user can drag again. A pick of 3 by 200 is refused as well.
        if (picked.width >= 4 && picked.height >= 4) _selection = picked;
    } else {
        const QPointF end = _dragCurrent.value_or(*_dragStart);
        if (_tool == ScreenshotTool::mosaic) {
            // Reads the captured bytes, so drawings made earlier don't colour the blocks.
            auto blocks = computeMosaicBlocks(QByteArrayView(_p.bytes), _p.image.width(), _p.image.height(),
                                              pixelRectFrom(*_dragStart, end));
            // An empty result adds nothing, which spares the user an undo step without visible
            // effect.
            if (!blocks.empty()) _annotations.push_back(MosaicAnnotation{std::move(blocks)});
        } else if (_inProgress) {
            _annotations.push_back(std::move(*_inProgress));
        }
        _inProgress.reset();
        _dragStart.reset();
        _dragCurrent.reset();
    }
    // Takes the keyboard back, for instance from a toolbar button, so that Escape and undo reach
    // keyPressEvent().
    setFocus(Qt::OtherFocusReason);
    sync();
}

void ScreenshotOverlay::setTool(ScreenshotTool tool) {
    // Closes an open entry as an annotation before the switch, so changing the tool doesn't lose
    // typed text.
    commitText();
    _tool = tool;
    sync();
}

void ScreenshotOverlay::setColor(QRgb color) {
    _color = color;
    // An open entry stays open and is recoloured at once. commitText() reads _color when it runs,
    // so the finished text matches what the field showed.
    if (_textAt) {
        QPalette pal = _textField->palette();
        pal.setColor(QPalette::Text, QColor::fromRgba(color));
        _textField->setPalette(pal);
    }
    sync();
}

void ScreenshotOverlay::undo() {
    // Takes back whole annotations, newest first; a pen stroke, a mosaic or a text is one step
    // each.
    if (_annotations.empty()) return;
    _annotations.pop_back();
    sync();
}

// Goes back to the first phase and discards the drawings along with the selection.
void ScreenshotOverlay::reselect() {
    _selection.reset();
    _annotations.clear();
    _inProgress.reset();
    _dragStart.reset();
    _dragCurrent.reset();
    // Cancelled, not committed: a commit would append the typed text to the list cleared above,
    // and it would show up in the next selection.
    if (_textAt) cancelText();
    sync();
}

ScreenshotTextStyle ScreenshotOverlay::textStyleInPixels() const {
    // Matches the 20-pixel font of the entry field: at a scale of 1.5 the text is drawn 30 image
    // pixels high and looks the same size once committed.
    return ScreenshotTextStyle{_color, pixelsPerLogical() * 20};
}

// Prepares the field but doesn't show it; the sync() at the end of pointerDown() makes it visible
// and places it.
void ScreenshotOverlay::openText(QPointF image) {
    _textAt = image;
    _textField->clear();
    QFont font = _textField->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    _textField->setFont(font);
    QPalette pal = _textField->palette();
    pal.setColor(QPalette::Text, QColor::fromRgba(_color));
    pal.setColor(QPalette::Base, Qt::transparent);
    _textField->setPalette(pal);
    _textField->setStyleSheet(u"QLineEdit { background: transparent; border: none; padding: 0; }"_s);
    QPointer<ScreenshotOverlay> self(this);
    // The field is still hidden and the press still being handled, so focus waits for the next
    // turn of the event loop. By then the entry may have been closed, hence the check of _textAt.
    QTimer::singleShot(0, this, [self] {
        if (self && self->_textAt) self->_textField->setFocus(Qt::OtherFocusReason);
    });
}

// Does nothing when no entry is open, so callers needn't check. Blank text closes the field
// without adding an annotation.
void ScreenshotOverlay::commitText() {
    if (!_textAt) return;
    const QString text = _textField->text().trimmed();
    if (!text.isEmpty()) _annotations.push_back(TextAnnotation{*_textAt, text, textStyleInPixels()});
    // Reset before clear(), whose textChanged signal runs layoutChildren(); that then skips the
    // closing field.
    _textAt.reset();
    _textField->clear();
    _textField->hide();
    setFocus(Qt::OtherFocusReason);
    sync();
}

void ScreenshotOverlay::cancelText() {
    _textAt.reset();
    _textField->clear();
    _textField->hide();
    setFocus(Qt::OtherFocusReason);
    sync();
}

// True means Escape was used up by closing the text entry. False leaves the key to the caller,
// which may then cancel the session.
bool ScreenshotOverlay::interceptEscape() {
    if (!_textAt) return false;
    cancelText();
    return true;
}

void ScreenshotOverlay::output(ScreenshotOutputAction action) {
    if (!_selection || _busy) return;
    // Must come before the rendering, or text still being typed would be missing from the picture.
    commitText();
    // Blocks a second output and new pointer presses while the picture is made. sync() shows the
    // spinner before the work starts.
    _busy = true;
    _messageText.reset();
    sync();
    mirtSpawn(runOutput(action), u"screenshot output"_s);
}

QCoro::Task<void> ScreenshotOverlay::runOutput(ScreenshotOutputAction action) {
    QPointer<ScreenshotOverlay> self(this);
    // The copy lives in the coroutine's frame, so the callable stays valid if the overlay goes
    // while the rendering is awaited. Without a custom renderer the off-thread one is used.
    const ScreenshotRender render = _p.render ? _p.render : ScreenshotRender(&screenshotRenderOffThread);
    std::exception_ptr failure;
    QByteArray png;
    try {
        auto rendering = render(_p.image, *_selection, _annotations);
        png = co_await std::move(rendering);
    } catch (...) {
        // Kept for after the try block, where a failure of the call itself and one of the awaited
        // task are handled alike.
        failure = std::current_exception();
    }
    if (failure) {
        mirtPrint(u"[screenshot] 輸出失敗："_s + ErrorReporter::errorText(failure));
        // The overlay may have been removed during the wait, so no member is touched before this
        // check. The failure has been logged by then either way.
        if (!self) co_return;
        // Released on failure so that the user can pick a smaller area or try again; selection and
        // annotations are still there.
        _busy = false;
        _messageText = u"無法產生圖片，請縮小範圍再試一次"_s;
        sync();
        co_return;
    }
    if (!self) co_return;
    // The session ends and removes the overlay; it stays busy until then.
    if (_p.onOutput) _p.onOutput(action, png);
}

void ScreenshotOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // The first Escape closes an open text entry, the next one cancels the session.
        if (!interceptEscape() && _p.onCancel) _p.onCancel();
        event->accept();
        return;
    }
    // On macOS Qt reports the Command key as ControlModifier, so this one test serves both
    // shortcuts named in the undo button's tooltip.
    if (event->key() == Qt::Key_Z && (event->modifiers() & Qt::ControlModifier)) {
        undo();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ScreenshotOverlay::eventFilter(QObject* watched, QEvent* event) {
    // The text field leaves Escape alone; it closes the entry here.
    if (watched == _textField && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Returning true ends the key's journey. If it went on to keyPressEvent(), the entry would
        // already be closed and the same press would cancel the whole session.
        if (interceptEscape()) return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ScreenshotOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void ScreenshotOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QPointer<ScreenshotOverlay> self(this);
    // Focus is asked for once the show event is done, and not when a text entry has been opened
    // meanwhile, which needs the keyboard itself.
    QTimer::singleShot(0, this, [self] {
        if (self && !self->_textAt) self->setFocus(Qt::OtherFocusReason);
    });
}

// Derives the children's visibility, checked and enabled states from the members, then places them
// and repaints. It can be called repeatedly, and code that changes the state has to call it for
// the change to show.
void ScreenshotOverlay::sync() {
    for (QLabel* banner : _banners) banner->setVisible(!_selection);
    _message->setVisible(_messageText.has_value());
    if (_messageText) _message->setText(*_messageText);
    _textField->setVisible(_textAt.has_value());
    // Hidden during a drag so that it doesn't cover the area being drawn on.
    _toolbar->setVisible(_selection.has_value() && !_dragStart);
    for (size_t i = 0; i < _toolButtons.size(); ++i) {
        _toolButtons[i]->setChecked(static_cast<size_t>(_tool) == i);
    }
    for (QAbstractButton* dot : _colorDots) {
        // The cast holds because buildToolbar() puts nothing but OverlayColorDot objects into
        // _colorDots.
        dot->setChecked(static_cast<OverlayColorDot*>(dot)->color() == _color);
    }
    _undoButton->setEnabled(!_annotations.empty());
    _spinner->setVisible(_busy);
    layoutChildren();
    _canvas->update();
}

// Places the children for the current size and state. The order of the raise() calls sets the
// stacking: hints, message, text field, toolbar, and the spinner on top.
void ScreenshotOverlay::layoutChildren() {
    const QSizeF window(size());
    _canvas->setGeometry(rect());
    std::vector<QRectF> monitors = monitorsInWindow();
    // Without monitor data the whole window counts as one, so front() below always has an element.
    if (monitors.empty()) monitors.push_back(QRectF(QPointF(0, 0), window));
    for (size_t i = 0; i < _banners.size() && i < monitors.size(); ++i) {
        QLabel* banner = _banners[i];
        const QSize hint = banner->sizeHint();
        const QRectF& m = monitors[i];
        // Centres the hint in a band of 40 that starts 24 below the monitor's top: a label 34 high
        // lands 24 + 3 = 27 down.
        banner->setGeometry(static_cast<int>(m.center().x() - hint.width() / 2.0),
                            static_cast<int>(m.top() + kOverlayBannerTop + (kOverlayBannerBand - hint.height()) / 2.0),
                            hint.width(), hint.height());
        banner->raise();
    }
    if (_messageText) {
        const QSize hint = _message->sizeHint();
        const QRectF& m = monitors.front();
        _message->setGeometry(static_cast<int>(m.center().x() - hint.width() / 2.0),
                              static_cast<int>(m.top() + kOverlayBannerTop + (kOverlayBannerBand - hint.height()) / 2.0),
                              hint.width(), hint.height());
        _message->raise();
    }
    if (_textAt) {
        // The text position is stored in image pixels, so it follows a resize. With an image 3840
        // wide in a window of 1920, x = 600 lands at 300. The lower bound of 1 avoids dividing by
        // zero for an empty image.
        const QPointF at(std::round(_textAt->x() * window.width() / std::max(1, _p.image.width())),
                         std::round(_textAt->y() * window.height() / std::max(1, _p.image.height())));
        const int content = _textField->fontMetrics().horizontalAdvance(_textField->text()) + 8;
        // The field grows with its text within limits: a text 30 wide gives 38 and is lifted to
        // 80, and past 600 the field scrolls inside.
        const int w = std::clamp(content, kOverlayTextMin, kOverlayTextMax);
        _textField->setGeometry(static_cast<int>(at.x()), static_cast<int>(at.y()), w,
                                _textField->fontMetrics().height() + 4);
        _textField->raise();
    }
    if (_selection) {
        const QRectF sel = imageRectToWindow(*_selection, window, _p.image.width(), _p.image.height());
        QRectF place = placeScreenshotToolbar(monitors, sel, window);
        // The card hugs its row where the row is narrower, still flush with the selection's right.
        const double content = _toolbarRow->sizeHint().width();
        if (content < place.width()) place.setLeft(place.right() - content);
        _toolbar->setGeometry(place.toAlignedRect());
        _toolbar->raise();
    }
    // The size must be settled first, as the centring below uses it.
    _spinner->adjustSize();
    _spinner->move(width() / 2 - _spinner->width() / 2, height() / 2 - _spinner->height() / 2);
    _spinner->raise();
}

// Keeps a plain and a dimmed copy scaled to the canvas, so a repaint during a drag only copies
// pixels. They are rebuilt when the image, the size in device pixels or the pixel ratio changes. A
// width of 1920 at a ratio of 1.5 needs 2880 device pixels.
void ScreenshotOverlay::ensureShown(double devicePixelRatio) const {
    const QSize device(std::max(1, static_cast<int>(std::lround(width() * devicePixelRatio))),
                       std::max(1, static_cast<int>(std::lround(height() * devicePixelRatio))));
    if (_shownKey == _p.image.cacheKey() && _shownPlain.size() == device &&
        _shownPlain.devicePixelRatio() == devicePixelRatio) {
        return;
    }
    // Nearest neighbour: the frozen screen stays crisp, as it was captured.
    _shownPlain = _p.image.scaled(device, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    _shownPlain.setDevicePixelRatio(devicePixelRatio);
    _shownDimmed = _shownPlain.copy();
    _shownDimmed.setDevicePixelRatio(devicePixelRatio);
    {
        QPainter dim(&_shownDimmed);
        // The ratio set above makes this painter work in logical units, so width() by height()
        // covers the whole copy.
        dim.fillRect(QRectF(0, 0, width(), height()), QColor(0, 0, 0, 0x73));
    }
    _shownKey = _p.image.cacheKey();
}

void ScreenshotOverlay::paintCanvas(QPainter& painter) const {
    const double iw = _p.image.width();
    const double ih = _p.image.height();
    if (iw < 1 || ih < 1 || width() <= 0 || height() <= 0) {
        // The canvas is declared opaque, so it must be filled even with nothing to show; this also
        // keeps the divisions below from meeting a zero.
        painter.fillRect(QRect(QPoint(0, 0), size()), Qt::black);
        return;
    }
    const double sx = width() / iw;
    const double sy = height() / ih;
    const double ppl = pixelsPerLogical();
    ensureShown(painter.device() ? painter.device()->devicePixelRatio() : 1.0);

    // Held in image pixels in both cases. A first drag is still in window units and is divided by
    // the scale: with sx = 0.5, a left edge at 300 becomes 600.
    std::optional<QRectF> region;
    if (_selection) {
        region = QRectF(_selection->x, _selection->y, _selection->width, _selection->height);
    } else if (_dragStart) {
        const QRectF dragged = normalizeSelection(*_dragStart, _dragCurrent.value_or(*_dragStart), QSizeF(size()));
        region = QRectF(dragged.x() / sx, dragged.y() / sy, dragged.width() / sx, dragged.height() / sy);
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (!region) {
        painter.drawImage(QPointF(0, 0), _shownDimmed);
        painter.restore();
        return;
    }
    // Each pixel is copied once: dimmed outside the region, plain inside.
    const QRect inside = QRectF(region->x() * sx, region->y() * sy, region->width() * sx, region->height() * sy)
                             .toAlignedRect()
                             .intersected(rect());
    // Clipping to the area around the region keeps the dimmed copy out of it; the plain copy then
    // fills the rest.
    painter.setClipRegion(QRegion(rect()).subtracted(QRegion(inside)));
    painter.drawImage(QPointF(0, 0), _shownDimmed);
    painter.setClipRect(inside);
    painter.drawImage(QPointF(0, 0), _shownPlain);
    painter.setClipping(false);

    // From here on the painter works in image pixels, the unit the annotations are stored in.
    // Lengths meant in logical units have to be multiplied by ppl.
    painter.scale(sx, sy);
    painter.save();
    // Confines drawings to the region, so a thick stroke along the border doesn't spill over. The
    // inner save and restore lift this clip before the outline is drawn, which would otherwise
    // lose its outer half.
    painter.setClipRect(*region);
    paintScreenshotAnnotations(painter, _annotations);
    // The shape being dragged comes last, above the finished ones, where it will also be once it
    // is added.
    if (_inProgress) paintScreenshotAnnotations(painter, {*_inProgress});
    // While a mosaic is dragged only its frame is shown, one logical unit wide.
    if (_selection && _tool == ScreenshotTool::mosaic && _dragStart) {
        painter.setPen(QPen(QColor::fromRgba(kSelectionBlue), ppl));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(*_dragStart, _dragCurrent.value_or(*_dragStart)).normalized());
    }
    painter.restore();
    QPen outline(QColor::fromRgba(kSelectionBlue), 2 * ppl);
    outline.setJoinStyle(Qt::MiterJoin);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(*region);
    painter.restore();
}

// The parameters are taken by value because the caller's objects may be gone while this is
// suspended. The lambda has its own copies too, so the rendering shares no overlay members.
QCoro::Task<QByteArray> screenshotRenderOffThread(QImage image, PixelRect selection,
                                                  std::vector<ScreenshotAnnotation> annotations) {
    auto rendering = mirtRunBlocking([image, selection, annotations] {
        return renderScreenshotPng(image, selection, annotations);
    });
    co_return co_await std::move(rendering);
}
