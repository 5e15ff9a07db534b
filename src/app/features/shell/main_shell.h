#pragma once

#include "routing/router_view.h"

#include <QtWidgets/QWidget>

#include <memory>
#include <vector>

class NavigationShell;
class ProviderContainer;
class QBoxLayout;
class QFrame;
class WatchScope;

// The frame of the signed-in app: the router's branches with the tabs that switch them, in a
// navigation rail when the window is wide and a bottom bar when it is narrow (none while a
// conversation fills a narrow window). Showing it brings up the user's chat repository.
class MainShell : public ShellFrame {
    Q_OBJECT
public:
    struct Tab {
        int branch;
        QString icon;
        QString label;
        QString selectedIcon;
    };
    static const std::vector<Tab>& tabs();
    static constexpr int updateCheckFirstDelayMs = 2000;
    static constexpr int updateCheckPeriodMs = 21600 * 1000;

    MainShell(ProviderContainer& container, NavigationShell* shell, QString locationPath,
              QWidget* parent = nullptr);
    ~MainShell() override;

    // The router view's shell frame factory.
    static ShellFrame* create(ProviderContainer& container, NavigationShell* shell);

    void setLocationPath(QString path) override;
    NavigationShell* navigationShell() const { return _shell; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool inChatRoom() const;
    void onSelect(int branch);
    void render();
    void buildShell(bool wide, const std::vector<Tab>& shown, int friendRequests, int openTodos);
    QWidget* destination(const Tab& tab, bool selected, int friendRequests, int openTodos);

    std::unique_ptr<WatchScope> _scope;
    NavigationShell* _shell;
    QString _path;
    QWidget* _rail = nullptr;
    QFrame* _divider = nullptr;
    QWidget* _bar = nullptr;
    QBoxLayout* _railLayout = nullptr;
    QBoxLayout* _barLayout = nullptr;
    QString _renderedKey;  // what the destinations show now
};
