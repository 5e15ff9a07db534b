#pragma once

#include "foundation/state/providers.h"

#include <QtCore/QString>

#include <functional>
#include <memory>

// Where a tapped notification or an alert takes the user. The router fills it in when it is made,
// since it sits above the features; in a container without a router every member is empty and
// nothing opens.
struct MirtPushNavigator {
    std::function<void(const QString& location)> openLocation;
    // The router's location of a room opened at a message.
    std::function<QString(qint64 roomId, const QString& messageId)> messageLocation;
};
extern const Provider<std::shared_ptr<MirtPushNavigator>> mirtPushNavigatorProvider;
