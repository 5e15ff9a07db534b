#pragma once

#include "foundation/state/container_handle.h"

#include <QtWidgets/QWidget>

#include <memory>

class ProviderContainer;
class WatchScope;

// Shown while the session loads; when loading failed, offers a retry and a sign-out.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    explicit SplashScreen(ProviderContainer& container, QWidget* parent = nullptr);
    ~SplashScreen() override;

private:
    void render();

    ProviderContainerHandle _container;  // null once the container has gone
    std::unique_ptr<WatchScope> _scope;
    QWidget* _loading;
    QWidget* _failed;
};

// Shown when the account may not use the product: re-check or sign out.
class ForbiddenScreen : public QWidget {
    Q_OBJECT
public:
    explicit ForbiddenScreen(ProviderContainer& container, QWidget* parent = nullptr);

    bool isBusy() const { return _busy; }

private:
    enum class Action { refresh, signOut };
    void guard(Action action);
    void setBusy(bool busy);

    ProviderContainerHandle _container;  // null once the container has gone
    bool _busy = false;
    QWidget* _retry;
    QWidget* _logout;
};
