#pragma once

#include "foundation/state/container_handle.h"
#include "foundation/async/subscription.h"
#include "foundation/router/router.h"

#include <QtCore/QPointer>
#include <QtWidgets/QStackedWidget>

#include <functional>
#include <memory>

class AppRouter;
class ChatsLayout;
class NavigationShell;
class PageStack;
class ProviderContainer;

// The frame the shell's branches are shown in (the main shell with its tabs, which
// features/shell draws above the routing): told each new location of the current branch.
class ShellFrame : public QWidget {
public:
    using QWidget::QWidget;
    virtual void setLocationPath(QString path) = 0;
};

// Builds the shell frame around navigation, the branches' view; the frame takes it over.
using ShellFrameFactory =
    std::function<ShellFrame*(ProviderContainer& container, NavigationShell* navigation)>;

// Draws what the app's router resolved: the pages above the shell, or the shell frame that
// shellFrame builds around the branches' kept page stacks.
class RouterView : public QStackedWidget {
    Q_OBJECT
public:
    RouterView(ProviderContainer& container, std::shared_ptr<AppRouter> router,
               ShellFrameFactory shellFrame, QWidget* parent = nullptr);
    ~RouterView() override;

    ShellFrame* shell() const { return _shell; }
    // The routed page the user sees (told through MirtRouteVisibilityEvent when it changes).
    QWidget* visiblePage() const;
    ChatsLayout* chatsLayout() const { return _chats; }

private:
    void sync();
    QWidget* build(const RouterState& state);
    void update(QWidget* page, const RouterState& state);
    void createShell();
    void dropShell();
    void showVisiblePage();

    ProviderContainerHandle _container;  // null once the container has gone
    std::shared_ptr<AppRouter> _router;
    ShellFrameFactory _shellFrame;
    Subscription _changes;
    PageStack* _root = nullptr;
    ShellFrame* _shell = nullptr;
    NavigationShell* _navigation = nullptr;
    ChatsLayout* _chats = nullptr;
    std::vector<PageStack*> _branches;
    QPointer<QWidget> _visiblePage;
};
