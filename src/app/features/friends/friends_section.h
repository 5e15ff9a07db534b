#pragma once

#include "features/friends/models/mirt_friend_models.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class MirtPeopleListView;
class MirtPullToRefresh;
class QStackedWidget;
class WatchScope;

// The friends list of the contacts screen: the entries to the add-friend and requests pages,
// then every friend with presence and status line. A tap asks the owner to open the direct
// conversation (one at a time, through the owner's opening id); each friend's menu removes the
// friendship after a confirmation. Keeps no state of its own beyond what it shows.
class FriendsSection final : public QWidget {
    Q_OBJECT
public:
    using OpenAction = std::function<void(qint64 userId)>;

    FriendsSection(ProviderContainer& container, OpenAction open, std::optional<qint64> openingId,
                   QWidget* parent = nullptr);
    ~FriendsSection() override;

    // The user whose direct room is being opened; while set no row reacts to taps.
    void setOpeningId(std::optional<qint64> openingId);
    MirtPeopleListView* list() const { return _list; }
    MirtPullToRefresh* pull() const { return _pull; }

private:
    void render();
    void onTap(const QString& rowKey, const QString& partKey, QPoint globalPos);
    static QCoro::Task<void> reload(QPointer<FriendsSection> self);
    static QCoro::Task<void> runRemove(QPointer<FriendsSection> self, MirtFriendView friendView, QPoint at);

    ProviderContainerHandle _container;
    OpenAction _open;
    std::optional<qint64> _opening;
    QList<MirtFriendView> _shown;
    QStackedWidget* _stack;
    QWidget* _loading;
    MirtPeopleListView* _list;
    MirtPullToRefresh* _pull;
    std::unique_ptr<WatchScope> _scope;
};
