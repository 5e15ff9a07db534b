/*
 * Shows the router's resolved stacks as widgets. Each change the router announces runs sync, which
 * creates or drops the shell, hands the branch and root stacks to their page stacks, brings shell
 * or root to the front and last reports the visible page. The page stacks call back into build and
 * update when they need a page made or refreshed. _shell, _navigation, _chats and _branches are
 * set and cleared together, so testing _shell is enough to know about the others.
 */
#include "routing/router_view.h"

#include "core/widgets/pages/mirt_route_visibility.h"
#include "routing/app_router.h"
#include "routing/chats_layout.h"
#include "routing/navigation_shell.h"
#include "routing/page_stack.h"
#include "routing/route_pages.h"

#include <QtWidgets/QLabel>

using namespace Qt::StringLiterals;

RouterView::RouterView(ProviderContainer& container, std::shared_ptr<AppRouter> router,
                       ShellFrameFactory shellFrame, QWidget* parent)
    : QStackedWidget(parent)
    , _container(container.handle())
    , _router(std::move(router))
    , _shellFrame(std::move(shellFrame)) {
    setObjectName(u"routerView"_s);
    _root = new PageStack([this](const RouterState& s) { return build(s); },
                          [this](QWidget* page, const RouterState& s) { update(page, s); });
    addWidget(_root);
    _changes = _router->router().changes().listen([this](const int&) { sync(); });
    sync();
}

RouterView::~RouterView() = default;

QWidget* RouterView::build(const RouterState& state) {
    auto* container = _container.get();
    // A page asked for while the app tears down: nothing to show.
    if (!container) return new QWidget;
    return buildRoutePage(*container, *_router, state);
}

void RouterView::update(QWidget* page, const RouterState& state) {
    updateRoutePage(page, state);
}

void RouterView::createShell() {
    Router& router = _router->router();
    std::vector<QWidget*> frames;
    for (int b = 0; b < 5; ++b) {
        auto* stack = new PageStack([this](const RouterState& s) { return build(s); },
                                    [this](QWidget* page, const RouterState& s) { update(page, s); });
        _branches.push_back(stack);
        // The index is the router's branch number, so frames and _branches keep the same order;
        // branch 0 alone is shown inside the chats layout, while _branches still holds its bare
        // stack.
        if (b == 0) {
            _chats = new ChatsLayout(*_container.get(), stack);
            frames.push_back(_chats);
        } else {
            frames.push_back(stack);
        }
    }
    _navigation = new NavigationShell(router, frames);
    _shell = _shellFrame(*_container.get(), _navigation);
    insertWidget(0, _shell);
}

void RouterView::dropShell() {
    if (!_shell) return;
    removeWidget(_shell);
    // removeWidget leaves the shell a child of this view, so it is hidden and deleted here; the
    // deletion waits for the event loop, since a handler inside the shell may have caused this
    // call.
    _shell->hide();
    _shell->deleteLater();
    _shell = nullptr;
    _navigation = nullptr;
    _chats = nullptr;
    _branches.clear();
}

void RouterView::sync() {
    // The router outlives the container in a teardown; its last changes find nothing to build.
    if (!_container) return;
    Router& router = _router->router();
    if (router.shellInStack()) {
        if (!_shell) createShell();
        for (size_t b = 0; b < _branches.size(); ++b) {
            const auto& stack = router.branchStack(static_cast<int>(b));
            if (!stack.empty()) _branches[b]->sync(stack);
        }
        _navigation->sync();
        const auto& branch = router.branchStack(router.currentBranch());
        const QString path = branch.empty() ? QString() : branch.back().path;
        const auto& chats = router.branchStack(0);
        // Read from branch 0 whichever branch is current: with "/chats/12" on top there, room 12
        // stays selected while another branch is in front.
        _chats->setSelectedRoomId(chats.empty() ? std::nullopt : parseChatRoomId(chats.back().path));
        _shell->setLocationPath(path);
    } else {
        dropShell();
    }
    _root->sync(router.rootStack());
    // Pages on the root stack cover the shell, which comes to the front only when that stack is
    // empty.
    setCurrentWidget(router.rootStack().empty() && _shell ? static_cast<QWidget*>(_shell) : _root);
    showVisiblePage();
}

QWidget* RouterView::visiblePage() const {
    const Router& router = _router->router();
    if (!router.rootStack().empty() || !_shell) return _root->top();
    const auto branch = static_cast<size_t>(router.currentBranch());
    return branch < _branches.size() ? _branches[branch]->top() : nullptr;
}

void RouterView::showVisiblePage() {
    QWidget* now = visiblePage();
    if (now == _visiblePage) return;
    QPointer<QWidget> before = _visiblePage;
    // Set before the events go out, so that a handler that navigates compares against the new
    // page; its nested call changes _visiblePage, and the second event below is then skipped.
    _visiblePage = now;
    // A page's own handler may navigate; each step checks what is visible after the last.
    MirtRouteVisibilityEvent::send(before, false);
    if (_visiblePage == now) MirtRouteVisibilityEvent::send(now, true);
}
