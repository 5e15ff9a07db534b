/*
 * Decides whether an incoming copy of a message may change a to-do list, and how that list is
 * ordered and cut. MirtTodoVerSeen hands back the version known before a message arrived;
 * mirtApplyTodo takes that number as seenVer and weighs it, together with the listed copy's
 * version, against the message's own. An outdated copy can refresh the rest of an entry but not
 * its to-do. Otherwise an entry that stays is taken out, appended and put in place by
 * mirtSortTodos, whose order also decides what the length limit drops.
 */
#include "features/chat/logic/tasks/mirt_todo_lists.h"

#include "features/chat/logic/mirt_version_merges.h"
#include "features/chat/models/mirt_id.h"

#include <algorithm>

namespace {

constexpr qsizetype kMyOpenMax = 200;
constexpr qsizetype kMyDoneMax = 30;

// A message without a to-do counts as open here, so it sorts ahead of the done ones.
bool isOpen(const MirtMessageView& m) { return !m.todo || !m.todo->doneAt; }

QStringView setAtOf(const MirtMessageView& m) {
    return m.todo ? QStringView(m.todo->setAt) : QStringView();
}

QStringView doneAtOf(const MirtMessageView& m) {
    return m.todo && m.todo->doneAt ? QStringView(*m.todo->doneAt) : QStringView();
}

// Within a group a missing setAt yields an empty view, which compares below real text and
// therefore lands last.
bool todoBefore(const MirtMessageView& a, const MirtMessageView& b) {
    const bool openA = isOpen(a);
    if (openA != isOpen(b)) return openA;
    // ISO-8601 texts of one format compare as times; plain code-unit order keeps it exact.
    const int bySetAt = setAtOf(a).compare(setAtOf(b));
    if (bySetAt != 0) return bySetAt > 0;
    return compareMirtId(a.id, b.id) > 0;
}

qsizetype indexOfId(const QList<MirtMessageView>& list, const QString& id) {
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].id == id) return i;
    }
    return -1;
}

}  // namespace

qint64 MirtTodoVerSeen::note(const MirtMessageView& message) {
    const qint64 prev = verOf(message.id);
    // kNone is -2, so a to-do at version 0 is still stored the first time; an equal version later
    // leaves the entry alone.
    if ((message.todoVer == 0 && !message.todo) || prev >= message.todoVer) return prev;
    _seen.insert(message.id,
                 Seen{message.isRecalled() ? std::nullopt : message.todo, message.todoVer});
    return prev;
}

MirtMessageView MirtTodoVerSeen::apply(const MirtMessageView& message) const {
    const auto it = _seen.constFind(message.id);
    if (it == _seen.cend() || message.todoVer >= it->ver || message.isRecalled()) return message;
    MirtMessageView out = message;
    out.todo = it->todo;
    out.todoVer = it->ver;
    return out;
}

qint64 MirtTodoVerSeen::verOf(const QString& messageId) const {
    const auto it = _seen.constFind(messageId);
    return it == _seen.cend() ? kNone : it->ver;
}

QList<MirtMessageView> mirtApplyTodo(const QList<MirtMessageView>& list,
                                     const MirtMessageView& message, qint64 seenVer,
                                     const MirtTodoKeep& keep, qsizetype max) {
    const qsizetype i = indexOfId(list, message.id);
    const bool found = i >= 0;
    // Keep a newer poll or newer reactions that the listed copy already has.
    const MirtMessageView m =
        found ? mirtKeepNewerReactions(list[i], mirtKeepNewerPoll(list[i], message)) : message;

    // Equal versions are not stale: with seenVer 5, version 5 is applied and version 4 is not.
    const bool stale = m.todoVer < seenVer || (found && m.todoVer < list[i].todoVer);
    if (stale) {
        if (!found) return list;
        QList<MirtMessageView> out = list;
        // A recall takes effect even when the to-do version it carries is outdated.
        if (m.isRecalled()) {
            out.removeAt(i);
        } else {
            MirtMessageView refreshed = m;
            refreshed.todo = list[i].todo;
            refreshed.todoVer = list[i].todoVer;
            out[i] = std::move(refreshed);
        }
        return out;
    }

    if (!m.todo || m.isRecalled() || (keep && !keep(m))) {
        if (!found) return list;
        QList<MirtMessageView> out = list;
        out.removeAt(i);
        return out;
    }

    QList<MirtMessageView> out = list;
    if (found) out.removeAt(i);
    out.append(m);
    out = mirtSortTodos(out);
    // Cutting after the sort drops done entries before open ones; a negative max empties the list.
    if (out.size() > max) out.resize(std::max<qsizetype>(max, 0));
    return out;
}

QList<MirtMessageView> mirtSortTodos(const QList<MirtMessageView>& messages) {
    QList<MirtMessageView> out = messages;
    std::stable_sort(out.begin(), out.end(), todoBefore);
    return out;
}

QList<MirtMessageView> mirtTrimMyTodos(const QList<MirtMessageView>& list) {
    QList<MirtMessageView> open;
    QList<MirtMessageView> done;
    for (const auto& m : list) (isOpen(m) ? open : done).append(m);
    if (open.size() <= kMyOpenMax && done.size() <= kMyDoneMax) return list;

    open = mirtSortTodos(open);
    if (open.size() > kMyOpenMax) open.resize(kMyOpenMax);
    // Which done entries stay depends on finish time, not on setAt: of 35, the five finished
    // earliest go. The merged list is then sorted by setAt again.
    std::stable_sort(done.begin(), done.end(), [](const auto& a, const auto& b) {
        return doneAtOf(a).compare(doneAtOf(b)) > 0;
    });
    if (done.size() > kMyDoneMax) done.resize(kMyDoneMax);
    return mirtSortTodos(open + done);
}
