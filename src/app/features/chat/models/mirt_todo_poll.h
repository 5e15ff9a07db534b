/*
 * Describes to-do and poll data as plain structs and maps each one to named wire keys. Each struct
 * has a static mirtRecord() that pairs a key with a member pointer, and MIRT_RECORD ties the
 * struct to that description. The enums do the same through a text table that mirtEnumInfo() hands
 * out. Views nest by value: a to-do holds its assignees, a poll its options, and an option its
 * voters. Points in time are kept as text and are not parsed here.
 */
#pragma once

#include "foundation/records/record.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// The to-do and the poll of a message, and a poll as the user composed it.

// The state a to-do change asks for; written by the change request, never read.
enum class MirtTodoState { open, done };
// Pairs each state with its text. Nothing in this header ties the table to the enum, so a new
// enumerator needs its own row added by hand.
inline constexpr MirtEnumEntry<MirtTodoState> kMirtTodoStates[] = {
    {MirtTodoState::open, u"open"},
    {MirtTodoState::done, u"done"},
};
// The parameter has no name because its value does not matter: its type alone selects this
// overload among the mirtEnumInfo functions.
constexpr MirtEnumInfo<MirtTodoState> mirtEnumInfo(MirtTodoState) {
    return {u"MirtTodoState", kMirtTodoStates};
}

// Completion rule with assignees: one tick completes it, or every assignee must tick.
enum class MirtTodoDoneMode { any, all };
inline constexpr MirtEnumEntry<MirtTodoDoneMode> kMirtTodoDoneModes[] = {
    {MirtTodoDoneMode::any, u"any"},
    {MirtTodoDoneMode::all, u"all"},
};
constexpr MirtEnumInfo<MirtTodoDoneMode> mirtEnumInfo(MirtTodoDoneMode) {
    return {u"MirtTodoDoneMode", kMirtTodoDoneModes};
}

struct MirtTodoAssignee {
    qint64 id = 0;
    QString name;
    // Holds this assignee's own tick, separate from the doneAt of the whole to-do.
    std::optional<QString> doneAt;

    // The key texts are the wire names and are independent of the C++ names. Renaming a member is
    // harmless, but changing a text changes the format.
    static auto mirtRecord() {
        return mirt::record(u"MirtTodoAssignee", mirt::required(u"id", &MirtTodoAssignee::id),
                            mirt::field(u"name", &MirtTodoAssignee::name),
                            mirt::field(u"doneAt", &MirtTodoAssignee::doneAt));
    }
    MIRT_RECORD(MirtTodoAssignee)
};

struct MirtTodoView {
    QString setAt;
    std::optional<qint64> setBy;
    // Nothing in this struct derives it from the assignees' ticks, so code that changes those
    // ticks has to keep the two in step itself.
    std::optional<QString> doneAt;  // set means done
    std::optional<qint64> doneBy;
    QList<MirtTodoAssignee> assignees;
    // The same value is given to orElse below. Change both together, or a default-built view and
    // one read with the fallback would disagree.
    MirtTodoDoneMode doneMode = MirtTodoDoneMode::any;

    static auto mirtRecord() {
        return mirt::record(
            u"MirtTodoView", mirt::field(u"setAt", &MirtTodoView::setAt),
            mirt::field(u"setBy", &MirtTodoView::setBy),
            mirt::field(u"doneAt", &MirtTodoView::doneAt),
            mirt::field(u"doneBy", &MirtTodoView::doneBy),
            mirt::field(u"assignees", &MirtTodoView::assignees),
            mirt::field(u"doneMode", &MirtTodoView::doneMode).orElse<MirtTodoDoneMode::any>());
    }
    MIRT_RECORD(MirtTodoView)
};

struct MirtPollVoter {
    qint64 id = 0;
    QString name;

    static auto mirtRecord() {
        return mirt::record(u"MirtPollVoter", mirt::required(u"id", &MirtPollVoter::id),
                            mirt::field(u"name", &MirtPollVoter::name));
    }
    MIRT_RECORD(MirtPollVoter)
};

struct MirtPollOption {
    QString id;
    QString label;
    // None therefore marks an option without a recorded later author, which differs from an id of
    // 0.
    std::optional<qint64> addedBy;  // a member who added it after creation
    QList<MirtPollVoter> voters;

    static auto mirtRecord() {
        return mirt::record(u"MirtPollOption", mirt::required(u"id", &MirtPollOption::id),
                            mirt::field(u"label", &MirtPollOption::label),
                            mirt::field(u"addedBy", &MirtPollOption::addedBy),
                            mirt::field(u"voters", &MirtPollOption::voters));
    }
    MIRT_RECORD(MirtPollOption)
};

struct MirtPollView {
    QString question;
    bool multi = false;
    bool allowAdd = false;
    std::optional<QString> deadline;
    std::optional<QString> closedAt;
    std::optional<qint64> closedBy;
    // Stands beside closedAt and deadline as a value of its own. Nothing here computes it from
    // them, so setting one leaves the others as they were.
    bool closed = false;
    std::optional<qint64> creatorId;
    qint64 ver = 0;
    QList<MirtPollOption> options;
    // A count of 0 is a stated result, while none hands the counting to the voters lists, so the
    // two must not be merged.
    std::optional<qint64> voterCount;  // none: counted from the voters
    std::optional<QString> activityAt;

    static auto mirtRecord() {
        return mirt::record(u"MirtPollView", mirt::field(u"question", &MirtPollView::question),
                            mirt::field(u"multi", &MirtPollView::multi),
                            mirt::field(u"allowAdd", &MirtPollView::allowAdd),
                            mirt::field(u"deadline", &MirtPollView::deadline),
                            mirt::field(u"closedAt", &MirtPollView::closedAt),
                            mirt::field(u"closedBy", &MirtPollView::closedBy),
                            mirt::field(u"closed", &MirtPollView::closed),
                            mirt::field(u"creatorId", &MirtPollView::creatorId),
                            mirt::field(u"ver", &MirtPollView::ver),
                            mirt::field(u"options", &MirtPollView::options),
                            mirt::field(u"voterCount", &MirtPollView::voterCount),
                            mirt::field(u"activityAt", &MirtPollView::activityAt));
    }
    MIRT_RECORD(MirtPollView)
};

// A poll as composed, kept by the outbox until sent. The only writer here that leaves a key out:
// no deadline, no "deadline" key.
struct MirtPollInput {
    QString question;
    QList<QString> options;
    bool multi = false;
    bool allowAdd = false;
    std::optional<QString> deadline;

    // A default-built QCborValue is undefined, not null, and that is what makes the key disappear.
    // Returning QCborValue(nullptr) instead would be a different value, a JSON null.
    static QCborValue writeDeadline(const std::optional<QString>& deadline) {
        return deadline ? QCborValue(*deadline) : QCborValue();
    }
    // Question and options are declared as required, unlike the two flags, which start as false,
    // and the deadline.
    static auto mirtRecord() {
        return mirt::record(
            u"MirtPollInput", mirt::required(u"question", &MirtPollInput::question),
            mirt::required(u"options", &MirtPollInput::options),
            mirt::field(u"multi", &MirtPollInput::multi),
            mirt::field(u"allowAdd", &MirtPollInput::allowAdd),
            mirt::field(u"deadline", &MirtPollInput::deadline).writeWith(&writeDeadline));
    }
    MIRT_RECORD(MirtPollInput)
};
