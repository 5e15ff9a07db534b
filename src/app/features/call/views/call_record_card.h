#pragma once

#include "features/call/logic/mirt_call_rules.h"
#include "features/chat/views/cards/mirt_system_cards.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>

class QToolButton;
class WatchScope;

// The timeline card of a finished call: how it ended, in the error colour unless it ended
// normally, and the call-back while calls are allowed in the room and one may be started there
// now. The card follows the call state itself, so a call that starts or ends elsewhere turns the
// call-back off or on without the timeline rebuilding the row. A group call-back asks first.
class CallRecordCard final : public QWidget {
    Q_OBJECT
public:
    // Without a container the card shows no call-back (nothing can tell whether a call may start).
    CallRecordCard(const MirtCallEndedMeta& record, const QString& timeLabel, qint64 roomId, bool canCall,
                   bool groupRoom, ProviderContainerHandle container = {}, QWidget* parent = nullptr);
    ~CallRecordCard() override;

    const QString& title() const { return _title; }
    const QString& subtitle() const { return _subtitle; }
    bool alert() const { return _alert; }
    bool callBackOffered() const { return _offered; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    QRectF cardRect() const;
    static QCoro::Task<void> callBack(QPointer<CallRecordCard> self);

    MirtCallEndedMeta _record;
    qint64 _roomId;
    bool _canCall;
    bool _groupRoom;
    ProviderContainerHandle _container;
    std::unique_ptr<WatchScope> _scope;
    QString _title;
    QString _subtitle;
    bool _alert;
    bool _offered = false;
    QToolButton* _callBack = nullptr;
};

// Adds the card of a finished call ("call_ended" with a readable record) to the timeline's
// cards; with a container its cards follow the call state of that container.
void mirtAddCallSystemCards(MirtSystemCards& cards, ProviderContainerHandle container = {});
