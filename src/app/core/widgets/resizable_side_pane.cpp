#include "core/widgets/resizable_side_pane.h"

#include "core/providers/app_providers.h"
#include "core/utils/error_reporter.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "foundation/async/spawn.h"

#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPointingDevice>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

constexpr int kHandleWidth = 8;
constexpr int kIndicatorWidth = 3;
constexpr qreal kMinSlop = 4;
constexpr qreal kMouseHitSlop = 1;
// The device gives no touch slop here; this is the usual one.
constexpr qreal kTouchSlop = 18;
constexpr qreal kCommitThreshold = 4;

QCoro::Task<void> storeWidth(std::shared_ptr<PreferencesStore> store, QString key,
                             std::optional<qreal> width) {
    std::exception_ptr failure;
    try {
        if (width) {
            auto write = store->setDouble(key, *width);
            co_await std::move(write);
        } else {
            auto removal = store->remove(key);
            co_await std::move(removal);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto report = ErrorReporter::nonFatal(failure, QString(), u"側欄寬度寫入失敗"_s);
        co_await std::move(report);
    }
}

QString roundedText(qreal value) { return QString::number(static_cast<qint64>(std::round(value))); }

}  // namespace

// The strip over the divider: takes the pointer, the keys and the keyboard focus.
class SidePaneHandle final : public QWidget {
public:
    explicit SidePaneHandle(ResizableSidePane* pane) : QWidget(pane), _pane(pane) {
        setObjectName(ResizableSidePane::handleName);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::SplitHCursor);
        setAttribute(Qt::WA_Hover);
        setAccessibleName(ResizableSidePane::handleLabel);
        _indicator = new QWidget(this);
        _indicator->setObjectName(ResizableSidePane::focusIndicatorName);
        _indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
        _indicator->setAutoFillBackground(true);
        _indicator->hide();
    }

    ResizableSidePane* pane() const { return _pane; }

    void showIndicator(bool on, const QColor& color) {
        QPalette p = _indicator->palette();
        p.setColor(QPalette::Window, color);
        _indicator->setPalette(p);
        _indicator->setGeometry((kHandleWidth - kIndicatorWidth) / 2, 0, kIndicatorWidth, height());
        _indicator->setVisible(on);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        _pressed = true;
        _pressX = event->globalPosition().x();
        _lastX = _pressX;
        const bool mouse = event->pointingDevice() &&
                           event->pointingDevice()->type() == QInputDevice::DeviceType::Mouse;
        _slop = std::max(kMinSlop, mouse ? kMouseHitSlop : kTouchSlop);
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!_pressed) return;
        const qreal x = event->globalPosition().x();
        if (!_pane->_dragging) {
            if (std::abs(x - _pressX) <= _slop) return;
            _pane->dragStart();
            _pane->dragUpdate(x - _pressX);  // the drag counts from where the pointer went down
        } else {
            _pane->dragUpdate(x - _lastX);
        }
        _lastX = x;
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        _pressed = false;
        if (_pane->_dragging) _pane->dragEnd();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) _pane->reset();
    }
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
        case Qt::Key_Left: _pane->adjust(-_pane->_options.step); break;
        case Qt::Key_Right: _pane->adjust(_pane->_options.step); break;
        case Qt::Key_Home:
        case Qt::Key_Return:
        case Qt::Key_Enter: _pane->reset(); break;
        default: QWidget::keyPressEvent(event); return;
        }
        event->accept();
    }
    void enterEvent(QEnterEvent*) override {
        _pane->_hovered = true;
        _pane->update();
    }
    void leaveEvent(QEvent*) override {
        _pane->_hovered = false;
        _pane->update();
    }
    void focusInEvent(QFocusEvent* event) override {
        // A click focuses without the highlight; keyboard traversal shows it.
        _pane->_focusHighlighted = event->reason() != Qt::MouseFocusReason;
        _pane->relayout();
    }
    void focusOutEvent(QFocusEvent*) override {
        _pane->_focusHighlighted = false;
        _pane->relayout();
    }
    void hideEvent(QHideEvent*) override {
        _pressed = false;
        _pane->dragCancel();
    }

private:
    ResizableSidePane* _pane;
    QWidget* _indicator = nullptr;
    bool _pressed = false;
    qreal _pressX = 0;
    qreal _lastX = 0;
    qreal _slop = kMinSlop;
};

// The handle's accessible value (the shown width) and its increase and decrease actions.
class SidePaneHandleAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SidePaneHandleAccessible(SidePaneHandle* handle)
        : QAccessibleWidget(handle, QAccessible::Separator, ResizableSidePane::handleLabel),
          _handle(handle) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return ResizableSidePane::handleLabel;
        if (t == QAccessible::Value) return roundedText(pane()->displayWidth());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return roundedText(pane()->displayWidth()); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return pane()->currentMax(); }
    QVariant minimumValue() const override { return pane()->clamp(0); }
    QVariant minimumStepSize() const override { return step(); }

    QStringList actionNames() const override {
        return QAccessibleWidget::actionNames() << increaseAction() << decreaseAction();
    }
    void doAction(const QString& name) override {
        if (name == increaseAction()) {
            adjust(step());
        } else if (name == decreaseAction()) {
            adjust(-step());
        } else {
            QAccessibleWidget::doAction(name);
        }
    }

private:
    ResizableSidePane* pane() const { return _handle->pane(); }
    qreal step() const;
    void adjust(qreal amount);

    SidePaneHandle* _handle;
};

namespace {

QAccessibleInterface* handleAccessibleFactory(const QString& className, QObject* object) {
    Q_UNUSED(className);
    if (auto* handle = dynamic_cast<SidePaneHandle*>(object)) {
        return new SidePaneHandleAccessible(handle);
    }
    return nullptr;
}

}  // namespace

ResizableSidePane::ResizableSidePane(ProviderContainer& container, Options options, QWidget* side,
                                     QWidget* child, QWidget* parent)
    : QWidget(parent),
      _options(std::move(options)),
      _store(container.read(preferencesStoreProvider)),
      _side(side),
      _child(child),
      _currentMax(std::numeric_limits<qreal>::infinity()) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&handleAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    // The panes' lists and pages as they come.
    mirtUseThinScrollBarsBelow(side);
    mirtUseThinScrollBarsBelow(child);

    setObjectName(u"resizableSidePane"_s);
    _width = _store->getDouble(_options.storageKey).value_or(_options.defaultWidth);
    _side->setParent(this);
    _handle = new SidePaneHandle(this);
    _child->setParent(this);
    // Focus order: the side view, the handle, then the content.
    setTabOrder(_side, _handle);
    setTabOrder(_handle, _child);
    _handle->raise();
    relayout();
}

ResizableSidePane::~ResizableSidePane() {
    if (_dragging) QApplication::restoreOverrideCursor();
    // The handle calls back into the pane when it hides or loses focus; it goes first, while
    // the pane is still whole, not among QWidget's children after this destructor.
    delete _handle;
    _handle = nullptr;
}

QWidget* ResizableSidePane::takeChild(QWidget* newParent) {
    QWidget* child = _child;
    _child = nullptr;
    if (child) child->setParent(newParent);
    return child;
}

qreal ResizableSidePane::maxFor(qreal available) const {
    qreal max = available - 1 - _options.minContentWidth;
    max = std::min(max, _options.maxWidth);
    return std::max(max, _options.minWidth);  // the floor last: a narrow window keeps minWidth
}

qreal ResizableSidePane::clamp(qreal width) const {
    return std::max(_options.minWidth, std::min(width, _currentMax));
}

qreal ResizableSidePane::displayWidth() const {
    return _dragging ? clamp(_dragStartWidth + _dragOffset) : clamp(_width);
}

bool ResizableSidePane::highlighted() const { return _hovered || _dragging || _focusHighlighted; }

void ResizableSidePane::adjust(qreal amount) {
    const qreal now = clamp(_width);
    const qreal next = clamp(now + amount);
    if (next == now) return;
    _width = next;
    save(next);
    relayout();
}

void ResizableSidePane::reset() {
    _width = _options.defaultWidth;
    save(std::nullopt);
    relayout();
}

void ResizableSidePane::save(std::optional<qreal> width) {
    mirtSpawn(storeWidth(_store, _options.storageKey, width), u"side pane width"_s);
}

void ResizableSidePane::dragStart() {
    _dragging = true;
    _dragStartWidth = clamp(_width);
    _dragOffset = 0;
    // The cursor stays the column-resize one wherever the pointer goes while dragging.
    QApplication::setOverrideCursor(Qt::SplitHCursor);
    relayout();
}

void ResizableSidePane::dragUpdate(qreal dx) {
    if (!_dragging) return;
    _dragOffset += dx;
    relayout();
}

void ResizableSidePane::dragEnd() {
    if (!_dragging) return;
    const qreal final = displayWidth();
    _dragging = false;
    QApplication::restoreOverrideCursor();
    if (std::abs(final - _dragStartWidth) >= kCommitThreshold) {
        _width = final;
        save(final);
    }
    relayout();
}

void ResizableSidePane::dragCancel() {
    if (!_dragging) return;
    _dragging = false;
    QApplication::restoreOverrideCursor();
    relayout();
}

void ResizableSidePane::resizeEvent(QResizeEvent*) { relayout(); }

void ResizableSidePane::relayout() {
    _currentMax = maxFor(width());
    const int sideWidth = static_cast<int>(std::round(displayWidth()));
    const int h = height();
    _side->setGeometry(0, 0, sideWidth, h);
    if (_child) _child->setGeometry(sideWidth + 1, 0, std::max(0, width() - sideWidth - 1), h);
    _handle->setGeometry(sideWidth - 1, 0, kHandleWidth, h);
    _handle->showIndicator(_focusHighlighted, palette().color(QPalette::Highlight));
    update();
}

void ResizableSidePane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int x = static_cast<int>(std::round(displayWidth()));
    painter.fillRect(x, 0, 1, height(),
                     palette().color(highlighted() ? QPalette::Highlight : QPalette::Mid));
}

qreal SidePaneHandleAccessible::step() const { return pane()->_options.step; }
void SidePaneHandleAccessible::adjust(qreal amount) { pane()->adjust(amount); }

