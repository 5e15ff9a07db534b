/*
 * Full-page editor that loads a picture, lets the user draw on it and sends the result as a JPEG.
 * open() hosts the screen in a page and yields whether the picture was sent; the screen asks that
 * page to close by emitting finished. refresh() derives the state of the buttons, messages and
 * canvas lock, and runs on the controller's changed(), after loading, and when sending starts or
 * fails. The load, leave and send coroutines hold the screen through a QPointer and test it after
 * each co_await, because the screen may be destroyed while they wait.
 */
#include "features/viewer/annotation/image_annotation_screen.h"

#include "core/widgets/images/image_cache.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/mirt_wrap_layout.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "core/widgets/overlays/snack_bar.h"
#include "core/widgets/pages/mirt_full_page.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/viewer/annotation/annotated_image.h"
#include "features/viewer/annotation/annotation_canvas.h"
#include "features/viewer/annotation/annotation_controller.h"
#include "foundation/async/spawn.h"
#include "foundation/errors/mirt_error.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

using namespace Qt::StringLiterals;

namespace {

// The order matters: refresh() matches these to _colors by index. The first is also the
// controller's starting colour, so one dot is marked from the beginning.
constexpr QRgb kAnnotationColors[] = {0xFFE53935, 0xFFFFD600, 0xFF43A047,
                                      0xFF1E88E5, 0xFFFFFFFF, 0xFF000000};
// The width is the stroke's fraction of the image width, while the symbol is the diameter in
// pixels of the circle on the button. A width of 0.008 gives about 25 px on an output 3072 wide.
struct AnnotationWidthChoice {
    const char16_t* tip;
    qreal width;
    int symbol;
};
// Matched to _widths by index. The middle entry equals the controller's starting width, so it is
// marked when the screen opens.
constexpr AnnotationWidthChoice kAnnotationWidths[] = {
    {u"細筆", 0.004, 8}, {u"中筆", 0.008, 14}, {u"粗筆", 0.016, 20}};

const QColor kAnnotationBar(0x1E, 0x1E, 0x1E);

// A colour dot: white ring 3 wide when chosen, a faint one otherwise.
class AnnotationColorDot final : public QAbstractButton {
public:
    AnnotationColorDot(QRgb color, QWidget* parent) : QAbstractButton(parent), _color(color) {
        setCheckable(true);
        setFixedSize(36, 36);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(u"畫筆顏色"_s);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled()) painter.setOpacity(0.38);
        const QRectF dot = QRectF(rect()).adjusted(6, 6, -6, -6);
        painter.setBrush(QColor::fromRgba(_color));
        if (isChecked()) {
            painter.setPen(QPen(Qt::white, 3));
            // Inset by half the pen width, so the ring's outer edge stays on the 24 px circle left
            // inside the 36 px button. The faint ring does the same with 0.5, so both states have
            // one outer size.
            painter.drawEllipse(dot.adjusted(1.5, 1.5, -1.5, -1.5));
        } else {
            painter.setPen(QPen(QColor(255, 255, 255, 70), 1));
            painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }

private:
    QRgb _color;
};

// A width choice: a white circle of its symbol size, on a faint disc when chosen.
class AnnotationWidthButton final : public QAbstractButton {
public:
    AnnotationWidthButton(int symbol, QWidget* parent) : QAbstractButton(parent), _symbol(symbol) {
        setCheckable(true);
        setFixedSize(40, 40);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled()) painter.setOpacity(0.38);
        painter.setPen(Qt::NoPen);
        if (isChecked()) {
            painter.setBrush(QColor(255, 255, 255, 46));
            painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 10, 10);
        }
        painter.setBrush(Qt::white);
        // drawEllipse takes radii here, so a symbol of 20 is drawn 20 px across.
        painter.drawEllipse(QRectF(rect()).center(), _symbol / 2.0, _symbol / 2.0);
    }

private:
    int _symbol;
};

QToolButton* annotationHeaderButton(const QString& key, const QString& icon, const QString& tip,
                                    QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(key);
    button->setIcon(MirtIcons::icon(icon, Qt::white));
    button->setIconSize({24, 24});
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(44, 44);
    // The radius is half the fixed 44 px side, which makes the hover background a circle.
    button->setStyleSheet(u"QToolButton { border: none; border-radius: 22px; }"
                          u"QToolButton:hover { background: rgba(255,255,255,30); }"_s);
    return button;
}

// Asks before strokes are thrown away: "繼續標註" keeps editing, "放棄" leaves.
class AnnotationLeaveDialog final : public MirtDialog {
public:
    explicit AnnotationLeaveDialog(QWidget* parent)
        : MirtDialog(parent, u"annotationLeaveDialog"_s, u"放棄標註？"_s) {
        auto* message = new QLabel(u"畫好的筆跡不會保留。"_s);
        message->setWordWrap(true);
        body()->addWidget(message);
        auto* stay = addButton(u"annotationContinue"_s, u"繼續標註"_s, false, false);
        auto* discard = addButton(u"annotationDiscard"_s, u"放棄"_s, true, true);
        connect(stay, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::no); });
        connect(discard, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::yes); });
    }
};

// The parameters are taken by value so that they live in the coroutine's frame; the lambda that
// starts it may be gone before the load ends.
QCoro::Task<QImage> loadAnnotationNetImage(QPointer<MirtImageLoader> loader, QUrl url) {
    if (!loader) throw MirtError(u"無法載入圖片"_s);
    auto load = loader->load(url, 0);
    MirtDecodedImage decoded = co_await load;
    co_return decoded.image;
}

}  // namespace

// Returns a function rather than a running load, so nothing is fetched until the screen calls it.
// The loader is held weakly: if it is gone by then, the call ends in a MirtError, which the screen
// shows as a failed load.
std::function<QCoro::Task<QImage>()> annotationNetworkImage(MirtImageLoader& loader, QUrl url) {
    return [loader = QPointer<MirtImageLoader>(&loader), url]() {
        return loadAnnotationNetImage(loader, url);
    };
}

ImageAnnotationScreen::ImageAnnotationScreen(ImageAnnotationParams params, QWidget* parent)
    : QWidget(parent), _params(std::move(params)), _controller(new AnnotationController(this)) {
    setObjectName(u"imageAnnotationScreen"_s);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    black.setColor(QPalette::WindowText, Qt::white);
    // Set before the header and toolbar are built, since both take their colours from palette().
    setPalette(black);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());

    _canvas = new AnnotationCanvasView(*_controller, this);
    // Spinner and error text share the one cell, so either appears in the centre. The picture
    // itself is not in this layout; the view positions it on its own.
    auto* center = new QGridLayout(_canvas);
    _loading = new MirtSpinner(36, 3, _canvas);
    _loading->setColor(Qt::white);
    center->addWidget(_loading, 0, 0, Qt::AlignCenter);
    _loadError = new QLabel(u"無法載入圖片"_s, _canvas);
    _loadError->setObjectName(u"annotationLoadError"_s);
    _loadError->setStyleSheet(u"color: rgba(255,255,255,200); font-size: 15px;"_s);
    _loadError->hide();
    center->addWidget(_loadError, 0, 0, Qt::AlignCenter);
    column->addWidget(_canvas, 1);
    column->addWidget(buildToolbar());

    connect(_controller, &AnnotationController::changed, this, &ImageAnnotationScreen::refresh);
    // refresh() touches the header, canvas and toolbar widgets, so it can first run only after all
    // of them exist.
    refresh();
    // Started last because the load may finish without suspending and would then use the canvas
    // and call refresh() from inside this constructor.
    if (_params.loadImage) {
        mirtSpawn(load(QPointer<ImageAnnotationScreen>(this), _params.loadImage),
                  u"annotation image"_s);
    }
}

// Child objects are deleted only after this class's own members are gone, so a changed() emitted
// during that time must no longer reach refresh().
ImageAnnotationScreen::~ImageAnnotationScreen() {
    // The painter goes with the canvas first; then the controller.
    disconnect(_controller, nullptr, this, nullptr);
}

// Runs before _canvas exists, so it may use only the controller, which the initializer list has
// already created. Undo and clear act on the controller directly, while close and send go through
// the screen, which has conditions to check first.
QWidget* ImageAnnotationScreen::buildHeader() {
    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    header->setPalette(palette());
    header->setFixedHeight(56);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(6, 0, 10, 0);
    row->setSpacing(4);
    _close = annotationHeaderButton(u"annotationClose"_s, u"close"_s, u"取消"_s, header);
    connect(_close, &QAbstractButton::clicked, this, &ImageAnnotationScreen::requestLeave);
    row->addWidget(_close);
    auto* title = new QLabel(u"標註"_s, header);
    title->setStyleSheet(u"color: white; font-size: 18px; font-weight: 600;"_s);
    row->addSpacing(8);
    row->addWidget(title);
    row->addStretch(1);
    _undo = annotationHeaderButton(u"annotationUndo"_s, u"undo"_s, u"復原"_s, header);
    connect(_undo, &QAbstractButton::clicked, _controller, &AnnotationController::undo);
    _clear = annotationHeaderButton(u"annotationClear"_s, u"delete"_s, u"清除全部"_s, header);
    connect(_clear, &QAbstractButton::clicked, _controller, &AnnotationController::clear);
    _send = annotationHeaderButton(u"annotationSend"_s, u"send"_s, u"傳送"_s, header);
    connect(_send, &QAbstractButton::clicked, this, &ImageAnnotationScreen::send);
    _sendRing = new MirtSpinner(20, 2.5, _send);
    _sendRing->setColor(Qt::white);
    // Centres the 20 px ring in the 44 px button: (44 - 20) / 2 = 12. refresh() removes the icon
    // while the ring is visible.
    _sendRing->move(12, 12);
    _sendRing->hide();
    row->addWidget(_undo);
    row->addWidget(_clear);
    row->addWidget(_send);
    return header;
}

QWidget* ImageAnnotationScreen::buildToolbar() {
    auto* bar = new QWidget(this);
    bar->setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, kAnnotationBar);
    bar->setPalette(dark);
    auto* outer = new QHBoxLayout(bar);
    outer->setContentsMargins(12, 8, 12, 8);
    auto* holder = new QWidget(bar);
    auto* wrap = new MirtWrapLayout(holder, 4, 4);
    for (int i = 0; i < int(std::size(kAnnotationColors)); ++i) {
        auto* dot = new AnnotationColorDot(kAnnotationColors[i], holder);
        dot->setObjectName(u"annotationColor_"_s + QString::number(i));
        const QRgb color = kAnnotationColors[i];
        // The click has already toggled the dot by itself, so clicking the chosen one unchecks it.
        // setColor() emits changed() even for the same colour, and refresh() then checks it again.
        // The width buttons rely on the same round trip.
        connect(dot, &QAbstractButton::clicked, this, [this, color] { _controller->setColor(color); });
        wrap->addWidget(dot);
        _colors.append(dot);
    }
    // An empty item that sets the colours apart from the widths within the same wrapping row.
    auto* gap = new QWidget(holder);
    gap->setFixedSize(20, 36);
    wrap->addWidget(gap);
    for (int i = 0; i < int(std::size(kAnnotationWidths)); ++i) {
        const AnnotationWidthChoice& choice = kAnnotationWidths[i];
        auto* button = new AnnotationWidthButton(choice.symbol, holder);
        button->setObjectName(u"annotationWidth_"_s + QString::number(i));
        button->setToolTip(QString::fromUtf16(choice.tip));
        button->setAccessibleName(QString::fromUtf16(choice.tip));
        const qreal width = choice.width;
        connect(button, &QAbstractButton::clicked, this, [this, width] { _controller->setWidth(width); });
        wrap->addWidget(button);
        _widths.append(button);
    }
    outer->addStretch(1);
    outer->addWidget(holder);
    outer->addStretch(1);
    return bar;
}

void ImageAnnotationScreen::refresh() {
    const AnnotationController& c = *_controller;
    _close->setEnabled(!_sending);
    // canUndo() is false during a stroke, so undo stays disabled until that stroke ends or is
    // cancelled.
    _undo->setEnabled(c.canUndo() && !_sending);
    _clear->setEnabled(!c.isEmpty() && !_sending);
    _send->setEnabled(isLoaded() && !c.isEmpty() && !_sending);
    _send->setIcon(_sending ? QIcon() : MirtIcons::icon(u"send"_s, Qt::white));
    _sendRing->setVisible(_sending);
    for (int i = 0; i < _colors.size(); ++i) {
        _colors[i]->setChecked(kAnnotationColors[i] == c.color());
        _colors[i]->setEnabled(!_sending);
    }
    for (int i = 0; i < _widths.size(); ++i) {
        // Exact comparison of fractions works because the controller stores the very value taken
        // from this table, or its equal default.
        _widths[i]->setChecked(kAnnotationWidths[i].width == c.width());
        _widths[i]->setEnabled(!_sending);
    }
    // At most one of the two is visible: the spinner until there is a result, the text after a
    // failure, and neither once a picture is there.
    _loading->setVisible(!isLoaded() && !_loadFailed);
    _loadError->setVisible(_loadFailed && !isLoaded());
    // The strokes are copied when composing begins, so anything drawn during a send would be
    // missing from the sent picture.
    _canvas->setLocked(_sending);
}

QCoro::Task<void> ImageAnnotationScreen::load(QPointer<ImageAnnotationScreen> self,
                                              std::function<QCoro::Task<QImage>()> loadImage) {
    QImage image;
    bool failed = false;
    try {
        // Called inside the try block, so an exception thrown while creating the task counts as a
        // failed load too.
        auto loading = loadImage();
        image = co_await loading;
    } catch (...) {
        // Shown in place; a picture that cannot be loaded is no fault of ours.
        failed = true;
    }
    // A result that arrives after the screen has gone, or when it already has a picture, is
    // dropped.
    if (!self || !self->_image.isNull()) co_return;
    // A null image without an exception is also treated as a failure.
    if (failed || image.isNull()) {
        self->_loadFailed = true;
    } else {
        self->_image = image;
        self->_loadFailed = false;
        self->_canvas->setImage(image, self->_params.rotation);
    }
    self->refresh();
}

// True when nothing would be lost by closing. During a send it is false, so the back handler calls
// requestLeave(), which returns at once, and the back action has no effect.
bool ImageAnnotationScreen::mayCloseNow() const {
    return _controller->isEmpty() && !_sending;
}

void ImageAnnotationScreen::requestLeave() {
    if (_sending) return;
    mirtSpawn(confirmLeave(QPointer<ImageAnnotationScreen>(this)), u"annotation leave"_s);
}

QCoro::Task<void> ImageAnnotationScreen::confirmLeave(QPointer<ImageAnnotationScreen> self) {
    // The coroutine starts running inside requestLeave(), so self needs no test before the first
    // co_await. With nothing drawn it finishes without asking.
    if (self->_controller->isEmpty()) {
        Q_EMIT self->finished(false);
        co_return;
    }
    // One question at a time; a dialog already answered no longer counts.
    if (self->_leaveDialog && self->_leaveDialog->isVisible()) co_return;
    auto* dialog = new AnnotationLeaveDialog(self);
    self->_leaveDialog = dialog;
    auto asking = dialog->ask();
    const MirtDialogResult answer = co_await asking;
    // The screen, and the dialog parented to it, may have been destroyed while the question was
    // open.
    if (!self) co_return;
    // Any answer other than yes leaves the drawing as it was.
    if (answer == MirtDialogResult::yes) Q_EMIT self->finished(false);
}

void ImageAnnotationScreen::send() {
    // These are the conditions under which refresh() enables the button; the _sending test also
    // keeps a second send from starting while one runs.
    if (!isLoaded() || _controller->isEmpty() || _sending) return;
    mirtSpawn(runSend(QPointer<ImageAnnotationScreen>(this)), u"annotation send"_s);
}

void ImageAnnotationScreen::setSending(bool sending) {
    _sending = sending;
    refresh();
}

QCoro::Task<void> ImageAnnotationScreen::runSend(QPointer<ImageAnnotationScreen> self) {
    // Set before the first co_await, so that the canvas and buttons are locked before control
    // returns to the event loop.
    self->setSending(true);
    // Looked up while the screen is certain to exist, then held weakly for the error message after
    // the waits.
    const QPointer<MirtSnackBarHost> host = MirtSnackBarHost::nearest(self);
    // Copied into the coroutine's frame, so the operation stays valid even if the screen and its
    // parameters go away during the send.
    const auto sendOp = self->_params.send;
    const QString name = annotatedFileName(self->_params.fileName);
    std::exception_ptr failure;
    try {
        // Thrown inside the try block so that a missing operation takes the same route as a failed
        // send: report, unlock and message.
        if (!sendOp) throw MirtError(u"目前無法在這個聊天室傳送訊息"_s);
        // strokes() returns a copy that includes a stroke still in progress, so later changes in
        // the controller cannot affect the composing.
        auto composing = composeAnnotatedImage(self->_image, self->_params.rotation,
                                               self->_controller->strokes());
        QImage composed = co_await composing;
        // If the screen goes away during composing or encoding, nothing is sent. Once sendOp has
        // been called, the coroutine waits for it whether or not the screen remains.
        if (!self) co_return;
        auto encoding = encodeAnnotatedJpeg(std::move(composed));
        QByteArray bytes = co_await encoding;
        if (!self) co_return;
        auto sending = sendOp(std::move(bytes), name);
        co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Reported before the screen is tested, so a failure is recorded even when the page has
        // closed; the message is shown only if the screen is still there.
        reportChatError(failure, QString(), u"傳送標註圖片失敗"_s);
        if (!self) co_return;
        // Unlocks the editor with its strokes intact, so the user can try again.
        self->setSending(false);
        showMirtErrorOn(host, u"傳送"_s, failure);
        co_return;
    }
    // Sending stays set: the page is closing.
    if (self) Q_EMIT self->finished(true);
}

void ImageAnnotationScreen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (!_sending) requestLeave();
        // Accepted during a send as well, so Escape does not travel on to a parent widget.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ImageAnnotationScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Without focus, key presses such as Escape would not reach keyPressEvent().
    setFocus(Qt::OtherFocusReason);
}

QCoro::Task<bool> ImageAnnotationScreen::open(QWidget* context, ImageAnnotationParams params) {
    auto* screen = new ImageAnnotationScreen(std::move(params));
    auto* page = new MirtFullPage(context, screen, MirtFullPageSpec{u"imageAnnotationPage"_s});
    QPointer<MirtFullPage> pagePtr(page);
    // The page is the connection's context, so the connection ends with it. The sent flag becomes
    // the page's result, which is read below.
    connect(screen, &ImageAnnotationScreen::finished, page,
            [pagePtr](bool sent) { if (pagePtr) pagePtr->finish(QVariant(sent)); });
    QPointer<ImageAnnotationScreen> screenPtr(screen);
    page->setBackHandler([screenPtr] {
        // False means there is nothing to ask, either because the screen is gone or because it has
        // no strokes and no send running. True means requestLeave() has taken over the decision.
        if (!screenPtr || screenPtr->mayCloseNow()) return false;
        screenPtr->requestLeave();
        return true;
    });
    auto opening = page->open();
    const std::optional<QVariant> result = co_await opening;
    // A page that closes without a result, as opposed to one closed through finished, counts as
    // not sent.
    co_return result.has_value() && result->toBool();
}
