#pragma once

#include "features/chat/models/mirt_user.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>

#include <optional>

class MemberPicker;
class QPushButton;
class WatchScope;

// Asks a staff member whether the outside people may join (they would see the whole history);
// true only when confirmed.
QCoro::Task<bool> confirmAddExternal(QWidget* context, QList<MirtUserView> users);

// The page that picks people to add to a group: the picker under "加入成員" and its "加入（n）"
// action. A staff member who chose outside people confirms first and stays on a decline. It
// closes with the chosen ids in selection order.
class AddMembersPage final : public QWidget {
    Q_OBJECT
public:
    AddMembersPage(ProviderContainer& container, MirtClock& clock, QSet<qint64> excludeIds, int maxCount,
                   QWidget* parent = nullptr);
    ~AddMembersPage() override;

    // Shows the page over the context's window; nothing when it is left another way.
    static QCoro::Task<std::optional<QList<qint64>>> open(QWidget* context, ProviderContainer& container,
                                                          MirtClock& clock, QSet<qint64> excludeIds,
                                                          int maxCount);

    const QList<MirtUserView>& selection() const { return _selection; }
    MemberPicker* picker() const { return _picker; }

Q_SIGNALS:
    // The chosen ids, once confirmed; the page's opener closes it with them.
    void confirmed(const QList<qint64>& ids);
    void backRequested();

private:
    void refreshAction();
    static QCoro::Task<void> confirm(QPointer<AddMembersPage> self);

    ProviderContainerHandle _container;
    QList<MirtUserView> _selection;
    QList<MirtUserView> _outside;
    bool _confirming = false;
    QPushButton* _action;
    MemberPicker* _picker;
};
