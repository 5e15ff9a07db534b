// What the pane does for one message: the menu's actions and the bubble's own controls.
#include "features/chats/conversation/conversation_pane.h"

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
#include "features/chats/conversation/menus/mirt_failed_message_sheet.h"
#include "features/chats/conversation/timeline/conversation_rows.h"
#include "features/todos/mirt_message_to_task.h"
#include "features/todos/mirt_set_todo_state.h"
#include "features/todos/mirt_todo_assign_dialog.h"

#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<void> paneActionDone() { co_return; }

}  // namespace

MirtMessageMenuActions ConversationPane::menuActions() {
    QPointer<ConversationPane> pane(this);
    const ProviderContainerHandle container = _container.handle();
    MirtMessageMenuActions actions;
    actions.reply = [pane](const MirtMessageView& message) {
        if (!pane) return;
        pane->setReplyTo(message);
        pane->_composer->focusInput();
    };
    actions.mention = [pane](const MirtMessageView& message) {
        if (!pane || !message.senderId) return;
        ChatMemberOption member;
        member.id = *message.senderId;
        member.name = message.senderName;
        pane->_composer->insertMention(member);
    };
    actions.edit = [pane, container](MirtMessageView message, MirtRoomView room) {
        return mirtEditMessage(pane, container, std::move(message), std::move(room));
    };
    actions.toggleReaction = [pane, container](MirtMessageView message, QString emoji, std::optional<bool> on) {
        return react(pane, container, std::move(message), std::move(emoji), on);
    };
    actions.recall = [pane, container](MirtMessageView message) { return recall(pane, container, std::move(message)); };
    actions.saveImages = [pane, container](QList<MirtFileRef> images) {
        return saveImages(pane, container, std::move(images));
    };
    actions.toTask = [pane, container](MirtMessageView message, MirtRoomView room) {
        return sendToTask(pane, container, std::move(message), std::move(room));
    };
    actions.assign = [pane](MirtMessageView message) { return showMirtTodoAssignDialog(pane, std::move(message)); };
    actions.buzz = [pane, container](MirtMessageView message, MirtRoomView room) {
        return buzz(pane, container, std::move(message), std::move(room));
    };
    return actions;
}

void ConversationPane::fillBubbleActions(MirtBubbleParams& p, const ChatMessage& listed) {
    QPointer<ConversationPane> pane(this);
    const auto& v = listed.message;
    p.onFailedTap = [pane, listed] { return onFailedTap(pane, listed); };
    const bool fromBlocked = p.quoteFromBlocked;
    p.onQuoteTap = [pane, fromBlocked](QString quotedId) {
        if (pane && fromBlocked) pane->toast(u"這則訊息來自你已封鎖的使用者"_s);
        else if (pane) pane->jumpTo(quotedId);
        return paneActionDone();
    };
    const bool pending = v.id.isEmpty();
    if (!pending && !_d.locked && !_d.archived) {
        const ProviderContainerHandle container = _container.handle();
        const MirtMessageView message = v;
        p.onReact = [pane, container, message](QString emoji) {
            return react(pane, container, message, std::move(emoji), std::nullopt);
        };
        p.onTodoToggle = [pane, container, message](bool done) { return toggleTodo(pane, container, message, done); };
        if (v.poll && !(_d.room && _d.room->official)) {
            const QString id = v.id;
            p.onVote = [pane, container, id](QList<QString> options) {
                return pollAction(pane, container, id, PollStep::vote, std::move(options), {});
            };
            p.onAddOption = [pane, container, id](QString label) {
                return pollAction(pane, container, id, PollStep::addOption, {}, std::move(label));
            };
            p.onClosePoll = [pane, container, id] { return pollAction(pane, container, id, PollStep::close, {}, {}); };
        }
    }
    MirtAvatarTapInputs in;
    in.myId = _d.myId;
    in.quillowRoom = _d.room && _d.room->type == MirtRoomType::quillow;
    in.isDirect = _d.isDirect;
    in.canStartCallNow = false;  // no call can be started from the pane until the calls side exists
    in.isStaff = _d.isStaff;
    in.blocked = _d.blocked;
    in.memberIds = _d.memberIds;  // shared, not copied
    if (v.senderId && mirtAvatarTappable(v, in)) {
        const qint64 sender = *v.senderId;
        const QString name = v.senderName;
        const auto avatar = _d.avatarById.value(sender, std::nullopt);
        p.onAvatarTap = [pane, sender, name, avatar] { return onAvatarTap(pane, sender, name, avatar); };
    }
}

QCoro::Task<void> ConversationPane::react(QPointer<ConversationPane> pane, ProviderContainerHandle container,
                                          MirtMessageView message, QString emoji, std::optional<bool> on) {
    ProviderContainer* c = container.get();
    const auto repository = c ? c->read(mirtChatRepositoryProvider) : nullptr;
    if (!repository) co_return;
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
        if (pane) pane->toast(u"每則訊息最多 20 種表情，可以選擇既有的表情"_s);
        co_return;
    }
    if (!failure) co_return;
    reportChatError(failure, {}, u"表情回應失敗"_s);
    if (pane) pane->toast(mirtErrorText(failure));
}

namespace {
QCoro::Task<void> paneDropPollAnswer(QCoro::Task<MirtMessageView> step) {
    co_await std::move(step);
}
}  // namespace

// Failures go back to the poll card, which reports and shows them. A vote or a new option follows
// the poll to the bottom when it becomes the newest message; closing does not.
QCoro::Task<void> ConversationPane::pollAction(QPointer<ConversationPane> pane, ProviderContainerHandle container,
                                               QString pollId, PollStep step, QList<QString> options,
                                               QString label) {
    ProviderContainer* c = container.get();
    const auto repository = c ? c->read(mirtChatRepositoryProvider) : nullptr;
    if (!repository || !pane) co_return;
    if (step == PollStep::close) {
        auto closing = repository->closePoll(pollId);
        co_await std::move(closing);
        co_return;
    }
    auto answer = step == PollStep::vote ? repository->votePoll(pollId, std::move(options))
                                         : repository->addPollOption(pollId, std::move(label));
    auto action = paneDropPollAnswer(std::move(answer));
    if (!pane->_scroll) {
        co_await std::move(action);
        co_return;
    }
    auto following = pane->_scroll->ownPollAction(pollId, std::move(action));
    co_await std::move(following);
}

QCoro::Task<void> ConversationPane::toggleTodo(QPointer<ConversationPane> pane, ProviderContainerHandle container,
                                               MirtMessageView message, bool done) {
    ProviderContainer* c = container.get();
    const auto repository = c ? c->read(mirtChatRepositoryProvider) : nullptr;
    if (!repository) co_return;
    auto setting = mirtSetTodoState(pane, repository, std::move(message), done ? MirtTodoState::done : MirtTodoState::open);
    co_await std::move(setting);
}

// Failures go on to the menu's trap.
QCoro::Task<void> ConversationPane::recall(QPointer<ConversationPane> pane, ProviderContainerHandle container,
                                           MirtMessageView message) {
    if (!pane) co_return;
    MirtConfirmSpec spec;
    spec.title = u"收回訊息"_s;
    spec.message = u"確定要收回這則訊息嗎？所有成員都會看到「此訊息已收回」。"_s;
    spec.actionLabel = u"收回"_s;
    spec.destructive = true;
    spec.key = u"recallDialog"_s;
    auto* dialog = new MirtConfirmDialog(pane, std::move(spec));
    if (auto* action = dialog->findChild<QPushButton*>(u"recallDialogAction"_s)) action->setObjectName(u"recallConfirm"_s);
    auto asking = dialog->ask();
    const auto answer = co_await std::move(asking);
    if (answer != MirtDialogResult::yes || !pane) co_return;
    ProviderContainer* c = container.get();
    const auto repository = c ? c->read(mirtChatRepositoryProvider) : nullptr;
    if (!repository) co_return;
    auto recalling = repository->recall(message.id);
    co_await std::move(recalling);
}

namespace {

// The save itself; the caller keeps the pane's flag.
QCoro::Task<void> paneSaveImagesInto(QPointer<ConversationPane> pane, std::function<void(const QString&)> toast,
                                     std::shared_ptr<MirtPlatformAdapters> platform, QList<MirtFileRef> images) {
    if (!platform || !platform->filePicker) co_return;
    MirtFilePickOptions options;
    options.title = u"選擇要存放照片的資料夾"_s;
    auto choosing = platform->filePicker->pickFolder(pane, options);
    const auto folder = co_await std::move(choosing);
    if (!folder || !pane) co_return;
    toast(u"正在下載 "_s + QString::number(images.size()) + u" 張照片…"_s);
    // The download goes on into the folder when the pane closes, so it runs on the system clock
    // rather than one its container owns; only the summary needs the pane.
    auto saving = mirtSaveImagesTo(*folder, std::move(images));
    const auto result = co_await std::move(saving);
    if (!pane) co_return;
    showMirtMessage(pane, mirtDownloadAllMessage(result));
}

}  // namespace

QCoro::Task<void> ConversationPane::saveImages(QPointer<ConversationPane> pane, ProviderContainerHandle container,
                                               QList<MirtFileRef> images) {
    if (!pane) co_return;
    if (pane->_savingImages) {
        pane->toast(u"照片下載中，請稍候"_s);
        co_return;
    }
    ProviderContainer* c = container.get();
    if (!c) co_return;
    pane->_savingImages = true;
    const auto toast = [pane](const QString& text) {
        if (pane) pane->toast(text);
    };
    std::exception_ptr failure;
    try {
        auto saving = paneSaveImagesInto(pane, toast, c->read(mirtPlatformAdaptersProvider), std::move(images));
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (pane) pane->_savingImages = false;
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> ConversationPane::sendToTask(QPointer<ConversationPane> pane, ProviderContainerHandle container,
                                               MirtMessageView message, MirtRoomView room) {
    if (!pane) co_return;
    auto asking = showMirtMessageToTaskDialog(pane, std::move(message), room.boardId);
    const auto result = co_await std::move(asking);
    if (!pane || !result) co_return;
    showMirtMessageToTaskResult(pane, container, *result);
}

QCoro::Task<void> ConversationPane::buzz(QPointer<ConversationPane> pane, ProviderContainerHandle container,
                                         MirtMessageView message, MirtRoomView room) {
    ProviderContainer* c = container.get();
    const auto repository = c ? c->read(mirtChatRepositoryProvider) : nullptr;
    if (!pane || !repository) co_return;
    const qint64 roomId = pane->_roomId;
    auto picking = pickMirtBuzzTargets(pane, *c, message.mentions, repository->myId(), roomId, room.type);
    const auto pick = co_await std::move(picking);
    if (!pick || !pane || message.roomId != roomId) co_return;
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
    if (failure) reportChatError(failure, {}, u"打訊息失敗"_s);
    if (pane) pane->toast(failure ? mirtBuzzErrorText(failure) : u"已打訊息"_s);
}

QCoro::Task<void> ConversationPane::onFailedTap(QPointer<ConversationPane> pane, ChatMessage message) {
    if (!pane || !pane->_d.room) co_return;
    auto sheet = showMirtFailedMessageSheet(pane, pane->_container.handle(), std::move(message), *pane->_d.room);
    co_await std::move(sheet);
}

QCoro::Task<void> ConversationPane::onAvatarTap(QPointer<ConversationPane> pane, qint64 senderId, QString name,
                                                std::optional<QString> avatar) {
    if (!pane || !pane->_d.room) co_return;
    const auto& room = *pane->_d.room;
    MirtSenderTap tap;
    tap.userId = senderId;
    tap.name = std::move(name);
    tap.avatar = std::move(avatar);
    if (room.type == MirtRoomType::direct) tap.directRoomId = room.id;
    tap.push = pane->_standalone;
    tap.navigate = [pane](qint64 roomId, bool push) {
        if (pane) Q_EMIT pane->roomRequested(roomId, push);
    };
    QPointer<MirtSenderTapGate> gate(pane->_senderTaps);
    auto tapping = gate->tap(pane, pane->_container.handle(), std::move(tap));
    co_await std::move(tapping);
}
