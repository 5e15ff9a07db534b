/*
 * Lays a page over a window's content and hands its result to whoever awaits open(). Opening puts
 * the page on the window's overlay stack with back() as its back action. Closing runs through
 * finish(), which takes it off the stack, hides it, returns the focus and completes the result
 * once. Deletion comes later, after the windows opened from inside the page have closed.
 */
#include "core/widgets/pages/mirt_full_page.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_accessible.h"
#include "core/widgets/overlays/mirt_overlay_stack.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

// Without a context the page has no parent and becomes a window of its own, outside any overlay
// stack. The filter on the parent lets the page follow its size.
MirtFullPage::MirtFullPage(QWidget* context, QWidget* content, MirtFullPageSpec spec)
    : QWidget(context ? context->window() : nullptr), _spec(std::move(spec)), _content(content) {
    setObjectName(_spec.key);
    mirtSetAccessibleRole(this, QAccessible::Pane);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    hide();
    if (parentWidget()) parentWidget()->installEventFilter(this);
}

// A page destroyed before finish(), for instance along with its window, completes with nothing, so
// a caller awaiting open() is resumed.
MirtFullPage::~MirtFullPage() { _result.complete(std::nullopt); }

MirtFullPage* MirtFullPage::of(QWidget* inside) {
    for (QWidget* w = inside; w; w = w->parentWidget()) {
        if (auto* page = qobject_cast<MirtFullPage*>(w)) return page;
    }
    return nullptr;
}

QCoro::Task<std::optional<QVariant>> MirtFullPage::show(QWidget* context, QWidget* content, MirtFullPageSpec spec) {
    auto* page = new MirtFullPage(context, content, std::move(spec));
    return page->open();
}

QCoro::Task<std::optional<QVariant>> MirtFullPage::open() {
    auto waiting = _result.future();
    // A call on a page already shown or finished skips the setup and just waits for the same
    // result.
    if (!_result.isCompleted() && !isVisible()) {
        _focusBefore = QApplication::focusWidget();
        if (parentWidget()) {
            setGeometry(parentWidget()->rect());
            // The guarded pointer makes the callback answer false if it is asked after the page is
            // gone.
            QPointer<MirtFullPage> self(this);
            MirtOverlayStack::of(parentWidget())->open(this, [self] { return self && self->back(); });
        }
        raise();
        QWidget::show();
        setFocus(Qt::OtherFocusReason);
    }
    co_return co_await std::move(waiting);
}

void MirtFullPage::finish(std::optional<QVariant> value) {
    if (_result.isCompleted()) return;
    QWidget* window = parentWidget();
    MirtOverlayStack* stack = window ? MirtOverlayStack::of(window) : nullptr;
    // Must be read before close(): once the page is off the stack, top() is another layer.
    const bool onTop = stack && stack->top() == this && !hasAnythingAbove();
    if (stack) stack->close(this);
    if (window) window->removeEventFilter(this);
    hide();
    // Focus goes back only from the top page; a page removed from below leaves it where it is.
    if (onTop) {
        // If the old focus widget was deleted or is hidden, the layer that is now on top gets the
        // focus.
        QWidget* next = _focusBefore && _focusBefore->isVisible() ? _focusBefore.data() : stack->top();
        if (next) next->setFocus(Qt::OtherFocusReason);
    }
    deleteOnceItsWindowsClose();
    // Completed last, so the awaiting code finds the page already hidden and off the stack.
    _result.complete(std::move(value));
}

void MirtFullPage::deleteOnceItsWindowsClose() {
    // A dialog opened from inside the page is a window of its own that lies above everything;
    // removing the page must not take it along, so the page waits for it, hidden.
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child->isWindow() && child->isVisible()) {
            child->installEventFilter(this);
            connect(child, &QObject::destroyed, this, [this] {
                // Queued, because destroyed is emitted while the child is still being torn down.
                // The new pass searches from the start, so several open windows are waited for one
                // after another.
                QMetaObject::invokeMethod(this, [this] { deleteOnceItsWindowsClose(); }, Qt::QueuedConnection);
            });
            return;
        }
    }
    deleteLater();
}

bool MirtFullPage::back() {
    // Answering false lets a back action that arrives after finish() go on to the next taker.
    if (_result.isCompleted()) return false;
    if (_backHandler && _backHandler()) return true;
    finish(std::nullopt);
    return true;
}

bool MirtFullPage::hasAnythingAbove() const {
    return parentWidget() && MirtOverlayStack::of(parentWidget())->hasAnythingAbove(this);
}

bool MirtFullPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // Only a finished page reacts here: a window it was waiting for has been hidden but perhaps
    // not destroyed, which is enough to check again.
    if (_result.isCompleted() && watched != parentWidget() && event->type() == QEvent::Hide) {
        QMetaObject::invokeMethod(this, [this] { deleteOnceItsWindowsClose(); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void MirtFullPage::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), AppTheme::of(this).colors.surface);
}

void MirtFullPage::keyPressEvent(QKeyEvent* event) {
    const bool escape = event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!escape) return QWidget::keyPressEvent(event);
    // With a window back action, Escape goes on to the window and reaches the top layer there.
    auto* window = parentWidget();
    if (window && MirtOverlayStack::of(window)->backServedByWindow(this)) return event->ignore();
    back();
}
