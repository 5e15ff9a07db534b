#pragma once

#include "features/friends/models/mirt_friend_models.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class MirtPullToRefresh;
class QLabel;
class QStackedWidget;
class QVBoxLayout;
class WatchScope;

// "/friends/requests": the pending friend requests, received ones to accept, reject or answer
// by blocking the sender, sent ones to withdraw. One action runs at a time on the page: its
// row's buttons are disabled, and the other rows' actions do nothing until it ends. The list is
// friendRequestsProvider, which the socket's friend messages reload; a pull reloads it too.
class FriendRequestsScreen final : public QWidget {
    Q_OBJECT
public:
    explicit FriendRequestsScreen(ProviderContainer& container, QWidget* parent = nullptr);
    ~FriendRequestsScreen() override;

    std::optional<qint64> runningId() const { return _running; }
    MirtPullToRefresh* pull() const { return _pull; }

private:
    enum class Action { accept, reject, cancel };

    void render();
    void rebuild(const QList<MirtFriendRequestView>& requests);
    void updateButtons();
    void act(Action action, qint64 requestId);
    void askBlock(const MirtFriendRequestView& request);
    QWidget* makeRow(const MirtFriendRequestView& request);
    static QCoro::Task<void> runAction(QPointer<FriendRequestsScreen> self, Action action, qint64 requestId);
    static QCoro::Task<void> runBlock(QPointer<FriendRequestsScreen> self, MirtFriendRequestView request);
    static QCoro::Task<void> reload(QPointer<FriendRequestsScreen> self);

    ProviderContainerHandle _container;
    std::optional<qint64> _running;
    std::optional<QList<MirtFriendRequestView>> _shown;
    QStackedWidget* _stack;
    QWidget* _loading;
    QWidget* _failed;
    QLabel* _failedText;
    QWidget* _empty;
    QWidget* _listPage;
    QVBoxLayout* _rows;
    QList<QWidget*> _rowWidgets;
    MirtPullToRefresh* _pull;
    std::unique_ptr<WatchScope> _scope;
};
