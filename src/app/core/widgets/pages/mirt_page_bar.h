#pragma once

#include "foundation/state/container_handle.h"

#include <QtCore/QString>

#include <functional>

class QHBoxLayout;
class QWidget;

// The top bar of a routed page, 64 px high: a back control, then the title (or, when content
// is given, that widget in its place). Where nothing lies below, the back control is
// mirtBackLeading; pushed over another page it is the page's own "pageBackButton". Both leave
// through mirtPopOrChats. Further controls go after the title through the bar's layout.
QWidget* mirtPageBar(ProviderContainer& container, const QString& title, QWidget* content = nullptr);
// The same bar for a page that is not a route (a full-window page): its "pageBackButton" always
// shows and runs back.
QWidget* mirtPageBar(const QString& title, std::function<void()> back, QWidget* content = nullptr);
QHBoxLayout* mirtPageBarLayout(QWidget* bar);
