#pragma once

#include "features/chat/models/mirt_room.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>

class ProviderContainer;
class QLabel;
class QLineEdit;
class QProgressBar;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class WatchScope;

// The page on "/share": the pending shared items, a search field and the rooms to send them to.
// Picking a room asks first; the items then go to that room's outbox in groups and the room
// opens. Closing it (its button or the back action) discards what is pending.
class ShareTargetScreen final : public QWidget {
    Q_OBJECT
public:
    explicit ShareTargetScreen(ProviderContainer& container, QWidget* parent = nullptr);
    ~ShareTargetScreen() override;

    bool sending() const { return _sending; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void showSummary();
    void renderRooms(const QList<MirtRoomView>& rooms);
    void close();
    void pick(const MirtRoomView& room);
    static QCoro::Task<void> ask(QPointer<ShareTargetScreen> self, MirtRoomView room);
    static QCoro::Task<void> send(QPointer<ShareTargetScreen> self, MirtRoomView room);

    ProviderContainerHandle _container;
    std::unique_ptr<WatchScope> _scope;
    QString _search;
    bool _sending = false;
    QToolButton* _close;
    QLabel* _summary;
    QLabel* _skipped;
    QLineEdit* _field;
    QProgressBar* _progress;
    QStackedWidget* _stack;
    QWidget* _loading;
    QLabel* _note;
    QWidget* _listPage;
    QVBoxLayout* _rows;
    QString _summaryText;
    QList<MirtRoomView> _shown;
    bool _shownOnce = false;
};
