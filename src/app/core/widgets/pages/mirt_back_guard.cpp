/*
 * Gives a page with nothing below it a way out: a shared leave action, a wrapper that takes the
 * back action, and a toolbar button. The wrapper asks the navigator anew at each back action,
 * while the button is decided once, when it is made. Callbacks keep a container handle rather than
 * a reference and do nothing when it yields null.
 */
#include "core/widgets/pages/mirt_back_guard.h"

#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_tooltip.h"
#include "core/widgets/pages/mirt_route_visibility.h"
#include "foundation/state/provider_container.h"

#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

bool backGuardCanPop(ProviderContainer& container) {
    const auto nav = container.read(mirtPageNavigatorProvider);
    return nav && nav->canPop && nav->canPop();
}

}  // namespace

void mirtPopOrChats(ProviderContainer& container) {
    const auto nav = container.read(mirtPageNavigatorProvider);
    if (!nav) return;
    // A pop that answers false falls through to the chat list, so a refused pop still leaves the
    // page.
    if (nav->canPop && nav->canPop() && nav->pop && nav->pop()) return;
    if (nav->go) nav->go(u"/chats"_s);
}

MirtBackGuard::MirtBackGuard(ProviderContainer& container, QWidget* child, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _child(child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    setFocusProxy(child);
    // Refused only when nothing lies below: then the chat list stands in for the missing page.
    _taker = new MirtRoutePageBackTaker(this, [handle = _container] {
        auto* c = handle.get();
        // False leaves the action to the router, which then pops the page as usual.
        if (!c || backGuardCanPop(*c)) return false;
        mirtPopOrChats(*c);
        return true;
    });
}

QAbstractButton* mirtBackLeading(ProviderContainer& container, QWidget* parent) {
    // Null is a normal answer here, so callers must check it before using the button.
    if (backGuardCanPop(container)) return nullptr;
    auto* button = new QToolButton(parent);
    button->setObjectName(u"mirtBackLeading"_s);
    button->setIcon(MirtIcons::icon(u"arrow_back"_s));
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(u"返回"_s);
    mirtSetTooltip(button, u"返回"_s);
    QObject::connect(button, &QToolButton::clicked, button, [handle = container.handle()] {
        if (auto* c = handle.get()) mirtPopOrChats(*c);
    });
    return button;
}
