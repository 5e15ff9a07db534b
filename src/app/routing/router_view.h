#pragma once

#include "foundation/router/router.h"
#include "foundation/stream/subscription.h"

#include <QtWidgets/QStackedWidget>

#include <memory>

class AppRouter;
class ChatsLayout;
class MainShell;
class NavigationShell;
class PageStack;
class ProviderContainer;

// Draws what the app's router resolved: the pages above the shell, or the main shell with its
// branches' kept page stacks.
class RouterView : public QStackedWidget {
    Q_OBJECT
public:
    RouterView(ProviderContainer& container, std::shared_ptr<AppRouter> router,
               QWidget* parent = nullptr);
    ~RouterView() override;

    MainShell* shell() const { return _shell; }
    ChatsLayout* chatsLayout() const { return _chats; }

private:
    void sync();
    QWidget* build(const RouterState& state);
    void update(QWidget* page, const RouterState& state);
    void createShell();
    void dropShell();

    ProviderContainer& _container;
    std::shared_ptr<AppRouter> _router;
    Subscription _changes;
    PageStack* _root = nullptr;
    MainShell* _shell = nullptr;
    NavigationShell* _navigation = nullptr;
    ChatsLayout* _chats = nullptr;
    std::vector<PageStack*> _branches;
};
