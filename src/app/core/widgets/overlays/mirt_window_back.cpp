#include "core/widgets/overlays/mirt_window_back.h"

#include "core/providers/mirt_back_button.h"
#include "core/utils/framework_errors.h"

#include <QtCore/QList>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

namespace {
// Every installed action (the app has one; tests make their own): a lookup from any widget walks
// these, not the window's whole tree.
QList<QPointer<MirtWindowBackAction>>& mirtWindowBackActions() {
    static QList<QPointer<MirtWindowBackAction>> actions;
    return actions;
}
}  // namespace

MirtWindowBackAction::MirtWindowBackAction(QWidget* root, std::shared_ptr<MirtRootBackButtonDispatcher> dispatcher)
    : QObject(root), _root(root), _dispatcher(std::move(dispatcher)) {
    setObjectName(u"mirtWindowBackAction"_s);
    qApp->installEventFilter(this);
    auto& actions = mirtWindowBackActions();
    actions.removeAll(nullptr);
    actions.append(this);
}

MirtWindowBackAction* MirtWindowBackAction::install(QWidget* root,
                                                    std::shared_ptr<MirtRootBackButtonDispatcher> dispatcher) {
    return new MirtWindowBackAction(root, std::move(dispatcher));
}

std::shared_ptr<MirtRootBackButtonDispatcher> MirtWindowBackAction::dispatcherFor(const QWidget* inside) {
    if (!inside) return nullptr;
    const QWidget* window = inside->window();
    for (const auto& action : mirtWindowBackActions()) {
        if (action && action->_root && action->_root->window() == window) return action->_dispatcher;
    }
    return nullptr;
}

bool MirtWindowBackAction::back() {
    try {
        return _dispatcher && _dispatcher->dispatch();
    } catch (...) {
        mirtReportFrameworkError(
            {std::current_exception(), {}, u"widgets library"_s, u"while handling the back action"_s});
        return false;
    }
}

bool MirtWindowBackAction::eventFilter(QObject* watched, QEvent* event) {
    if (!_root) return false;
    QWidget* window = _root->window();
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const auto mods = key->modifiers() & ~Qt::KeypadModifier;
        const bool escape = key->key() == Qt::Key_Escape && mods == Qt::NoModifier;
        const bool altLeft = key->key() == Qt::Key_Left && mods == Qt::AltModifier;
        if (!escape && !altLeft && key->key() != Qt::Key_Back) return false;
        // A focused button takes any Left, Alt held or not, as a move to the previous control,
        // so Alt+Left would never reach the window; editors keep it (a word move on some systems).
        auto* button = qobject_cast<QAbstractButton*>(watched);
        const bool buttonTakesAltLeft = altLeft && button && button->window() == window;
        // Otherwise only once it has reached the window: every widget inside had the chance to take it.
        if (watched != window && !buttonTakesAltLeft) return false;
        back();
        key->accept();
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        if (static_cast<QMouseEvent*>(event)->button() != Qt::BackButton) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only presses in this window: popups and dialogs have windows of their own.
        if (!widget || widget->window() != window) return false;
        back();
        return true;
    }
    return false;
}
