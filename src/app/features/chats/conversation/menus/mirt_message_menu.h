#pragma once

#include "core/widgets/overlays/mirt_popup_menu.h"
#include "features/chat/models/chat_message.h"
#include "features/chat/models/mirt_room.h"
#include "features/chats/conversation/menus/message_menu_entries.h"
#include "foundation/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPoint>

#include <functional>
#include <optional>

class QWidget;

// What the menu hands back to the conversation pane; an action left empty does nothing. The
// awaited ones run inside the menu's error trap, except toggleReaction, which reports its own.
struct MirtMessageMenuActions {
    std::function<void(const MirtMessageView&)> reply;
    std::function<void(const MirtMessageView&)> mention;
    std::function<QCoro::Task<void>(QList<MirtFileRef> images)> saveImages;
    std::function<QCoro::Task<void>(MirtMessageView, MirtRoomView)> toTask;
    std::function<QCoro::Task<void>(MirtMessageView, MirtRoomView)> edit;
    std::function<QCoro::Task<void>(MirtMessageView)> recall;
    std::function<QCoro::Task<void>(MirtMessageView)> assign;
    std::function<QCoro::Task<void>(MirtMessageView, MirtRoomView)> buzz;
    std::function<QCoro::Task<void>(MirtMessageView, QString emoji, std::optional<bool> on)> toggleReaction;
};

// The popup entries for the groups: the reaction row first, dividers between groups only.
std::vector<MirtMenuEntry> mirtMessageMenuEntries(const QList<QList<MirtMessageMenuItem>>& groups,
                                                  const ChatMessage& message, std::optional<qint64> me);

// The menu of one message at a global point. Everything it offers is read once here; the chosen
// value runs with the message and pinned state of this moment. Retry, discard, pin, to-do and claim
// go straight to the repository, copy to the clipboard, report and block to their dialogs; the
// rest goes to the pane's actions; an entry whose action the pane leaves empty is not offered.
// Nothing opens while signed out or when no entry is left; nothing runs once host has gone.
QCoro::Task<void> showMirtMessageMenu(QWidget* host, ProviderContainerHandle container, ChatMessage message,
                                      MirtRoomView room, bool locked, QPoint globalPos,
                                      MirtMessageMenuActions actions);
