#pragma once

#include "core/widgets/fields/mirt_settled_query.h"
#include "features/chat/models/mirt_user.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class MirtListState;
class MirtPeopleListView;
class MirtPullToRefresh;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class WatchScope;

// The staff tab of the contacts screen: a search field (trimmed, 300 ms after the last edit)
// over the server's directory for the query, without the signed-in user. Its loading, error and
// empty states stand in a centred area that can be pulled like the list. A tap asks the owner
// to open the direct conversation; while one opens no row reacts.
class StaffDirectory final : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kDebounceMs = 300;
    using OpenAction = std::function<void(qint64 userId)>;

    StaffDirectory(ProviderContainer& container, OpenAction open, MirtClock& clock, QWidget* parent = nullptr);
    ~StaffDirectory() override;

    void setOpeningId(std::optional<qint64> openingId);
    const std::optional<QString>& query() const { return _query.query(); }
    QLineEdit* field() const { return _field; }
    MirtPeopleListView* list() const { return _list; }
    MirtPullToRefresh* pull() const { return _pull; }

private:
    void watchQuery();
    void render();
    static QCoro::Task<void> reload(QPointer<StaffDirectory> self);

    ProviderContainerHandle _container;
    OpenAction _open;
    MirtSettledQuery _query;
    std::optional<qint64> _opening;
    std::optional<QList<MirtUserView>> _seeded;
    QLineEdit* _field;
    QStackedWidget* _stack;
    MirtListState* _state;
    MirtPeopleListView* _list;
    MirtPullToRefresh* _pull;
    std::unique_ptr<WatchScope> _scope;
};
