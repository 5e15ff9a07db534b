#pragma once

#include "features/todos/my_todos_rules.h"
#include "foundation/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtGui/QRgb>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class MirtChatRepository;
class MirtMyTodoRow;
class MirtPullToRefresh;
class MirtSpinner;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class WatchScope;

// The user's to-dos across rooms: open ones, those the user ticked and others still owe, and
// done ones (newest first), under four filters whose counts ignore the chosen one. Only the
// latest load clears the busy state or marks a failure, so a late answer of an older load
// changes nothing.
class MyTodosScreen final : public QWidget {
    Q_OBJECT
public:
    // open goes to the message in its room, in place of this page.
    using OpenMessage = std::function<void(qint64 roomId, const QString& messageId)>;

    MyTodosScreen(ProviderContainer& container, OpenMessage open, QWidget* parent = nullptr);
    ~MyTodosScreen() override;

    MirtTodoFilter filter() const { return _filter; }
    void setFilter(MirtTodoFilter filter);
    bool loading() const { return _loading; }
    bool failed() const { return _failed; }
    int loadAttempt() const { return _attempt; }
    // Starts a load of the user's to-dos (nothing while signed out).
    QCoro::Task<void> load();

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();
    void style();
    void render();
    void renderChips(bool loaded, const MirtMyTodoGroups& groups);
    void renderList(const MirtMyTodoGroups& groups, const QHash<qint64, QString>& roomNames,
                    std::optional<qint64> myId, const QSet<QString>& busy);
    void queueLoad();
    static QCoro::Task<void> runLoad(QPointer<MyTodosScreen> self);
    static QCoro::Task<void> runToggle(QPointer<MyTodosScreen> self, MirtMessageView message, bool ticked);

    ProviderContainerHandle _container;
    OpenMessage _open;
    std::unique_ptr<WatchScope> _scope;
    MirtTodoFilter _filter = MirtTodoFilter::all;
    bool _loading = false;
    bool _failed = false;
    bool _doneExpanded = false;
    bool _waitingExpanded = true;
    int _attempt = 0;
    const void* _loadedFor = nullptr;  // the repository the last queued load was for
    QRgb _styledFor = 0;

    QLabel* _title = nullptr;
    QToolButton* _refresh = nullptr;
    MirtSpinner* _refreshSpinner = nullptr;
    QWidget* _chips = nullptr;
    QHash<int, QWidget*> _chipFor;
    QHash<int, QLabel*> _chipLabel;
    QHash<int, QLabel*> _chipCount;
    QWidget* _failedBox = nullptr;
    MirtSpinner* _spinner = nullptr;
    MirtPullToRefresh* _pull = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _listBox = nullptr;
    QVBoxLayout* _listLayout = nullptr;
    QWidget* _empty = nullptr;
    QWidget* _waitingDivider = nullptr;
    QWidget* _waitingHeader = nullptr;
    QLabel* _waitingTitle = nullptr;
    QLabel* _waitingArrow = nullptr;
    QWidget* _doneDivider = nullptr;
    QWidget* _doneHeader = nullptr;
    QLabel* _doneTitle = nullptr;
    QLabel* _doneArrow = nullptr;
    QHash<QString, MirtMyTodoRow*> _rows;
};
