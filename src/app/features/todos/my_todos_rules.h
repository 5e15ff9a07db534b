#pragma once

#include "features/chat/models/mirt_message.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <array>
#include <optional>

// The my-to-dos page's filters and groups, apart from the widgets.

enum class MirtTodoFilter { all, mine, set, none };
inline constexpr std::array<MirtTodoFilter, 4> kMirtTodoFilters{MirtTodoFilter::all, MirtTodoFilter::mine,
                                                                 MirtTodoFilter::set, MirtTodoFilter::none};

QString mirtTodoFilterName(MirtTodoFilter filter);  // "all", "mine", "set", "none"
QString mirtTodoFilterLabel(MirtTodoFilter filter);
bool mirtTodoFilterPass(MirtTodoFilter filter, const MirtMessageView& message, std::optional<qint64> myId);

// Not recalled, every assignee must finish and the user has ticked it: the user waits for others.
bool mirtTodoWaitsForOthers(const MirtMessageView& message, std::optional<qint64> myId);

struct MirtMyTodoGroups {
    QList<MirtMessageView> open;     // not done, passing the filter, not waiting
    QList<MirtMessageView> waiting;  // not done, passing the filter, waiting for others
    QList<MirtMessageView> done;     // done, passing the filter, newest completion first
    std::array<int, 4> counts{};     // per filter in kMirtTodoFilters' order, whatever the filter

    int count(MirtTodoFilter filter) const { return counts[static_cast<size_t>(filter)]; }
};

// The groups of the visible to-dos (blocked senders already left out) under the filter.
MirtMyTodoGroups mirtMyTodoGroups(const QList<MirtMessageView>& visible, MirtTodoFilter filter,
                                  std::optional<qint64> myId);
