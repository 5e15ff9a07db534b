#pragma once

#include "features/chat/models/mirt_message.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// What every screen asks about a message's to-do for the signed-in user, answered the same way
// everywhere, with the texts shown. A message without a to-do has no assignees; an absent user
// is never an assignee.

using MirtUserId = std::optional<qint64>;

bool mirtTodoAssignedTo(const MirtMessageView& message, MirtUserId user);
bool mirtTodoDoneBy(const MirtMessageView& message, MirtUserId user);
// Mode all with at least one assignee: every assignee ticks on their own.
bool mirtTodoEachMustFinish(const MirtMessageView& message);
// The user's own tick where each must finish and the user is an assignee; else the whole to-do.
bool mirtTodoChecked(const MirtMessageView& message, MirtUserId user);
// Counts toward the user's open to-dos: not done, not recalled, assigned and not yet ticked.
bool mirtTodoOpenForMe(const MirtMessageView& message, MirtUserId user);
// Belongs in the user's own to-do list.
bool mirtTodoRelevantToMe(const MirtMessageView& message, qint64 user);
bool mirtTodoCanToggle(const MirtMessageView& message, MirtUserId user);
bool mirtTodoCanClaim(const MirtMessageView& message, qint64 user);
// The mode the assignment dialog preselects.
MirtTodoDoneMode mirtTodoDefaultDoneMode(const MirtMessageView& message);

int mirtOpenTodoCount(const QList<MirtMessageView>& messages);
QList<QString> mirtTodoIds(const QList<MirtMessageView>& messages);
// Unfinished entries first, then the done or ticked ones, each group in its order; the list
// itself when that changes nothing.
QList<MirtMessageView> mirtTodosCheckedLast(const QList<MirtMessageView>& list, MirtUserId user);
// Keeps the order the user first saw (remembered ids) while a list stays open on screen; only
// entries that arrive later are placed by rule. The list itself without remembered ids.
QList<MirtMessageView> mirtTodoDisplayOrder(const QList<MirtMessageView>& list,
                                            const std::optional<QList<QString>>& remembered,
                                            MirtUserId user);

struct MirtTodoAssigneePart {
    bool done = false;
    QString name;
    bool operator==(const MirtTodoAssigneePart&) const = default;
};

// The first three assignees and how many there are in all.
struct MirtTodoAssigneeSummary {
    QList<MirtTodoAssigneePart> parts;
    qsizetype total = 0;
    bool operator==(const MirtTodoAssigneeSummary&) const = default;
};

MirtTodoAssigneeSummary mirtTodoAssigneeParts(const MirtMessageView& message);
// The spoken label of the assignee line; none when no shown assignee has ticked.
std::optional<QString> mirtTodoAssigneeSemantics(const MirtTodoAssigneeSummary& summary);
// "1/3 人完成" where each must finish; empty otherwise.
QString mirtTodoProgressText(const MirtMessageView& message);
QString mirtTodoStateLabel(const MirtMessageView& message, MirtUserId user);
// Why the user cannot tick the to-do; none when they can.
std::optional<QString> mirtTodoToggleHint(const MirtMessageView& message, MirtUserId user);
