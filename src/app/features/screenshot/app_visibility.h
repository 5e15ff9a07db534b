#pragma once

#include "foundation/state/provider_container.h"
#include "foundation/state/providers.h"
#include "foundation/state/state_notifier.h"

#include <functional>

class MirtAppForeground;

// Whether a screenshot session is running. No session runs until the screenshot tools set it.
class ScreenshotActive final : public StateNotifier<bool> {
public:
    ScreenshotActive() : StateNotifier<bool>(false) {}
    void set(bool active) { setState(active); }
};

extern const NotifierProvider<ScreenshotActive> screenshotActiveProvider;

// True while the app is in front, or when nothing tells its state (no foreground service).
bool mirtLifecycleForeground(const MirtAppForeground* foreground);

// From now on calls setVisible(in front and no screenshot running) whenever the screenshot flag
// or the app's foreground state changes; not at the moment of binding. Gives the function that
// ends the binding (call it before the container goes).
std::function<void()> bindAppVisibility(ProviderContainer& container,
                                        std::function<void(bool)> setVisible);
