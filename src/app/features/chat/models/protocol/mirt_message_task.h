#pragma once

#include "foundation/records/record.h"

#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// Turning a message into a task of the project-management system (札沃), which the client reaches
// only through its own back end: the boards offered, a board's groups and members, and the answer.
// None of these is written back to JSON.

struct MirtTaskBoard {
    qint64 id = 0;
    QString name;

    static auto mirtRecord() {
        return mirt::record(u"MirtTaskBoard", mirt::required(u"id", &MirtTaskBoard::id),
                            mirt::field(u"name", &MirtTaskBoard::name));
    }
    MIRT_READ_ONLY_RECORD(MirtTaskBoard)
};

struct MirtTaskGroup {
    qint64 id = 0;
    QString name;

    static auto mirtRecord() {
        return mirt::record(u"MirtTaskGroup", mirt::required(u"id", &MirtTaskGroup::id),
                            mirt::field(u"name", &MirtTaskGroup::name));
    }
    MIRT_READ_ONLY_RECORD(MirtTaskGroup)
};

struct MirtTaskBoardMember {
    qint64 userId = 0;  // what the request's assignee ids carry
    std::optional<QString> name;

    static auto mirtRecord() {
        return mirt::record(u"MirtTaskBoardMember",
                            mirt::required(u"id_usr", &MirtTaskBoardMember::userId),
                            mirt::field(u"name", &MirtTaskBoardMember::name));
    }
    MIRT_READ_ONLY_RECORD(MirtTaskBoardMember)
};

// What the dialog needs of the chosen board, in the order received.
struct MirtTaskBoardDetail {
    QList<MirtTaskGroup> groups;
    QList<MirtTaskBoardMember> members;

    bool operator==(const MirtTaskBoardDetail&) const = default;
};

// The answer to turning a message into a task (its data object).
struct MirtMessageToTaskRes {
    QString url;  // the task's link, possibly relative to the service's web address
    bool existed = false;  // the message had been turned into a task before
    qint64 skippedFiles = 0;  // attachments not carried over

    static auto mirtRecord() {
        using F = MirtMessageToTaskRes;
        return mirt::record(u"MirtMessageToTaskRes", mirt::required(u"url", &F::url),
                            mirt::field(u"existed", &F::existed),
                            mirt::field(u"skippedFiles", &F::skippedFiles));
    }
    // Also requires the numbers "taskId" and "boardId" and refuses a non-number "attachedFiles",
    // though none of them is kept.
    static MirtMessageToTaskRes fromJson(const QJsonValue& json);
    QString toString() const { return mirtPrintRecord(*this); }
    bool operator==(const MirtMessageToTaskRes&) const = default;
};

// The snackbar text after a message was turned into a task.
QString mirtMessageToTaskNotice(const MirtMessageToTaskRes& res);
