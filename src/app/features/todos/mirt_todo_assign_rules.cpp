/*
 * Works out what the to-do assignment dialog shows from plain state, without any widgets.
 * Resetting takes a message copy as the new starting point, and toggling then edits the selection.
 * The list rows and the footer are computed afresh from that state on each call, so neither keeps
 * anything between calls.
 */
#include "features/todos/mirt_todo_assign_rules.h"

#include "features/chat/logic/tasks/mirt_todo_labels.h"

#include <QtCore/QHash>

using namespace Qt::StringLiterals;

void MirtTodoAssignState::reset(const MirtMessageView& copy) {
    baseAssignees = copy.todo ? copy.todo->assignees : QList<MirtTodoAssignee>{};
    selection.clear();
    for (const auto& a : baseAssignees) selection.append(a.id);
    doneMode = mirtTodoDefaultDoneMode(copy);
    baseVersion = copy.todoVer;
    dirty = false;
    othersUpdated = false;
}

void MirtTodoAssignState::toggle(qint64 userId) {
    dirty = true;
    // Order counts: from [4, 9], toggling 4 twice gives [9, 4]. Dirty stays set even when the same
    // people end up selected; reset clears it.
    if (!selection.removeOne(userId)) selection.append(userId);
}

MirtTodoAssignRows mirtTodoAssignRows(const MirtTodoAssignState& state, const QList<MirtMemberView>& roomMembers,
                                      std::optional<qint64> myId) {
    MirtTodoAssignRows rows;
    rows.anyMember = !roomMembers.isEmpty();
    QList<MirtMemberView> ordered;
    for (const auto& m : roomMembers) {
        if (myId && m.id == *myId) ordered.prepend(m);
        else ordered.append(m);
    }
    const QString q = state.query();
    QSet<qint64> memberIds;
    for (const auto& m : ordered) {
        // Recorded before the filter, so a member the search hides is not mistaken for a former
        // one.
        memberIds.insert(m.id);
        if (q.isEmpty() || m.name.toLower().contains(q) || m.email.toLower().contains(q)) rows.members.append(m);
    }
    // With no member list to compare against, each assignee would look like a former member, so
    // none is listed.
    if (!rows.anyMember) return rows;
    // One entry per person in order of first appearance; the later copy's name wins.
    QList<qint64> order;
    QHash<qint64, MirtTodoAssignee> byId;
    const auto take = [&](const QList<MirtTodoAssignee>& list) {
        for (const auto& a : list) {
            if (!byId.contains(a.id)) order.append(a.id);
            byId.insert(a.id, a);
        }
    };
    // Base [3, 5] followed by current [5, 8] gives the order 3, 5, 8, with 5 named as in current.
    take(state.baseAssignees);
    take(state.current.todo ? state.current.todo->assignees : QList<MirtTodoAssignee>{});
    for (const qint64 id : order) {
        if (!memberIds.contains(id)) rows.formerMembers.append(byId.value(id));
    }
    return rows;
}

QString mirtTodoDoneModeLabel(MirtTodoDoneMode mode) {
    return mode == MirtTodoDoneMode::all ? u"全部人完成才結案"_s : u"一人完成就結案"_s;
}

MirtTodoAssignFooter mirtTodoAssignFooter(const MirtTodoAssignState& state) {
    MirtTodoAssignFooter f;
    f.count = u"已選 "_s + QString::number(state.selection.size()) + u" 人"_s;
    if (state.overLimit()) f.limit = u"（最多 20 人）"_s;
    if (!state.current.todo) f.rest += u"・儲存後會設為待辦"_s;
    if (state.summaryShown()) f.rest += u"・結案方式："_s + mirtTodoDoneModeLabel(state.doneMode);
    return f;
}
