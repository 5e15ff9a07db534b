/*
 * Splits a user's to-dos into open, waiting and done groups under one filter, and counts the
 * unfinished ones for every filter. mirtMyTodoGroups walks the messages once and asks
 * mirtTodoWaitsForOthers and mirtTodoFilterPass about them; the same pass test decides both the
 * lists and the counts, except for mine's count. Nothing here keeps state, so the results follow
 * from the arguments.
 */
#include "features/todos/my_todos_rules.h"

#include "features/chat/logic/tasks/mirt_todo_labels.h"

#include <algorithm>

using namespace Qt::StringLiterals;

QString mirtTodoFilterName(MirtTodoFilter filter) {
    switch (filter) {
    case MirtTodoFilter::all: return u"all"_s;
    case MirtTodoFilter::mine: return u"mine"_s;
    case MirtTodoFilter::set: return u"set"_s;
    case MirtTodoFilter::none: return u"none"_s;
    }
    return u"all"_s;
}

QString mirtTodoFilterLabel(MirtTodoFilter filter) {
    switch (filter) {
    case MirtTodoFilter::all: return u"全部"_s;
    case MirtTodoFilter::mine: return u"指派給我"_s;
    case MirtTodoFilter::set: return u"我設的"_s;
    case MirtTodoFilter::none: return u"未指定"_s;
    }
    return u"全部"_s;
}

bool mirtTodoFilterPass(MirtTodoFilter filter, const MirtMessageView& message, std::optional<qint64> myId) {
    switch (filter) {
    case MirtTodoFilter::all: return true;
    case MirtTodoFilter::mine: return mirtTodoAssignedTo(message, myId);
    // Without a myId nothing matches, so an absent user never equals an absent setter.
    case MirtTodoFilter::set: return myId && message.todo && message.todo->setBy == myId;
    case MirtTodoFilter::none: return !message.todo || message.todo->assignees.isEmpty();
    }
    return false;
}

bool mirtTodoWaitsForOthers(const MirtMessageView& message, std::optional<qint64> myId) {
    return !message.isRecalled() && mirtTodoEachMustFinish(message) && mirtTodoDoneBy(message, myId);
}

MirtMyTodoGroups mirtMyTodoGroups(const QList<MirtMessageView>& visible, MirtTodoFilter filter,
                                  std::optional<qint64> myId) {
    MirtMyTodoGroups out;
    for (const auto& m : visible) {
        if (!m.todo) continue;
        if (m.isTodoDone()) {
            if (mirtTodoFilterPass(filter, m, myId)) out.done << m;
            continue;
        }
        const bool waits = mirtTodoWaitsForOthers(m, myId);
        if (mirtTodoFilterPass(filter, m, myId)) (waits ? out.waiting : out.open) << m;
        // Counts cover unfinished to-dos and ignore the chosen filter. Mine leaves out recalled
        // ones and those the user has ticked; the others leave out waiting ones. A non-waiting
        // to-do the user set, with no assignees, adds one to all, set and none.
        for (const auto f : kMirtTodoFilters) {
            const bool counts = f == MirtTodoFilter::mine
                                    ? !m.isRecalled() && mirtTodoAssignedTo(m, myId) && !mirtTodoDoneBy(m, myId)
                                    : !waits && mirtTodoFilterPass(f, m, myId);
            if (counts) ++out.counts[static_cast<size_t>(f)];
        }
    }
    // Newest completion first; the times compare as their ISO text.
    std::stable_sort(out.done.begin(), out.done.end(), [](const MirtMessageView& a, const MirtMessageView& b) {
        // A missing doneAt compares as empty text and so sorts last; equal times keep their
        // incoming order.
        return a.todo->doneAt.value_or(QString()) > b.todo->doneAt.value_or(QString());
    });
    return out;
}
