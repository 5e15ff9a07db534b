/*
 * Carries out what a user does to one message and hands these operations out as callbacks, through
 * menuActions for the message menu and fillBubbleActions for the bubble. Work that has to wait
 * runs in static coroutines, which take a guarded pointer to this object and a container handle by
 * value, because the pane can close while a dialog or request is open. After a wait they check the
 * guard again before touching the pane. The view is a shared reference, read when an action runs.
 * Some operations tell the user about a failure themselves, while others let the exception reach
 * whoever awaits the callback.
 */
#include "features/chats/conversation/conversation_actions.h"

#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/buzz/views/mirt_buzz_pick.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/logic/chat_errors.h"
#include "features/chat/logic/files/mirt_download_all.h"
#include "features/chat/platform/mirt_save_files.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chats/composer/chat_composer.h"
#include "features/chats/conversation/menus/mirt_edit_message_dialog.h"
#include "features/chats/conversation/conversation_sender_call.h"
#include "features/chats/conversation/conversation_view.h"
#include "features/chats/conversation/menus/mirt_failed_message_sheet.h"
#include "features/chats/conversation/menus/mirt_sender_sheet.h"
#include "features/chats/conversation/timeline/conversation_rows.h"
#include "features/chats/conversation/timeline/conversation_scroll.h"
#include "features/todos/mirt_message_to_task.h"
#include "features/todos/mirt_set_todo_state.h"
#include "features/todos/mirt_todo_assign_dialog.h"

#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

// An already finished task, for callbacks that must return one but do their work synchronously,
// such as the quote tap.
QCoro::Task<void> paneActionDone() { co_return; }

}  // namespace

// The host becomes the QObject parent, so this object dies with it. The view is kept by reference:
// it must outlive this object, and later changes to it are seen without being passed in again.
ConversationActions::ConversationActions(QWidget* host, ProviderContainer& container, const ConversationView& view,
                                         qint64 roomId, bool standalone, ChatComposer* composer,
                                         ConversationScroll* scroll, ConversationActionsHooks hooks)
    : QObject(host),
      _host(host),
      _container(container.handle()),
      _view(view),
      _roomId(roomId),
      _standalone(standalone),
      _composer(composer),
      _scroll(scroll),
      _hooks(std::move(hooks)),
      _senderTaps(new MirtSenderTapGate(this)) {}

ConversationActions::~ConversationActions() = default;

void ConversationActions::toast(const QString& text) {
    if (_host) showMirtToast(_host, text);
}

QCoro::Task<void> ConversationActions::openMenu(ChatMessage message, QPointer<QWidget> box, QPoint pos) {
    // Without the bubble, the host or a known room there is nothing to open a menu for, so the
    // request ends silently.
    if (!box || !_host || !_view.room) co_return;
    // pos is local to box, so it is mapped to screen coordinates here, before the first
    // suspension, while box is known to be alive.
    auto menu = showMirtMessageMenu(_host, _container, std::move(message), *_view.room, _view.locked,
                                    box->mapToGlobal(pos), menuActions());
    co_await std::move(menu);
}

// The callbacks capture a guarded pointer and the container handle instead of this, since a menu
// may still call them after the pane has closed. Those that work on the pane itself then do
// nothing; edit and assign are still called, with a null host.
MirtMessageMenuActions ConversationActions::menuActions() {
    QPointer<ConversationActions> self(this);
    const ProviderContainerHandle container = _container;
    MirtMessageMenuActions actions;
    actions.reply = [self](const MirtMessageView& message) {
        if (!self) return;
        self->_hooks.setReplyTo(message);
        if (self->_composer) self->_composer->focusInput();
    };
    actions.mention = [self](const MirtMessageView& message) {
        // A message without a sender id cannot be mentioned, because the member option is built
        // around that id.
        if (!self || !message.senderId || !self->_composer) return;
        ChatMemberOption member;
        member.id = *message.senderId;
        member.name = message.senderName;
        self->_composer->insertMention(member);
    };
    actions.edit = [self, container](MirtMessageView message, MirtRoomView room) {
        return mirtEditMessage(self ? self->_host : nullptr, container, std::move(message), std::move(room));
    };
    // on passes an explicit choice through to the repository. The bubble's own reaction chips use
    // the same react coroutine but give nullopt.
    actions.toggleReaction = [self, container](MirtMessageView message, QString emoji, std::optional<bool> on) {
        return react(self, container, std::move(message), std::move(emoji), on);
    };
    actions.recall = [self, container](MirtMessageView message) { return recall(self, container, std::move(message)); };
    actions.saveImages = [self, container](QList<MirtFileRef> images) {
        return saveImages(self, container, std::move(images));
    };
    actions.toTask = [self, container](MirtMessageView message, MirtRoomView room) {
        return sendToTask(self, container, std::move(message), std::move(room));
    };
    actions.assign = [self, container](MirtMessageView message) {
        return showMirtTodoAssignDialog(self ? self->_host : nullptr, container, std::move(message));
    };
    actions.buzz = [self, container](MirtMessageView message, MirtRoomView room) {
        return buzz(self, container, std::move(message), std::move(room));
    };
    return actions;
}

// Sets callbacks on p according to the message and the current view. A control that does not apply
// keeps the callback it came with, so the caller should pass fresh parameters.
void ConversationActions::fillBubbleActions(MirtBubbleParams& p, const ChatMessage& listed) {
    QPointer<ConversationActions> self(this);
    const auto& v = listed.message;
    // The message is captured by value, since the tap can come long after the list behind this
    // reference has changed.
    p.onFailedTap = [self, listed] { return onFailedTap(self, listed); };
    // Copied out now: p is the caller's object and may be gone by the time the quote is tapped.
    const bool fromBlocked = p.quoteFromBlocked;
    p.onQuoteTap = [self, fromBlocked](QString quotedId) {
        if (self && fromBlocked) self->toast(u"這則訊息來自你已封鎖的使用者"_s);
        else if (self) self->_hooks.jumpTo(quotedId);
        return paneActionDone();
    };
    // An empty id marks a message still pending. It gets no reaction, to-do or poll callbacks, but
    // keeps the failed mark and the quote.
    const bool pending = v.id.isEmpty();
    if (!pending && !_view.locked && !_view.archived) {
        const ProviderContainerHandle container = _container;
        const MirtMessageView message = v;
        p.onReact = [self, container, message](QString emoji) {
            return react(self, container, message, std::move(emoji), std::nullopt);
        };
        p.onTodoToggle = [self, container, message](bool done) { return toggleTodo(self, container, message, done); };
        // Poll callbacks are left out in an official room. When the room is not known yet, they
        // are set.
        if (v.poll && !(_view.room && _view.room->official)) {
            const QString id = v.id;
            p.onVote = [self, container, id](QList<QString> options) {
                return pollAction(self, container, id, PollStep::vote, std::move(options), {});
            };
            p.onAddOption = [self, container, id](QString label) {
                return pollAction(self, container, id, PollStep::addOption, {}, std::move(label));
            };
            p.onClosePoll = [self, container, id] { return pollAction(self, container, id, PollStep::close, {}, {}); };
        }
    }
    MirtAvatarTapInputs in;
    in.myId = _view.myId;
    in.quillowRoom = _view.room && _view.room->isQuillow();
    in.isDirect = _view.isDirect;
    in.canStartCallNow = _view.canStartCallNow;
    in.isStaff = _view.isStaff;
    in.blocked = _view.blocked;
    in.memberIds = _view.memberIds;  // shared, not copied
    // The sender's id is needed for the tap itself, so a message without one gets no avatar
    // callback, whatever the tappable check would say.
    if (v.senderId && mirtAvatarTappable(v, in)) {
        const qint64 sender = *v.senderId;
        const QString name = v.senderName;
        // A sender missing from the map gives nullopt, so the tap goes on without a picture.
        const auto avatar = _view.avatarById.value(sender, std::nullopt);
        p.onAvatarTap = [self, sender, name, avatar] { return onAvatarTap(self, sender, name, avatar); };
    }
}

QCoro::Task<void> ConversationActions::react(QPointer<ConversationActions> self, ProviderContainerHandle container,
                                          MirtMessageView message, QString emoji, std::optional<bool> on) {
    // The handle can outlive its container, in which case get gives null and the action ends
    // without a word.
    ProviderContainer* c = container.get();
    const auto repository = c ? c->read(mirtChatRepositoryProvider) : nullptr;
    if (!repository) co_return;
    // At most one of failure and full is set. When neither is, the reaction went through or the
    // user signed out meanwhile, and both cases end quietly.
    std::exception_ptr failure;
    bool full = false;
    try {
        auto reacting = repository->react(std::move(message), std::move(emoji), on);
        co_await std::move(reacting);
    } catch (const MirtReactionKindsFull&) {
        full = true;  // the user's own limit: told, not reported
    } catch (const MirtChatDisposed&) {
        // signed out meanwhile: nothing to tell
    } catch (...) {
        failure = std::current_exception();
    }
    if (full) {
        if (self) self->toast(u"每則訊息最多 20 種表情，可以選擇既有的表情"_s);
        co_return;
    }
    if (!failure) co_return;
    // The report is made even when the pane has closed; only the toast depends on it.
    reportChatError(failure, {}, u"表情回應失敗"_s);
    if (self) self->toast(mirtErrorText(failure));
}

namespace {
// Turns the repository's answer into a task without a value, the form the code below hands to
// ownPollAction. An exception from the step still passes through.
QCoro::Task<void> paneDropPollAnswer(QCoro::Task<MirtMessageView> step) {
    co_await std::move(step);
}
}  // namespace

// Failures go back to the poll card, which reports and shows them. A vote or a new option follows
// the poll to the bottom when it becomes the newest message; closing does not.
QCoro::Task<void> ConversationActions::pollAction(QPointer<ConversationActions> self, ProviderContainerHandle container,
                                               QString pollId, PollStep step, QList<QString> options,
                                               QString label) {
    ProviderContainer* c = container.get();
    const auto repository = c ? c->read(mirtChatRepositoryProvider) : nullptr;
    // Unlike react, this needs the live object as well, because the scroll is read from it below.
    if (!repository || !self) co_return;
    if (step == PollStep::close) {
        auto closing = repository->closePoll(pollId);
        co_await std::move(closing);
        co_return;
    }
    // A vote uses options and a new option uses label, and the other argument arrives empty. QCoro
    // tasks start when called, so the request is already under way before the scroll gets
    // involved.
    auto answer = step == PollStep::vote ? repository->votePoll(pollId, std::move(options))
                                         : repository->addPollOption(pollId, std::move(label));
    auto action = paneDropPollAnswer(std::move(answer));
    // The scroll may have been destroyed before the pane's actions. The answer is then awaited
    // directly, so failures still reach the poll card.
    if (!self->_scroll) {
        co_await std::move(action);
        co_return;
    }
    auto following = self->_scroll->ownPollAction(pollId, std::move(action));
    co_await std::move(following);
}

QCoro::Task<void> ConversationActions::toggleTodo(QPointer<ConversationActions> self, ProviderContainerHandle container,
                                               MirtMessageView message, bool done) {
    ProviderContainer* c = container.get();
    const auto repository = c ? c->read(mirtChatRepositoryProvider) : nullptr;
    if (!repository) co_return;
    // The tick maps to two states: true gives done and false gives open. Nothing is caught here,
    // so an exception goes to whoever awaits the callback.
    auto setting = mirtSetTodoState(self ? self->_host : nullptr, repository, std::move(message), done ? MirtTodoState::done : MirtTodoState::open);
    co_await std::move(setting);
}

// Failures go on to the menu's trap.
QCoro::Task<void> ConversationActions::recall(QPointer<ConversationActions> self, ProviderContainerHandle container,
                                           MirtMessageView message) {
    if (!self) co_return;
    MirtConfirmSpec spec;
    spec.title = u"收回訊息"_s;
    spec.message = u"確定要收回這則訊息嗎？所有成員都會看到「此訊息已收回」。"_s;
    spec.actionLabel = u"收回"_s;
    spec.destructive = true;
    spec.key = u"recallDialog"_s;
    if (!self->_host) co_return;
    auto* dialog = new MirtConfirmDialog(self->_host, std::move(spec));
    // The name looked up begins with the key set above, so the two have to change together. If no
    // such button is found, the dialog goes on without the new name.
    if (auto* action = dialog->findChild<QPushButton*>(u"recallDialogAction"_s)) action->setObjectName(u"recallConfirm"_s);
    auto asking = dialog->ask();
    const auto answer = co_await std::move(asking);
    // Any answer other than yes leaves the message alone, and so does a pane that closed while the
    // question was open.
    if (answer != MirtDialogResult::yes || !self) co_return;
    // The repository is read after the answer, not before, because the container may have gone
    // while the dialog waited.
    ProviderContainer* c = container.get();
    const auto repository = c ? c->read(mirtChatRepositoryProvider) : nullptr;
    if (!repository) co_return;
    auto recalling = repository->recall(message.id);
    co_await std::move(recalling);
}

namespace {

// The save itself; the caller keeps the actions' flag.
QCoro::Task<void> paneSaveImagesInto(QPointer<QWidget> host, std::function<void(const QString&)> toast,
                                     std::shared_ptr<MirtPlatformAdapters> platform, QList<MirtFileRef> images) {
    // Platforms without a file picker end here, before anything is shown.
    if (!platform || !platform->filePicker) co_return;
    MirtFilePickOptions options;
    options.title = u"選擇要存放照片的資料夾"_s;
    auto choosing = platform->filePicker->pickFolder(host, options);
    const auto folder = co_await std::move(choosing);
    // No folder means the choice was cancelled. A host lost during the dialog also stops the save
    // before any download begins.
    if (!folder || !host) co_return;
    // Three images give "正在下載 3 張照片…". The count has to be read here, because the list is moved
    // into the save below.
    toast(u"正在下載 "_s + QString::number(images.size()) + u" 張照片…"_s);
    // The download goes on into the folder when the pane closes, so it runs on the system clock
    // rather than one its container owns; only the summary needs the pane.
    auto saving = mirtSaveImagesTo(*folder, std::move(images));
    const auto result = co_await std::move(saving);
    if (!host) co_return;
    showMirtMessage(host, mirtDownloadAllMessage(result));
}

}  // namespace

QCoro::Task<void> ConversationActions::saveImages(QPointer<ConversationActions> self, ProviderContainerHandle container,
                                               QList<MirtFileRef> images) {
    if (!self) co_return;
    // A second request while one runs gets a toast and is not queued. The flag belongs to this
    // object, so the limit is per pane.
    if (self->_savingImages) {
        self->toast(u"照片下載中，請稍候"_s);
        co_return;
    }
    ProviderContainer* c = container.get();
    // Checked before the flag goes up: returning after that point would leave it set and block
    // later saves from this pane.
    if (!c) co_return;
    self->_savingImages = true;
    // Guarded on its own, since the save calls it after the folder dialog, when the pane may be
    // gone.
    const auto toast = [self](const QString& text) {
        if (self) self->toast(text);
    };
    // The exception is held so that the flag is lowered on success and failure alike, then
    // rethrown for the caller to deal with.
    std::exception_ptr failure;
    try {
        auto saving = paneSaveImagesInto(self->_host, toast, c->read(mirtPlatformAdaptersProvider), std::move(images));
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) self->_savingImages = false;
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> ConversationActions::sendToTask(QPointer<ConversationActions> self, ProviderContainerHandle container,
                                               MirtMessageView message, MirtRoomView room) {
    if (!self || !self->_host) co_return;
    auto asking = showMirtMessageToTaskDialog(self->_host, container, std::move(message), room.boardId);
    const auto result = co_await std::move(asking);
    // A dialog closed without a result shows nothing. The host is checked again because the
    // outcome is displayed over it.
    if (!self || !self->_host || !result) co_return;
    showMirtMessageToTaskResult(self->_host, container, *result);
}

QCoro::Task<void> ConversationActions::buzz(QPointer<ConversationActions> self, ProviderContainerHandle container,
                                         MirtMessageView message, MirtRoomView room) {
    ProviderContainer* c = container.get();
    const auto repository = c ? c->read(mirtChatRepositoryProvider) : nullptr;
    if (!self || !self->_host || !repository) co_return;
    // Copied so that the comparison after the dialog uses the room the targets were picked for.
    const qint64 roomId = self->_roomId;
    auto picking = pickMirtBuzzTargets(self->_host, *c, message.mentions, repository->myId(), roomId, room.type);
    const auto pick = co_await std::move(picking);
    // Ends when no targets were picked, when the pane has closed, or when the message belongs to a
    // room other than this pane's.
    if (!pick || !self || message.roomId != roomId) co_return;
    // The raw pointer from before the dialog may no longer be valid, so the container and the
    // repository are both fetched afresh from the handle.
    c = container.get();
    const auto current = c ? c->read(mirtChatRepositoryProvider) : nullptr;
    if (!current) co_return;
    std::exception_ptr failure;
    try {
        auto sending = current->startBuzz(message.id, pick->userIds);
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    // As with reactions, a failure is reported even without a pane, while the toast needs one.
    if (failure) reportChatError(failure, {}, u"打訊息失敗"_s);
    if (self) self->toast(failure ? mirtBuzzErrorText(failure) : u"已打訊息"_s);
}

QCoro::Task<void> ConversationActions::onFailedTap(QPointer<ConversationActions> self, ChatMessage message) {
    // The room is taken from the view at the moment of the tap, not when the bubble was filled, so
    // it may have become unavailable since.
    if (!self || !self->_host || !self->_view.room) co_return;
    auto sheet = showMirtFailedMessageSheet(self->_host, self->_container, std::move(message), *self->_view.room);
    co_await std::move(sheet);
}

QCoro::Task<void> ConversationActions::onAvatarTap(QPointer<ConversationActions> self, qint64 senderId, QString name,
                                                std::optional<QString> avatar) {
    if (!self || !self->_host || !self->_view.room) co_return;
    // This refers into the shared view, which a render can change, so it is used only before the
    // first suspension.
    const auto& room = *self->_view.room;
    MirtSenderTap tap;
    tap.userId = senderId;
    tap.name = std::move(name);
    tap.avatar = std::move(avatar);
    // Set only in a direct room; a group leaves it empty, and the call's direct flag below follows
    // from that.
    if (room.type == MirtRoomType::direct) tap.directRoomId = room.id;
    tap.push = self->_standalone;
    tap.navigate = [self](qint64 roomId, bool push) {
        if (self) self->_hooks.openRoom(roomId, push);
    };
    // Taken before anything navigates: the pane may be gone when the call starts.
    const QPointer<QWidget> context(self->_host);
    const QPointer<MirtSnackBarHost> host(MirtSnackBarHost::nearest(self->_host));
    const ProviderContainerHandle container = self->_container;
    // Worked out before tap is moved into the gate, after which its fields can no longer be relied
    // on.
    const bool direct = tap.directRoomId.has_value();
    tap.startCall = [context, host, container, direct](qint64 roomId, bool video) {
        return mirtSenderSheetStartCall(context, container, host, roomId,
                                        video ? MirtCallKind::video : MirtCallKind::voice, direct);
    };
    QPointer<MirtSenderTapGate> gate(self->_senderTaps);
    auto tapping = gate->tap(self->_host, self->_container, std::move(tap));
    co_await std::move(tapping);
}
