#pragma once

#include <QtWidgets/QStackedWidget>

#include <vector>

class Router;

// The main shell's branches as one view: shows the current branch's frame and switches
// branches through the router (each branch keeps its own page stack there).
class NavigationShell : public QStackedWidget {
    Q_OBJECT
public:
    NavigationShell(Router& router, const std::vector<QWidget*>& branchFrames,
                    QWidget* parent = nullptr);

    int currentBranch() const;
    // Another branch shows its kept stack; initialLocation resets it to its first location.
    void goBranch(int index, bool initialLocation = false);
    // Shows the router's current branch.
    void sync();

private:
    Router& _router;
};
