/*
 * Declares a form widget that keeps the draft of one announcement in plain members: the
 * organisation, the chosen rooms and users, and flags for publishing, sending and completion.
 * Steps that can suspend are static coroutines working on the widget from outside.
 */
#pragma once

#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_user.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class MirtSwitch;
class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class WatchScope;

// "/announcements/new": a new announcement in the name of an organisation, to chosen groups and
// users; an administrator may publish it at once, anyone else submits it for review.
class AnnounceComposeScreen final : public QWidget {
    Q_OBJECT
public:
    explicit AnnounceComposeScreen(ProviderContainer& container, MirtClock& clock = MirtClock::system(),
                                   QWidget* parent = nullptr);
    // Defined out of line because WatchScope is only forward declared here, and unique_ptr needs
    // the complete type to delete it.
    ~AnnounceComposeScreen() override;

    const QList<MirtRoomView>& rooms() const { return _rooms; }
    const QList<MirtUserView>& users() const { return _users; }
    void setRooms(QList<MirtRoomView> rooms);
    void setUsers(QList<MirtUserView> users);
    bool isSending() const { return _sending; }

    // These three take a QPointer because a member coroutine would hold a raw this across
    // co_await. The pointer turns null once the widget is destroyed, so it has to be tested again
    // after each suspension.
    static QCoro::Task<void> submit(QPointer<AnnounceComposeScreen> self);
    static QCoro::Task<void> pickRooms(QPointer<AnnounceComposeScreen> self);
    static QCoro::Task<void> pickUsers(QPointer<AnnounceComposeScreen> self);

private:
    void render();

    ProviderContainerHandle _container;
    MirtClockHandle _clock;
    // No value means that no organisation is set, which is distinct from an empty string.
    std::optional<QString> _org;
    QList<MirtRoomView> _rooms;
    QList<MirtUserView> _users;
    bool _publishNow = false;
    bool _sending = false;
    bool _done = false;
    std::optional<QString> _error;

    QPushButton* _action;
    QWidget* _spinner;
    QList<QRadioButton*> _orgButtons;
    QPlainTextEdit* _text;
    QLabel* _counter;
    QLabel* _roomsSummary;
    QLabel* _roomsCount;
    QLabel* _usersSummary;
    QLabel* _usersCount;
    QWidget* _publishRow;
    MirtSwitch* _publishSwitch;
    QLabel* _errorLine;
    QLabel* _note;
    std::unique_ptr<WatchScope> _watch;
};
