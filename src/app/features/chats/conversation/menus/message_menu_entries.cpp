/*
 * Works out which entries the menu of one message offers and in what order. Flags such as live and
 * social are derived once, then each entry joins one of six groups by index when its own condition
 * holds, and empty groups are dropped at the end. No action runs here: an entry carries a value
 * string that the menu code matches later, so renaming a value here means renaming it there as
 * well.
 */
#include "features/chats/conversation/menus/message_menu_entries.h"

#include "features/buzz/models/mirt_buzz_rules.h"
#include "features/chat/logic/chat_model_utils.h"
#include "features/chat/logic/files/mirt_download_all.h"
#include "features/chat/logic/tasks/mirt_poll_rules.h"
#include "features/chat/logic/tasks/mirt_todo_labels.h"

using namespace Qt::StringLiterals;

QList<QList<MirtMessageMenuItem>> mirtMessageMenuGroups(const MirtMessageMenuInputs& in) {
    const MirtMessageView& m = in.message.message;
    const bool pending = m.id.isEmpty();
    const bool archived = in.room.archivedAt.has_value();
    const bool recalled = m.isRecalled();
    // Copy, save, recall and the unsent entries do not test live, so a locked room can still offer
    // them.
    const bool live = !pending && !recalled && m.kind != MirtMessageKind::system && !archived &&
                      !in.locked;
    const bool social = live && !in.room.official.has_value();
    const bool direct = in.room.type == MirtRoomType::direct;
    qsizetype images = 0;
    for (const auto& file : m.files) images += file.kind == MirtFileKind::image;

    QList<QList<MirtMessageMenuItem>> groups(6);
    if (live) groups[0].append({kMirtMenuReactionRow, {}});

    if (pending && in.message.status == ChatSendStatus::failed &&
        mirtSendRetryable(m, in.message.error, in.message.maybeDelivered, archived))
        groups[1].append({u"retry"_s, u"重新傳送"_s});
    if (pending && !in.message.maybeDelivered && in.message.status != ChatSendStatus::sending)
        groups[1].append({u"discard"_s, u"刪除"_s});

    if (social) groups[2].append({u"reply"_s, u"回覆"_s});
    // Both ids are optional: with no id for the user, a known sender compares unequal and the
    // mention is offered.
    if (social && !direct && m.senderId && m.senderId != in.me)
        groups[2].append({u"mention"_s, u"@"_s + m.senderName});
    if (!m.text.isEmpty() && !recalled && m.kind != MirtMessageKind::sticker)
        groups[2].append({u"copy"_s, u"複製"_s});
    if (!pending && !recalled && in.desktop && images > 0)
        groups[2].append({u"saveImages"_s, mirtDownloadImagesLabel(images)});

    if (live) {
        groups[3].append({u"pin"_s, in.pinned ? u"取消置頂"_s : u"置頂"_s});
        groups[3].append({u"todo"_s, m.todo ? u"取消待辦"_s : u"設為待辦"_s});
        groups[3].append({u"assign"_s, u"指定負責人…"_s});
        if (in.me && mirtTodoCanClaim(m, *in.me)) groups[3].append({u"claim"_s, u"認領工作"_s});
    }
    // A direct room whose peer is the user gets no buzz entry.
    if (social && in.buzzEnabled && (!direct || in.room.peerId != in.me) &&
        mirtCanBuzzMessage(m, pending))
        groups[3].append({u"buzz"_s, u"打訊息"_s});
    if (!pending && in.staff && mirtCanSendToTask(m)) groups[3].append({u"toTask"_s, u"傳入札沃"_s});

    if (in.me) {
        if (!in.locked && !archived && !in.room.official && mirtCanEdit(m, *in.me, in.now))
            groups[4].append({u"edit"_s, u"編輯"_s});
        if (!archived && mirtCanRecall(m, *in.me, in.room.myRole, in.now, in.room.type))
            groups[4].append({u"recall"_s, u"收回"_s});
    }

    groups[5] = in.safety;
    // Has to come last, since the lines above address the groups by fixed index; with only copy
    // available, six groups shrink to one.
    groups.removeIf([](const QList<MirtMessageMenuItem>& group) { return group.isEmpty(); });
    return groups;
}
