#pragma once

#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_room_detail.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// The assignment dialog's state and what it derives from it, kept apart from the widgets.

inline constexpr int kMirtTodoAssignLimit = 20;

struct MirtTodoAssignState {
    MirtMessageView current;                // the freshest copy known
    QList<MirtTodoAssignee> baseAssignees;  // of the copy the selection was last reset from
    QList<qint64> selection;                // in the order chosen
    MirtTodoDoneMode doneMode = MirtTodoDoneMode::all;
    qint64 baseVersion = 0;                 // sent with the save
    bool dirty = false;
    bool othersUpdated = false;
    bool saving = false;
    bool blocked = false;  // final: a conflict left no current state to build on
    QString search;
    bool scrolled = false;
    std::optional<QString> notice;

    // Back to the copy: its assignees, their ids as the selection, its default mode and version.
    void reset(const MirtMessageView& copy);
    // Ticks or unticks a person (appended at the end).
    void toggle(qint64 userId);
    bool overLimit() const { return selection.size() > kMirtTodoAssignLimit; }
    bool chooserShown() const { return selection.size() >= 2 && query().isEmpty(); }
    bool summaryShown() const { return selection.size() >= 2 && (!query().isEmpty() || scrolled); }
    QString query() const { return search.trimmed().toLower(); }
    // What the save sends as the mode: any for fewer than two people.
    MirtTodoDoneMode modeToSend() const { return selection.size() < 2 ? MirtTodoDoneMode::any : doneMode; }
};

struct MirtTodoAssignRows {
    QList<MirtMemberView> members;         // matching the query, me first
    QList<MirtTodoAssignee> formerMembers;  // assignees no longer in the room, never filtered
    bool anyMember = false;                 // the room's member list is not empty
};

// The rows of the list from the room's members (empty while unknown).
MirtTodoAssignRows mirtTodoAssignRows(const MirtTodoAssignState& state, const QList<MirtMemberView>& roomMembers,
                                      std::optional<qint64> myId);

// The footer's line: "已選 n 人", then the limit, the to-do to be made and the mode's summary.
struct MirtTodoAssignFooter {
    QString count;          // "已選 n 人"
    QString limit;          // "（最多 20 人）" when over the limit
    QString rest;           // "・儲存後會設為待辦" and "・結案方式：…"
};
MirtTodoAssignFooter mirtTodoAssignFooter(const MirtTodoAssignState& state);

QString mirtTodoDoneModeLabel(MirtTodoDoneMode mode);
