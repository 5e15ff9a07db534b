#pragma once

#include "foundation/state/providers.h"

#include <QtCore/QString>

#include <functional>
#include <memory>

// How views below the router move between pages. The router fills it in when it is made, since
// it sits above the features; in a container without a router every member is empty.
struct MirtPageNavigator {
    std::function<bool()> canPop;
    std::function<bool()> pop;
    std::function<void(const QString& location)> push;
    std::function<void(const QString& location)> go;
};
extern const Provider<std::shared_ptr<MirtPageNavigator>> mirtPageNavigatorProvider;
