#pragma once

#include "foundation/router/router.h"

class AppRouter;
class ProviderContainer;
class QWidget;

// The page of a resolved location (the router's error page when it matched nothing).
QWidget* buildRoutePage(ProviderContainer& container, AppRouter& router, const RouterState& state);
// Hands a kept page its new location (a room's page told of a new message to jump to).
void updateRoutePage(QWidget* page, const RouterState& state);
