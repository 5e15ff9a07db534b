#pragma once

#include "features/chat/models/mirt_room_category.h"
#include "foundation/state/container_handle.h"
#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class ProviderContainer;
class QLabel;
class QToolButton;
class QVBoxLayout;
class WatchScope;

// How the app shows the category manager. The router fills it in when it is made, since it sits
// above the features; in a container without a router nothing opens.
struct MirtRoomCategoryManagerOpener {
    std::function<void()> open;
};
extern const Provider<std::shared_ptr<MirtRoomCategoryManagerOpener>> mirtRoomCategoryManagerOpenerProvider;

void openManageRoomCategories(ProviderContainer& container);

// The category manager: creates, renames, deletes and reorders the user's categories, the
// uncategorised entry included. One operation at a time; while one runs, or while a reorder
// from anywhere is being saved, its buttons and handles are disabled.
class ManageRoomCategoriesPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxCategories = 20;

    explicit ManageRoomCategoriesPage(ProviderContainer& container, QWidget* parent = nullptr);
    ~ManageRoomCategoriesPage() override;

    bool isBusy() const;
    // The chip order shown (-1: the uncategorised row).
    QList<qint64> shownOrder() const { return _order; }

    // Moves the entry at oldIndex of order to newIndex and saves the result.
    void reorder(QList<qint64> order, int oldIndex, int newIndex);

Q_SIGNALS:
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void rebuild(const QList<qint64>& order, const QHash<qint64, MirtRoomCategoryView>& byId);
    void refreshControls();
    QWidget* makeRow(qint64 id, const MirtRoomCategoryView* category);

    void create();
    void rename(MirtRoomCategoryView category);
    void remove(MirtRoomCategoryView category);
    using Action = std::function<QCoro::Task<void>()>;
    void run(QString title, QString reason, Action action);
    static QCoro::Task<void> runAction(QPointer<ManageRoomCategoriesPage> self, QString title,
                                       QString reason, Action action);
    static QCoro::Task<void> askCreate(QPointer<ManageRoomCategoriesPage> self);
    static QCoro::Task<void> askRename(QPointer<ManageRoomCategoriesPage> self, MirtRoomCategoryView category);
    static QCoro::Task<void> askRemove(QPointer<ManageRoomCategoriesPage> self, MirtRoomCategoryView category);

    // Row dragging by its handle.
    int rowIndexAt(QPoint global) const;

    ProviderContainerHandle _container;  // null once the session's container has gone
    std::unique_ptr<WatchScope> _scope;
    bool _busy = false;
    QList<MirtRoomCategoryView> _categories;
    QList<qint64> _order;
    QString _shownSignature;

    QToolButton* _add = nullptr;
    QWidget* _empty = nullptr;
    QLabel* _note = nullptr;
    QWidget* _listArea = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _listLayout = nullptr;
    QList<QWidget*> _rows;  // in the order shown
    QList<QToolButton*> _rowButtons;
    QList<QToolButton*> _handles;

    // A row being moved by its handle: where it started and where it is now.
    std::optional<int> _dragFrom;
    int _dragAt = 0;
};
