#pragma once

#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_user.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class MemberPicker;
class MirtListState;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class WatchScope;

// Chooses the groups an announcement goes to: the eligible stored rooms in room order, searched
// by name, at most 50. "完成" gives the chosen eligible rooms in room order.
class AnnounceGroupPickPage final : public QWidget {
    Q_OBJECT
public:
    AnnounceGroupPickPage(ProviderContainer& container, QList<MirtRoomView> chosen, QWidget* parent = nullptr);
    ~AnnounceGroupPickPage() override;

    // Over the context's window: the new choice on "完成", nothing when left another way.
    static QCoro::Task<std::optional<QList<MirtRoomView>>> open(QWidget* context, ProviderContainer& container,
                                                                QList<MirtRoomView> chosen);

    void toggle(const MirtRoomView& room);
    QList<MirtRoomView> result() const;
    int chosenCount() const { return int(_chosen.size()); }

Q_SIGNALS:
    void done();
    void backRequested();

private:
    void render();
    void renderTitle();

    ProviderContainerHandle _container;
    QList<MirtRoomView> _chosen;  // in the order chosen
    std::optional<QList<MirtRoomView>> _eligible;  // the last rooms with a value, in room order
    QLabel* _title;
    QLineEdit* _search;
    QStackedWidget* _stack;
    MirtListState* _state;
    QScrollArea* _scroll;
    QWidget* _rows;
    QVBoxLayout* _rowColumn;
    QString _shownKey;
    std::unique_ptr<WatchScope> _watch;
};

// Chooses the users an announcement goes to, over the member picker (at most 300).
class AnnounceUserPickPage final : public QWidget {
    Q_OBJECT
public:
    AnnounceUserPickPage(ProviderContainer& container, MirtClock& clock, QList<MirtUserView> chosen,
                         QWidget* parent = nullptr);
    ~AnnounceUserPickPage() override;

    static QCoro::Task<std::optional<QList<MirtUserView>>> open(QWidget* context, ProviderContainer& container,
                                                                MirtClock& clock, QList<MirtUserView> chosen);

    const QList<MirtUserView>& result() const { return _chosen; }
    MemberPicker* picker() const { return _picker; }

Q_SIGNALS:
    void done();
    void backRequested();

private:
    void renderTitle();

    QList<MirtUserView> _chosen;
    QLabel* _title;
    MemberPicker* _picker;
};
