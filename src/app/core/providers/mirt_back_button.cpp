#include "core/providers/mirt_back_button.h"

#include <algorithm>

using namespace Qt::StringLiterals;

std::shared_ptr<MirtChildBackButtonDispatcher> MirtRootBackButtonDispatcher::createChild(
    std::function<bool()> handler) {
    auto child = std::make_shared<MirtChildBackButtonDispatcher>(std::move(handler));
    _children.push_back(child);
    return child;
}

void MirtRootBackButtonDispatcher::takePriority(const std::shared_ptr<MirtChildBackButtonDispatcher>& child) {
    forgetChild(child);
    if (child) _children.push_back(child);
}

void MirtRootBackButtonDispatcher::forgetChild(const std::shared_ptr<MirtChildBackButtonDispatcher>& child) {
    _children.erase(std::remove(_children.begin(), _children.end(), child), _children.end());
}

bool MirtRootBackButtonDispatcher::dispatch() {
    // A copy: a handler may forget itself or add a child while it runs.
    const auto children = _children;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if ((*it)->handle()) return true;
    }
    return _fallback && _fallback();
}

const Provider<std::shared_ptr<MirtRootBackButtonDispatcher>> mirtRootBackButtonDispatcherProvider(
    u"mirtRootBackButtonDispatcherProvider"_s,
    [](Ref) { return std::make_shared<MirtRootBackButtonDispatcher>(); });
