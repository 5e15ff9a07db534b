/*
 * Derives everything a to-do shows from its message and the viewing user: whether it is ticked,
 * who may tick or claim it, where it stands in a list and which words describe it. The central
 * distinction is the done mode: when each assignee must finish, an assignee sees their own tick,
 * while everyone else sees the state of the whole. Ordering and labels build on that answer.
 * Nothing here changes a message.
 */
#include "features/chat/logic/tasks/mirt_todo_labels.h"

#include <QtCore/QHash>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QList<MirtTodoAssignee>& assigneesOf(const MirtMessageView& m) {
    // The result is a reference, so a message without a to-do needs an empty list that outlives
    // the call.
    static const QList<MirtTodoAssignee> none;
    return m.todo ? m.todo->assignees : none;
}

bool wholeDone(const MirtMessageView& m) { return m.isTodoDone(); }

// Done as a whole, or ticked by the user.
bool checkedForMe(const MirtMessageView& m, MirtUserId user) {
    // Both tests are needed: for an assignee who must finish personally, mirtTodoChecked looks at
    // their own tick even when the whole is done.
    return wholeDone(m) || mirtTodoChecked(m, user);
}

QString assigneeText(const MirtTodoAssigneeSummary& summary,
                     const std::function<QString(const MirtTodoAssigneePart&)>& textOf) {
    if (summary.total == 0) return {};
    QStringList texts;
    for (const auto& part : summary.parts) texts.append(textOf(part));
    QString out = texts.join(u"、"_s);
    // The total is added only when names were left out: three names of five read "A、B、C 等 5 人".
    if (summary.parts.size() < summary.total) {
        out += u" 等 "_s + QString::number(summary.total) + u" 人"_s;
    }
    return out;
}

}  // namespace

bool mirtTodoAssignedTo(const MirtMessageView& message, MirtUserId user) {
    if (!user) return false;
    const auto& assignees = assigneesOf(message);
    return std::any_of(assignees.cbegin(), assignees.cend(),
                       [&](const MirtTodoAssignee& a) { return a.id == *user; });
}

bool mirtTodoDoneBy(const MirtMessageView& message, MirtUserId user) {
    if (!user) return false;
    const auto& assignees = assigneesOf(message);
    return std::any_of(assignees.cbegin(), assignees.cend(), [&](const MirtTodoAssignee& a) {
        return a.id == *user && a.doneAt.has_value();
    });
}

bool mirtTodoEachMustFinish(const MirtMessageView& message) {
    // Without assignees nobody could finish individually, so such a to-do is ticked as a whole
    // despite its mode.
    return message.todo && message.todo->doneMode == MirtTodoDoneMode::all &&
           !message.todo->assignees.isEmpty();
}

// Example with A and B who must each finish: once A has ticked, A gets true, while B and any
// onlooker get false until B ticks or the whole is done.
bool mirtTodoChecked(const MirtMessageView& message, MirtUserId user) {
    if (mirtTodoEachMustFinish(message) && mirtTodoAssignedTo(message, user)) {
        return mirtTodoDoneBy(message, user);
    }
    return wholeDone(message);
}

bool mirtTodoOpenForMe(const MirtMessageView& message, MirtUserId user) {
    return message.todo && !wholeDone(message) && !message.isRecalled() &&
           mirtTodoAssignedTo(message, user) && !mirtTodoDoneBy(message, user);
}

bool mirtTodoRelevantToMe(const MirtMessageView& message, qint64 user) {
    if (!message.todo || message.isRecalled()) return false;
    // A to-do assigned to nobody concerns everybody.
    if (message.todo->assignees.isEmpty()) return true;
    return mirtTodoAssignedTo(message, user) || message.todo->setBy == user ||
           message.senderId == user;
}

bool mirtTodoCanToggle(const MirtMessageView& message, MirtUserId user) {
    // An empty list lets anyone tick; otherwise setting or sending the to-do gives no right to
    // tick it.
    if (assigneesOf(message).isEmpty()) return true;
    return mirtTodoAssignedTo(message, user);
}

bool mirtTodoCanClaim(const MirtMessageView& message, qint64 user) {
    if (wholeDone(message)) return false;
    const auto& assignees = assigneesOf(message);
    // One tick by any assignee blocks claiming, even while the whole is still open.
    if (std::any_of(assignees.cbegin(), assignees.cend(),
                    [](const MirtTodoAssignee& a) { return a.doneAt.has_value(); })) {
        return false;
    }
    // A sole assignee has nothing left to claim, but one of several may still claim.
    return !(assignees.size() == 1 && assignees.front().id == user);
}

MirtTodoDoneMode mirtTodoDefaultDoneMode(const MirtMessageView& message) {
    if (!message.todo || message.todo->doneMode == MirtTodoDoneMode::all) {
        return MirtTodoDoneMode::all;
    }
    // The stored `any` is kept only for a finished to-do or one with at least two assignees; an
    // open one with none or one gets `all`.
    if (!wholeDone(message) && message.todo->assignees.size() < 2) return MirtTodoDoneMode::all;
    return MirtTodoDoneMode::any;
}

int mirtOpenTodoCount(const QList<MirtMessageView>& messages) {
    return static_cast<int>(std::count_if(messages.cbegin(), messages.cend(), [](const auto& m) {
        // Counts by the whole's doneAt alone: a to-do the user has ticked personally still counts
        // while others are unfinished.
        return m.todo.has_value() && !m.todo->doneAt.has_value();
    }));
}

QList<QString> mirtTodoIds(const QList<MirtMessageView>& messages) {
    QList<QString> ids;
    ids.reserve(messages.size());
    for (const auto& m : messages) ids.append(m.id);
    return ids;
}

// Splits the indices into two groups and joins them, keeping the order within each: finished a,
// open b, finished c becomes b, a, c.
QList<MirtMessageView> mirtTodosCheckedLast(const QList<MirtMessageView>& list, MirtUserId user) {
    QList<qsizetype> unfinished;
    QList<qsizetype> finished;
    for (qsizetype i = 0; i < list.size(); ++i) {
        (checkedForMe(list[i], user) ? finished : unfinished).append(i);
    }
    if (unfinished.isEmpty() || finished.isEmpty()) return list;
    // Already in place when every unfinished entry comes before every finished one.
    if (unfinished.back() < finished.front()) return list;
    QList<MirtMessageView> out;
    out.reserve(list.size());
    for (qsizetype i : unfinished) out.append(list[i]);
    for (qsizetype i : finished) out.append(list[i]);
    return out;
}

// Keeps remembered entries where the user last saw them, even if ticked since, and fits new ones
// around them. Remembered a (open), b (ticked), c (open), d (ticked) with new open n and new
// finished f gives n, a, b, c, f, d.
QList<MirtMessageView> mirtTodoDisplayOrder(const QList<MirtMessageView>& list,
                                            const std::optional<QList<QString>>& remembered,
                                            MirtUserId user) {
    if (!remembered) return list;
    // Remembered ids that are no longer in the list have no effect, as only entries of `list` are
    // placed.
    QHash<QString, qsizetype> position;  // an id listed twice keeps its later place
    for (qsizetype i = 0; i < remembered->size(); ++i) position.insert(remembered->at(i), i);

    QList<MirtMessageView> known;
    QList<MirtMessageView> newOpen;
    QList<MirtMessageView> newFinished;
    for (const auto& m : list) {
        if (position.contains(m.id)) {
            known.append(m);
        } else if (!wholeDone(m) && !mirtTodoChecked(m, user)) {
            newOpen.append(m);
        } else {
            newFinished.append(m);
        }
    }
    std::stable_sort(known.begin(), known.end(), [&](const auto& a, const auto& b) {
        return position.value(a.id) < position.value(b.id);
    });
    // Stays -1 when no known entry is open; the first slice is then empty and new finished entries
    // precede all known ones.
    qsizetype lastOpen = -1;
    for (qsizetype i = 0; i < known.size(); ++i) {
        if (!checkedForMe(known[i], user)) lastOpen = i;
    }
    QList<MirtMessageView> out = newOpen;
    out.reserve(list.size());
    out.append(known.mid(0, lastOpen + 1));
    out.append(newFinished);
    out.append(known.mid(lastOpen + 1));
    return out;
}

MirtTodoAssigneeSummary mirtTodoAssigneeParts(const MirtMessageView& message) {
    const auto& assignees = assigneesOf(message);
    const bool each = mirtTodoEachMustFinish(message);
    MirtTodoAssigneeSummary summary;
    summary.total = assignees.size();
    for (qsizetype i = 0; i < std::min<qsizetype>(3, assignees.size()); ++i) {
        // At most three names are listed, while `total` keeps the full number. Individual ticks
        // show only when each assignee must finish.
        summary.parts.append({each && assignees[i].doneAt.has_value(), assignees[i].name});
    }
    return summary;
}

std::optional<QString> mirtTodoAssigneeSemantics(const MirtTodoAssigneeSummary& summary) {
    // Looks at the listed parts only, so a tick by a fourth assignee alone still gives none.
    if (std::none_of(summary.parts.cbegin(), summary.parts.cend(),
                     [](const auto& p) { return p.done; })) {
        return std::nullopt;
    }
    return assigneeText(summary, [](const MirtTodoAssigneePart& part) {
        return part.done ? part.name + u"（已勾選）"_s : part.name;
    });
}

QString mirtTodoProgressText(const MirtMessageView& message) {
    if (!mirtTodoEachMustFinish(message)) return {};
    // The check above also establishes that a to-do is present and has assignees, so the total is
    // at least 1, as in "2/5 人完成".
    const auto& assignees = message.todo->assignees;
    const auto done = std::count_if(assignees.cbegin(), assignees.cend(),
                                    [](const auto& a) { return a.doneAt.has_value(); });
    return QString::number(done) + u"/"_s + QString::number(assignees.size()) + u" 人完成"_s;
}

QString mirtTodoStateLabel(const MirtMessageView& message, MirtUserId user) {
    if (wholeDone(message)) return u"已完成"_s;
    // Reached only while the whole is open, so true here means the user has ticked their own share
    // and others are still due.
    if (mirtTodoChecked(message, user)) return u"我已完成"_s;
    return u"待辦"_s;
}

std::optional<QString> mirtTodoToggleHint(const MirtMessageView& message, MirtUserId user) {
    if (mirtTodoCanToggle(message, user)) return std::nullopt;
    // Getting here means there are assignees and the user is not one of them; the mode only
    // decides which explanation fits.
    if (mirtTodoEachMustFinish(message)) return u"這則待辦需由每位負責人各自勾選完成"_s;
    return u"只有負責人可以勾選完成"_s;
}
