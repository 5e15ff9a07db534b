/*
 * Joins two inputs, the screenshot flag and the app's foreground state, into one visibility
 * callback. Both are read once at binding without calling back; later changes update the shared
 * binding, which then reports the combined result. The returned function ends both subscriptions.
 */
#include "features/screenshot/app_visibility.h"

#include "core/widgets/adapters/platform_adapters.h"

#include <memory>

using namespace Qt::StringLiterals;

const NotifierProvider<ScreenshotActive> screenshotActiveProvider(
    u"screenshotActiveProvider"_s, [](Ref) { return std::make_shared<ScreenshotActive>(); });

bool mirtLifecycleForeground(const MirtAppForeground* foreground) {
    // A null service counts as in front, so without one the screenshot flag alone decides.
    return !foreground || foreground->isForeground();
}

namespace {
struct VisibilityBinding {
    std::function<void(bool)> setVisible;
    std::shared_ptr<MirtAppForeground> foreground;
    bool screenshot = false;
    bool inFront = true;
    bool ended = false;
    Subscription foregroundSub;
    Subscription screenshotSub;

    void tell() {
        // Reports the combined value, which may repeat: with a screenshot running, a switch to the
        // background sends false again.
        if (!ended) setVisible(inFront && !screenshot);
    }
};
}  // namespace

std::function<void()> bindAppVisibility(ProviderContainer& container,
                                        std::function<void(bool)> setVisible) {
    auto binding = std::make_shared<VisibilityBinding>();
    binding->setVisible = std::move(setVisible);
    binding->screenshot = container.read(screenshotActiveProvider);
    binding->inFront = mirtLifecycleForeground(nullptr);
    if (const auto adapters = container.read(mirtPlatformAdaptersProvider)) {
        binding->foreground = adapters->foreground;
    }
    // The listeners hold the binding weakly, as it owns their subscriptions. The returned function
    // keeps it alive.
    std::weak_ptr<VisibilityBinding> weak = binding;
    binding->screenshotSub = container.listen(
        screenshotActiveProvider, [weak](const std::optional<bool>&, const bool& active) {
            const auto b = weak.lock();
            if (!b) return;
            b->screenshot = active;
            b->tell();
        });
    if (binding->foreground) {
        // The stream opens with the current value, which is no change.
        binding->inFront = binding->foreground->isForeground();
        binding->foregroundSub = binding->foreground->changes().listen([weak](const bool& inFront) {
            const auto b = weak.lock();
            if (!b || b->inFront == inFront) return;
            b->inFront = inFront;
            b->tell();
        });
    }
    return [binding] {
        // Set before cancelling, so a notification arriving meanwhile no longer reaches
        // setVisible.
        binding->ended = true;
        binding->screenshotSub.cancel();
        binding->foregroundSub.cancel();
    };
}
