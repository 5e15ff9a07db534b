/*
 * Keeps a window's open layers in order, the newest last, and routes the back action to them. The
 * stack is a direct child of its window, made by of() on first use. A layer passes open() a
 * callback that tells whether it took the action; with a dispatcher for the window a taker calls
 * it, otherwise backWithoutDispatcher() asks the last layer.
 */
#include "core/widgets/overlays/mirt_overlay_stack.h"

#include "core/providers/mirt_back_button.h"
#include "core/widgets/overlays/mirt_window_back.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>

#include <algorithm>

using namespace Qt::StringLiterals;

MirtOverlayStack::MirtOverlayStack(QWidget* window) : QObject(window), _window(window) {
    setObjectName(u"mirtOverlayStack"_s);
}

MirtOverlayStack* MirtOverlayStack::of(QWidget* window) {
    // The widget must not be null; any widget inside the window leads to the same stack.
    window = window->window();
    if (auto* stack = window->findChild<MirtOverlayStack*>(QString(), Qt::FindDirectChildrenOnly)) return stack;
    return new MirtOverlayStack(window);
}

void MirtOverlayStack::prune() {
    _layers.erase(std::remove_if(_layers.begin(), _layers.end(), [](const Layer& l) { return !l.widget; }),
                  _layers.end());
}

void MirtOverlayStack::open(QWidget* layer, std::function<bool()> back) {
    // Opening a layer again moves it to the top instead of listing it twice.
    close(layer);
    Layer entry{layer, std::move(back), nullptr};
    if (auto dispatcher = MirtWindowBackAction::dispatcherFor(_window)) {
        QPointer<MirtOverlayStack> self(this);
        QPointer<QWidget> guarded(layer);
        // Finds the entry at the time of the call, as the list may have changed since; the guards
        // cover a stack or layer that is gone.
        entry.taker = dispatcher->addTaker([self, guarded] {
            if (!self || !guarded) return false;
            for (const auto& l : self->_layers) {
                if (l.widget == guarded) return l.back && l.back();
            }
            return false;
        });
    }
    _layers.push_back(std::move(entry));
    // A layer destroyed without closing leaves no taker behind.
    connect(layer, &QObject::destroyed, this, [this] { prune(); });
}

void MirtOverlayStack::close(QWidget* layer) {
    _layers.erase(std::remove_if(_layers.begin(), _layers.end(),
                                 [layer](const Layer& l) { return !l.widget || l.widget == layer; }),
                  _layers.end());
}

// Counts visible layers later in the list and visible dialogs parented in this window. For a layer
// not in the list only the dialogs count.
bool MirtOverlayStack::hasAnythingAbove(const QWidget* layer) const {
    const auto at = std::find_if(_layers.begin(), _layers.end(), [layer](const Layer& l) { return l.widget == layer; });
    if (at != _layers.end() && std::any_of(at + 1, _layers.end(), [](const Layer& l) {
            return l.widget && l.widget->isVisible();
        })) {
        return true;
    }
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == _window || !top->isVisible() || !qobject_cast<QDialog*>(top)) continue;
        if (top->parentWidget() && top->parentWidget()->window() == _window) return true;
    }
    return false;
}

QWidget* MirtOverlayStack::top() const {
    for (auto it = _layers.rbegin(); it != _layers.rend(); ++it) {
        if (it->widget) return it->widget;
    }
    return nullptr;
}

bool MirtOverlayStack::backServedByWindow(const QWidget* layer) const {
    return std::any_of(_layers.begin(), _layers.end(),
                       [layer](const Layer& l) { return l.widget == layer && l.taker; });
}

bool MirtOverlayStack::backWithoutDispatcher() {
    prune();
    // False tells the caller that no layer took the action.
    if (_layers.empty()) return false;
    auto back = _layers.back().back;  // a copy: the layer may close itself
    return back && back();
}
