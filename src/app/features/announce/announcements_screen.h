#pragma once

#include "features/announce/models/mirt_announce_scope.h"
#include "foundation/state/container_handle.h"

#include <QtWidgets/QWidget>

#include <memory>

class QAbstractButton;
class QStackedWidget;
class WatchScope;

// "/announcements": the user's own announcements and, for announcement administrators, a second
// tab "審核" with those to review (its label followed by the pending count). The scope chooses
// the first tab; anyone else sees only the own list, whatever the scope.
class AnnouncementsScreen final : public QWidget {
    Q_OBJECT
public:
    AnnouncementsScreen(ProviderContainer& container, MirtAnnounceScope scope, QWidget* parent = nullptr);
    ~AnnouncementsScreen() override;

    MirtAnnounceScope scope() const { return _scope; }
    // The tab shown (mine for a non-administrator).
    MirtAnnounceScope shownScope() const;
    void showTab(MirtAnnounceScope scope);

private:
    void render();

    ProviderContainerHandle _container;
    MirtAnnounceScope _scope;
    std::unique_ptr<WatchScope> _watch;
    QWidget* _body = nullptr;
    QStackedWidget* _stack = nullptr;
    QList<QAbstractButton*> _tabs;
    int _shownAdmin = -1;
    bool _tabsShown = false;
};
