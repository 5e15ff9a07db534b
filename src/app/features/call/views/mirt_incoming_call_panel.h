#pragma once

#include "features/call/models/mirt_call_view.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <memory>

class MirtAvatar;
class MirtCallRoundButton;
class ProviderContainer;
class QLabel;
class WatchScope;

// The in-app offer of an incoming call ("incomingCall"): a dark backdrop over the call layer and
// a centred card with the caller, the room of a group call, the kind, and the actions "拒接",
// "以語音接聽" (video calls only) and "接聽". A busy flag keeps a second tap from starting a
// second join; a failed join shows "接聽失敗：…" while the panel is up, a failed decline nothing.
class MirtIncomingCallPanel final : public QWidget {
    Q_OBJECT
public:
    MirtIncomingCallPanel(ProviderContainer& container, MirtCallView call, QWidget* parent = nullptr);
    ~MirtIncomingCallPanel() override;

    const MirtCallView& call() const { return _call; }
    bool busy() const { return _busy; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void setBusy(bool busy);
    static QCoro::Task<void> accept(QPointer<MirtIncomingCallPanel> self, bool audioOnly);
    static QCoro::Task<void> decline(QPointer<MirtIncomingCallPanel> self);

    ProviderContainerHandle _container;
    MirtCallView _call;
    std::unique_ptr<WatchScope> _scope;
    bool _busy = false;
    QString _avatarFor;
    QWidget* _card = nullptr;
    QWidget* _avatarSlot = nullptr;
    MirtAvatar* _avatar = nullptr;
    QLabel* _caller = nullptr;
    QLabel* _room = nullptr;
    QLabel* _kind = nullptr;
    MirtCallRoundButton* _decline = nullptr;
    MirtCallRoundButton* _audioOnly = nullptr;
    MirtCallRoundButton* _accept = nullptr;
};
