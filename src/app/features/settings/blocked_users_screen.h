#pragma once

#include "features/chat/models/mirt_user.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class MirtPullToRefresh;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class WatchScope;

// "/settings/blocks": the people the user has blocked, as the server lists them and still
// blocked here, each with an unblock button (no confirmation) that is off while that person's
// request runs. A pull fetches the list again; a failed fetch keeps what is shown.
class BlockedUsersScreen final : public QWidget {
    Q_OBJECT
public:
    explicit BlockedUsersScreen(ProviderContainer& container, QWidget* parent = nullptr);
    ~BlockedUsersScreen() override;

    MirtPullToRefresh* pull() const { return _pull; }

private:
    void render();
    void rebuild(const QList<MirtUserView>& users);
    QWidget* makeRow(const MirtUserView& user);
    static QCoro::Task<void> refreshList(QPointer<BlockedUsersScreen> self);
    static QCoro::Task<void> unblock(QPointer<BlockedUsersScreen> self, QString name, qint64 userId);

    ProviderContainerHandle _container;
    std::optional<QList<MirtUserView>> _shown;
    QStackedWidget* _stack;
    QWidget* _loading;
    QWidget* _failed;
    QLabel* _failedText;
    QWidget* _listPage;
    QVBoxLayout* _rows;
    QWidget* _empty;
    QHash<qint64, QWidget*> _rowById;
    QHash<qint64, QPushButton*> _buttons;
    MirtPullToRefresh* _pull;
    std::unique_ptr<WatchScope> _scope;
};
