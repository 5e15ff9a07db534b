/*
 * Puts a widget into a scrolling panel at the bottom of its window and hands back one value
 * through a coroutine task. show() builds the sheet and calls open(), which takes the future,
 * sizes the panel, registers with the window's overlay stack and waits. The scrim, Escape, the
 * back action and the content all end in finish(), which completes that future. The sheet is a
 * child of the window, so an event filter on the parent keeps it covering the window through
 * resizes.
 */
#include "core/widgets/overlays/mirt_bottom_sheet.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_accessible.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "core/widgets/overlays/mirt_overlay_stack.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
constexpr int kHandleArea = 28;  // the handle and the space around it
constexpr int kSheetRadius = 28;

// The sheet's surface: top corners rounded, the handle centred in its top strip.
class SheetPanel final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = AppTheme::of(parentWidget()).colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QRectF r = rect();
        // The rectangle runs one radius past the bottom edge, so its lower rounded corners are
        // clipped away and the panel meets the window's edge squarely.
        path.addRoundedRect(r.adjusted(0, 0, 0, kSheetRadius), kSheetRadius, kSheetRadius);
        p.fillPath(path, c.surfaceContainerLow);
        QColor handle = c.onSurfaceVariant;
        handle.setAlphaF(0.4f);
        p.setPen(Qt::NoPen);
        p.setBrush(handle);
        // With 12 pixels above it and 4 of its own, the bar leaves 12 below: together the 28 of
        // the handle area.
        p.drawRoundedRect(QRectF(r.center().x() - 16, 12, 32, 4), 2, 2);
    }
};
}  // namespace

MirtBottomSheet::MirtBottomSheet(QWidget* context, QWidget* content, MirtBottomSheetSpec spec)
    : QWidget(context ? context->window() : nullptr), _spec(std::move(spec)), _content(content) {
    setObjectName(_spec.key);
    setAccessibleName(u"底部面板"_s);
    mirtSetAccessibleRole(this, QAccessible::Dialog);
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    _panel = new SheetPanel(this);
    _panel->setObjectName(_spec.key + u"Panel"_s);
    auto* handle = new QWidget(_panel);
    handle->setObjectName(_spec.key + u"Handle"_s);
    handle->setAccessibleName(u"拖曳把手"_s);
    handle->setFixedHeight(kHandleArea);
    auto* layout = new QVBoxLayout(_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(handle);
    _scroll = new QScrollArea;
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mirtUseThinScrollBars(_scroll);
    // The panel shows through. No style sheet here: one would reach every bar of the lists
    // inside and paint them as stock bars with arrows.
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->setWidget(content);
    content->setAutoFillBackground(false);  // after setWidget, which turns it on
    layout->addWidget(_scroll);
    if (parentWidget()) parentWidget()->installEventFilter(this);
    // Content that grows or shrinks (a row added to a form) refits the panel.
    content->installEventFilter(this);
}

// A sheet destroyed without finish(), for instance along with its window, answers with no value,
// so the caller of open() does not wait forever.
MirtBottomSheet::~MirtBottomSheet() { _result.complete(std::nullopt); }

// The search starts at the widget itself, so a sheet passed in is its own answer; null gives null.
MirtBottomSheet* MirtBottomSheet::of(QWidget* inside) {
    for (QWidget* w = inside; w; w = w->parentWidget()) {
        if (auto* sheet = qobject_cast<MirtBottomSheet*>(w)) return sheet;
    }
    return nullptr;
}

QCoro::Task<std::optional<QVariant>> MirtBottomSheet::show(QWidget* context, QWidget* content,
                                                          MirtBottomSheetSpec spec) {
    auto* sheet = new MirtBottomSheet(context, content, std::move(spec));
    return sheet->open();
}

QCoro::Task<std::optional<QVariant>> MirtBottomSheet::open() {
    // Taken first and awaited as a local: the sheet may be deleted while this coroutine is
    // suspended, so nothing after the await may touch a member.
    auto waiting = _result.future();
    relayout();
    if (parentWidget() && !_result.isCompleted()) {
        QPointer<MirtBottomSheet> self(this);
        MirtOverlayStack::of(parentWidget())->open(this, [self] {
            if (!self) return false;
            // A busy sheet keeps its place and the action, so nothing pops beneath it.
            if (!self->_busy) self->finish(std::nullopt);
            return true;
        });
    }
    raise();
    QWidget::show();
    // Without the focus, Escape would not arrive at keyPressEvent().
    setFocus(Qt::PopupFocusReason);
    co_return co_await std::move(waiting);
}

// The first call wins. Busy does not block it: the scrim, Escape and back paths test _busy
// themselves, while the content may finish at the end of its own work.
void MirtBottomSheet::finish(std::optional<QVariant> value) {
    if (_result.isCompleted()) return;
    _busy = false;
    hide();
    if (parentWidget()) {
        MirtOverlayStack::of(parentWidget())->close(this);
        parentWidget()->removeEventFilter(this);
    }
    // Deletion waits for the event loop, because the call may come from a handler of the sheet or
    // of a widget inside it.
    deleteLater();
    _result.complete(std::move(value));
}

void MirtBottomSheet::relayout() {
    QWidget* host = parentWidget();
    if (!host) return;
    setGeometry(host->rect());
    // In a window 800 high with no maxHeight set the limit is 450: content 300 high gives a panel
    // of 28 + 300 + 16 = 344, content 600 high gets 450 and scrolls.
    const int maxHeight = _spec.maxHeight > 0 ? _spec.maxHeight : host->height() * 9 / 16;
    const int width = std::min(host->width(), _spec.maxWidth);
    const int wanted = kHandleArea + _content->sizeHint().height() + 16;
    const int height = std::min({wanted, maxHeight, host->height()});
    _panel->setGeometry((host->width() - width) / 2, host->height() - height, width, height);
}

bool MirtBottomSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) relayout();
    // While hidden, the content's requests can be skipped, since open() lays the panel out before
    // showing it. Both events are still passed on.
    if (watched == _content && event->type() == QEvent::LayoutRequest && isVisible()) relayout();
    return QWidget::eventFilter(watched, event);
}

void MirtBottomSheet::paintEvent(QPaintEvent*) {
    QColor scrim = AppTheme::of(this).colors.scrim;
    scrim.setAlphaF(0.32f);
    QPainter(this).fillRect(rect(), scrim);
}

void MirtBottomSheet::mousePressEvent(QMouseEvent* event) {
    if (!_panel->geometry().contains(event->position().toPoint()) && !_busy) finish(std::nullopt);
}

void MirtBottomSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // With a window back action, Escape goes on to the window and reaches the top layer there.
        if (parentWidget() && MirtOverlayStack::of(parentWidget())->backServedByWindow(this)) {
            event->ignore();
            return;
        }
        // Escape ends here even while busy, so it does not travel on to the parent.
        if (!_busy) finish(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}
