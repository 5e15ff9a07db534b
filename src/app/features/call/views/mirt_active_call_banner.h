#pragma once

#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>

#include <memory>

class ProviderContainer;
class QLabel;
class QPushButton;
class WatchScope;

// The strip above a conversation's timeline that announces the room's live call and offers to
// join it. Hidden while calls are off, while the room has no live call and while the user's own
// call is in the room. Asks the controller for the room's live call once it is built and again
// for each new room.
class MirtActiveCallBanner final : public QWidget {
    Q_OBJECT
public:
    MirtActiveCallBanner(ProviderContainer& container, qint64 roomId, QWidget* parent = nullptr);
    ~MirtActiveCallBanner() override;

    qint64 roomId() const { return _roomId; }
    void setRoomId(qint64 roomId);
    bool joining() const { return _joining; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();
    void queueRefresh();
    static QCoro::Task<void> join(QPointer<MirtActiveCallBanner> self);

    ProviderContainerHandle _container;
    qint64 _roomId;
    bool _joining = false;
    qint64 _callId = 0;
    std::unique_ptr<WatchScope> _scope;
    QLabel* _icon = nullptr;
    QLabel* _text = nullptr;
    QPushButton* _join = nullptr;
    QString _fullText;
};
