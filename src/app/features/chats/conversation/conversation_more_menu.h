#pragma once

#include "core/widgets/overlays/mirt_popup_menu.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>

#include <optional>
#include <vector>

// What the compact conversation header's overflow menu offers, in its order.
enum class ConversationMoreAction { voice, video, search };

// The menu's entries: the two call entries when calls are offered (disabled while a call is
// connecting anywhere), then the in-room search. Values are ConversationMoreAction as int.
std::vector<MirtMenuEntry> mirtConversationMoreEntries(bool offerCalls, bool connecting);

// The overflow menu of the compact header (vertical dots, "更多"). It takes over the plain call
// actions and the in-room search; the pane acts on chosen(): voice and video start that call in
// the room, search opens the in-room search route. Dismissing the menu chooses nothing.
class ConversationMoreMenu final : public QAbstractButton {
    Q_OBJECT
public:
    // canCall: calls are allowed in the room at all (mirtRoomCanCall).
    ConversationMoreMenu(qint64 roomId, bool canCall, QWidget* parent = nullptr);
    ~ConversationMoreMenu() override;

    qint64 roomId() const { return _roomId; }
    void setCanCall(bool canCall) { _canCall = canCall; }
    // The calls side's facts: a call may be started in this room now (calls on, no call in it,
    // not the user's own call), and some call is connecting. Both false until it hands them in.
    void setCallState(bool canStartCall, bool connecting);
    bool offersCalls() const { return _canCall && _canStartCall; }

    // Opens the menu under the button with the entries of this moment; the choice, if any, is
    // answered and also emitted.
    QCoro::Task<std::optional<ConversationMoreAction>> open();
    // The open menu, while it shows.
    MirtPopupMenu* menu() const { return _menu; }

    QSize sizeHint() const override { return {40, 40}; }

Q_SIGNALS:
    void chosen(ConversationMoreAction action);

protected:
    // Painted in the theme of the moment, so that a theme change needs no restyling.
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool _hovered = false;

    qint64 _roomId;
    bool _canCall;
    bool _canStartCall = false;
    bool _connecting = false;
    QPointer<MirtPopupMenu> _menu;
};
