/*
 * Shows the menu of a message and runs what the user picks. showMirtMessageMenu gathers the
 * inputs, lets mirtMessageMenuGroups choose the entries, removes those the pane has no callback
 * for, and waits for the popup. The picked string then takes one of two ways: reactions are
 * handled on the spot, everything else goes to runChosen inside an error trap. Labels and actions
 * rest on the same snapshot of the message, taken before the popup opens.
 */
#include "features/chats/conversation/menus/mirt_message_menu.h"

#include "core/providers/app_providers.h"
#include "core/widgets/overlays/mirt_popup_menu.h"
#include "features/buzz/buzz_providers.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/logic/mirt_reactions.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/message/mirt_reaction_chips.h"
#include "features/chat/views/mirt_block_report.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chats/conversation/menus/mirt_failed_message_sheet.h"

#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

namespace {

QString iconOf(const QString& value) {
    // Built once on first use. A value missing from the table yields an empty string, so a new
    // entry needs a line here to get an icon.
    static const QHash<QString, QString> icons = {
        {u"retry"_s, u"refresh"_s},      {u"discard"_s, u"delete_outline"_s},
        {u"reply"_s, u"reply"_s},        {u"mention"_s, u"alternate_email"_s},
        {u"copy"_s, u"content_copy"_s},  {u"saveImages"_s, u"download"_s},
        {u"pin"_s, u"push_pin"_s},       {u"todo"_s, u"checklist"_s},
        {u"assign"_s, u"person_add"_s},  {u"claim"_s, u"pan_tool"_s},
        {u"buzz"_s, u"campaign"_s},      {u"toTask"_s, u"open_in_new"_s},
        {u"edit"_s, u"edit"_s},          {u"recall"_s, u"undo"_s},
        {u"report"_s, u"flag"_s},        {u"block"_s, u"block"_s},
    };
    return icons.value(value);
}

// Marks the entries that delete, withdraw or block; the flag is handed to the popup entry.
bool destructive(const QString& value) {
    return value == u"discard"_s || value == u"recall"_s || value == u"block"_s;
}

// The menu's notices are the pane's own: they wait behind a snack bar still showing instead of
// cutting it short, and a pane no longer shown gets none.
void messageMenuNotice(QWidget* host, const QString& text) {
    // Host may have become null during an action, since callers pass a QPointer.
    if (!host || !host->isVisible()) return;
    showMirtToast(host, text);
}

// Everything that runs inside the error trap. The host is checked by the caller before.
QCoro::Task<void> runChosen(QPointer<QWidget> host, ProviderContainerHandle container,
                            std::shared_ptr<MirtChatRepository> repository, ChatMessage item, MirtRoomView room, bool pinned, QString value,
                            MirtMessageMenuActions actions) {
    // Refers to the item parameter, which lives in the coroutine frame and so stays valid across
    // the waits below.
    const MirtMessageView& m = item.message;
    if (value == u"retry"_s) {
        // Unsent messages have no server id yet, so retry and discard go by the client id.
        auto retrying = repository->retry(m.clientMsgId.value_or(QString()));
        co_await std::move(retrying);
    } else if (value == u"discard"_s) {
        auto discarding = mirtDiscardPending(host, repository, m.clientMsgId.value_or(QString()));
        co_await std::move(discarding);
    } else if (value == u"reply"_s) {
        if (actions.reply) actions.reply(m);
    } else if (value == u"copy"_s) {
        QGuiApplication::clipboard()->setText(m.text);
        messageMenuNotice(host, u"已複製"_s);
    } else if (value == u"saveImages"_s) {
        QList<MirtFileRef> images;
        // Picks files by the same test that counted them for the label, so the number shown
        // matches what is handed over.
        for (const auto& file : m.files) {
            if (file.kind == MirtFileKind::image) images.append(file);
        }
        if (actions.saveImages) {
            auto saving = actions.saveImages(std::move(images));
            co_await std::move(saving);
        }
    } else if (value == u"toTask"_s) {
        if (actions.toTask) {
            auto sending = actions.toTask(m, room);
            co_await std::move(sending);
        }
    } else if (value == u"edit"_s) {
        if (actions.edit) {
            auto editing = actions.edit(m, room);
            co_await std::move(editing);
        }
    } else if (value == u"pin"_s) {
        // Follows the state read when the menu opened, so the action agrees with the label the
        // user saw, even if the pin has changed since.
        auto pinning = pinned ? repository->unpin(room.id, m.id) : repository->pin(room.id, m.id);
        co_await std::move(pinning);
    } else if (value == u"todo"_s) {
        MirtSetTodoBody body;
        if (m.todo) body.state = nullptr;
        else body.state = MirtTodoState::open;
        auto setting = repository->setTodo(m.id, std::move(body));
        co_await std::move(setting);
    } else if (value == u"claim"_s) {
        MirtSetTodoBody body;
        body.state = MirtTodoState::open;
        body.assignees = QList<qint64>{repository->myId()};
        body.ver = m.todoVer;
        auto claiming = repository->setTodo(m.id, std::move(body));
        co_await std::move(claiming);
    } else if (value == u"assign"_s) {
        if (actions.assign) {
            auto assigning = actions.assign(m);
            co_await std::move(assigning);
        }
    } else if (value == u"buzz"_s) {
        if (actions.buzz) {
            auto buzzing = actions.buzz(m, room);
            co_await std::move(buzzing);
        }
    } else if (value == u"mention"_s) {
        if (actions.mention) actions.mention(m);
    } else if (value == u"recall"_s) {
        if (actions.recall) {
            auto recalling = actions.recall(m);
            co_await std::move(recalling);
        }
    } else if (value == u"report"_s) {
        auto reporting = showMirtReportDialog(host, container, m);
        co_await std::move(reporting);
    } else if (value == u"block"_s && m.senderId) {
        // The condition above has checked senderId, so it can be dereferenced. A value that
        // matches no branch does nothing.
        auto blocking = confirmMirtBlock(host, container, m.senderName, *m.senderId);
        co_await std::move(blocking);
    }
}

}  // namespace

std::vector<MirtMenuEntry> mirtMessageMenuEntries(const QList<QList<MirtMessageMenuItem>>& groups,
                                                  const ChatMessage& message, std::optional<qint64> me) {
    std::vector<MirtMenuEntry> entries;
    for (const auto& group : groups) {
        // A divider goes in front of a group once something precedes it: groups of 1, 3 and 2
        // items give 6 entries and 2 dividers. Groups must not be empty, or two dividers could
        // meet.
        if (!entries.empty()) entries.push_back(MirtMenuEntry::divider());
        for (const auto& item : group) {
            // The whole row is one entry here, but a pick from it returns an emoji value or
            // "reactMore", not the row's own value.
            if (item.value == kMirtMenuReactionRow) {
                entries.push_back(mirtReactionMenuEntry(message.message.reactions, me));
            } else {
                // The prefix is for the entry's key alone, as in "messageMenu_reply"; the value
                // that comes back from the popup stays "reply".
                entries.push_back(MirtMenuEntry::item(u"messageMenu_"_s + item.value, item.label, item.value,
                                                      iconOf(item.value), true, destructive(item.value)));
            }
        }
    }
    return entries;
}

QCoro::Task<void> showMirtMessageMenu(QWidget* hostWidget, ProviderContainerHandle container, ChatMessage message,
                                      MirtRoomView room, bool locked, QPoint globalPos,
                                      MirtMessageMenuActions actions) {
    const QPointer<QWidget> host(hostWidget);
    // This raw pointer is used up to the opening of the popup and not after it. What the later
    // steps need is copied into locals first.
    ProviderContainer* c = container.get();
    const auto repository = c ? c->read(mirtChatRepositoryProvider) : nullptr;
    if (!repository || !host) co_return;

    MirtMessageMenuInputs in;
    in.message = message;
    in.room = room;
    in.locked = locked;
    in.me = repository->myId();
    in.now = repository->serverNow();
    // Pins that have not loaded count as none, so the menu then offers to pin.
    const auto pins = c->read(mirtRoomPinsProvider(room.id)).valueOrNull().value_or(QList<MirtMessageView>{});
    const QString& id = message.message.id;
    // An unsent message has an empty id and is never looked up among the pins.
    in.pinned = !id.isEmpty() &&
                std::any_of(pins.begin(), pins.end(), [&](const MirtMessageView& p) { return p.id == id; });
    in.staff = c->read(mirtIsStaffProvider);
    in.buzzEnabled = c->read(mirtBuzzEnabledProvider);
    in.desktop = true;
    // The popup entries are reduced to value and text; icon and colour are added again in
    // mirtMessageMenuEntries.
    for (const auto& entry : mirtReportMenuItems(message.message, id.isEmpty(), in.me))
        in.safety.append({entry.value.toString(), entry.text});
    // Only what the pane can carry out is offered.
    const QHash<QString, bool> paneCan = {
        {kMirtMenuReactionRow, bool(actions.toggleReaction)}, {u"reply"_s, bool(actions.reply)},
        {u"mention"_s, bool(actions.mention)},               {u"saveImages"_s, bool(actions.saveImages)},
        {u"toTask"_s, bool(actions.toTask)},                 {u"edit"_s, bool(actions.edit)},
        {u"recall"_s, bool(actions.recall)},                 {u"assign"_s, bool(actions.assign)},
        {u"buzz"_s, bool(actions.buzz)},
    };
    auto groups = mirtMessageMenuGroups(in);
    for (auto& group : groups)
        group.removeIf([&](const MirtMessageMenuItem& item) { return !paneCan.value(item.value, true); });
    // The step above can empty a group, for instance one that held just saveImages, and
    // mirtMessageMenuEntries relies on there being none.
    groups.removeIf([](const QList<MirtMessageMenuItem>& group) { return group.isEmpty(); });
    if (groups.isEmpty()) co_return;
    const bool pinned = in.pinned;
    const qint64 me = repository->myId();
    // Fetched now for the reaction picker, which may open after the popup has closed.
    std::shared_ptr<PreferencesStore> preferences = c->read(preferencesStoreProvider);

    auto showing = MirtPopupMenu::show(host, globalPos, mirtMessageMenuEntries(groups, message, me),
                                       u"messageMenu"_s);
    const auto picked = co_await std::move(showing);
    // Stops when the menu was dismissed without a pick, or when the widget was destroyed while it
    // was open.
    if (!picked || !host) co_return;
    const QString value = picked->toString();

    // Reactions report their own failures.
    if (const auto emoji = mirtMenuReactionEmoji(value)) {
        if (actions.toggleReaction) {
            // A tap on an emoji the user has already given takes it back, any other adds it. This
            // goes by the reactions the message had when the menu opened.
            const bool on = !mirtReactionHas(message.message.reactions, *emoji, me);
            auto toggling = actions.toggleReaction(message.message, *emoji, on);
            co_await std::move(toggling);
        }
        co_return;
    }
    if (value == u"reactMore"_s) {
        auto picking = showMirtReactionPicker(host, preferences);
        const auto emoji = co_await std::move(picking);
        // The picker is a second wait, so host is checked once more. An empty result means no
        // emoji was chosen.
        if (!emoji || !host || !actions.toggleReaction) co_return;
        // The picker adds the emoji and never removes one, unlike the row above.
        auto toggling = actions.toggleReaction(message.message, *emoji, true);
        co_await std::move(toggling);
        co_return;
    }

    std::exception_ptr failure;
    try {
        // An exception thrown in runChosen surfaces at the co_await, so that has to stand inside
        // the try as well.
        auto running = runChosen(host, container, repository, message, room, pinned, value, actions);
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    reportChatError(failure, {}, u"訊息選單操作失敗"_s);
    // The report above is made in either case, while the notice is skipped if the pane is hidden
    // or gone.
    messageMenuNotice(host, mirtErrorText(failure));
}
