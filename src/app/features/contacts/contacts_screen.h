#pragma once

#include "foundation/clock/mirt_clock.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class FriendsSection;
class QAbstractButton;
class QStackedWidget;
class QToolButton;
class StaffDirectory;
class WatchScope;

// The contacts tab ("/contacts"): staff get the staff directory and their friends under two
// tabs and the create-group action; a guest (or nobody signed in) gets the friends alone. A tap
// on a person opens the direct conversation, one at a time across both tabs.
class ContactsScreen final : public QWidget {
    Q_OBJECT
public:
    // tab: "friends" opens on the friends; anything else, or none, on the staff.
    ContactsScreen(ProviderContainer& container, std::optional<QString> tab,
                   MirtClock& clock = MirtClock::system(), QWidget* parent = nullptr);
    ~ContactsScreen() override;

    const std::optional<QString>& tab() const { return _tab; }
    std::optional<qint64> openingId() const { return _opening; }
    StaffDirectory* staff() const { return _staff; }
    FriendsSection* friends() const { return _friends; }

private:
    void render();
    void build(bool staff);
    void showTab(int index);
    void openDirect(qint64 userId);
    void setOpening(std::optional<qint64> userId);
    static QCoro::Task<void> runOpen(QPointer<ContactsScreen> self, qint64 userId);

    ProviderContainerHandle _container;
    MirtClockHandle _clock;
    std::optional<QString> _tab;
    std::optional<bool> _builtStaff;
    std::optional<qint64> _opening;
    QToolButton* _createGroup;
    QWidget* _body = nullptr;
    QStackedWidget* _pages = nullptr;
    QAbstractButton* _tabButtons[2] = {};
    StaffDirectory* _staff = nullptr;
    FriendsSection* _friends = nullptr;
    std::unique_ptr<WatchScope> _scope;
};
