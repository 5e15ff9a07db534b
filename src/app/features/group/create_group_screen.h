#pragma once

#include "features/chat/models/mirt_user.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <optional>

class MemberPicker;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class TemporaryRoomFields;

// The page of "/group/new": a name, the temporary-room settings and the first members (499 at
// most, the creator making 500). "建立" checks the form, lets a staff member confirm outside
// people, creates the room and goes to its conversation; a failure stays on the page with its
// input and a notice.
class CreateGroupScreen final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxMembers = 499;

    explicit CreateGroupScreen(ProviderContainer& container, MirtClock& clock = MirtClock::system(),
                               QWidget* parent = nullptr);
    ~CreateGroupScreen() override;

    void create();
    bool isBusy() const { return _busy; }
    const QList<MirtUserView>& selection() const { return _selection; }
    const std::optional<QDateTime>& archiveAt() const { return _archiveAt; }
    MemberPicker* picker() const { return _picker; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void fitUpper();
    void setTemporary(bool on);
    void setAutoArchive(bool on);
    static QCoro::Task<void> run(QPointer<CreateGroupScreen> self);
    static QCoro::Task<void> pickArchiveAt(QPointer<CreateGroupScreen> self);

    ProviderContainerHandle _container;
    MirtClockHandle _clock;
    QList<MirtUserView> _selection;
    QList<MirtUserView> _outside;
    std::optional<QString> _nameError;
    std::optional<QString> _memberError;
    bool _busy = false;
    bool _temporary = false;
    std::optional<QDateTime> _archiveAt;
    bool _confirming = false;
    QPushButton* _createButton;
    QWidget* _spinner;
    QWidget* _body;
    QScrollArea* _upper;
    QLineEdit* _name;
    QLabel* _nameErrorLabel;
    TemporaryRoomFields* _fields;
    QLabel* _memberErrorLabel;
    MemberPicker* _picker;
};
