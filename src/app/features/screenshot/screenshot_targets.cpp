/*
 * Keeps the chat panes that can receive a screenshot and picks the current one by searching from
 * the newest registration back.
 */
#include "features/screenshot/screenshot_targets.h"

#include <algorithm>

using namespace Qt::StringLiterals;

void ScreenshotTargetRegistry::add(std::shared_ptr<ScreenshotTarget> target) {
    // Null is never stored, so the search can dereference each entry.
    if (target) _targets.push_back(std::move(target));
}

void ScreenshotTargetRegistry::remove(const std::shared_ptr<ScreenshotTarget>& target) {
    std::erase(_targets, target);
}

std::shared_ptr<ScreenshotTarget> ScreenshotTargetRegistry::current() const {
    // A target without an isActive function counts as inactive; calling an empty std::function
    // would throw.
    const auto it = std::find_if(_targets.rbegin(), _targets.rend(),
                                 [](const auto& t) { return t->isActive && t->isActive(); });
    return it == _targets.rend() ? nullptr : *it;
}

const Provider<std::shared_ptr<ScreenshotTargetRegistry>> screenshotTargetRegistryProvider(
    u"screenshotTargetRegistryProvider"_s, [](Ref) { return std::make_shared<ScreenshotTargetRegistry>(); });
