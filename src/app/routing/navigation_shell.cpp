/*
 * Shows one frame per router branch, with the stack index equal to the branch number. goBranch
 * changes only the router; the view follows when sync is called.
 */
#include "routing/navigation_shell.h"

#include "foundation/router/router.h"

NavigationShell::NavigationShell(Router& router, const std::vector<QWidget*>& branchFrames,
                                 QWidget* parent)
    : QStackedWidget(parent), _router(router) {
    setObjectName(QStringLiteral("navigationShell"));
    for (QWidget* frame : branchFrames) addWidget(frame);
    sync();
}

int NavigationShell::currentBranch() const { return _router.currentBranch(); }

void NavigationShell::goBranch(int index, bool initialLocation) {
    _router.goBranch(index, initialLocation);
}

void NavigationShell::sync() { setCurrentIndex(_router.currentBranch()); }
