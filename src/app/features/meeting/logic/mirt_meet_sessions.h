#pragma once

#include "features/meeting/data/mirt_meet_export_name.h"
#include "features/meeting/models/mirt_meet_minutes.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// The rules that turn a meeting's sessions into labels, time ranges, the session list's rows, the
// merge dialog's choices, a checked session name and the file name of exported minutes.

struct MirtMeetSessionRow {
    QString label;  // "第 n 場", never with the name
    bool live = false;
    QList<qint64> mergedFrom;
    std::optional<QString> name;
    std::optional<qint64> people;
    qint64 session = 0;
    QString time;

    bool operator==(const MirtMeetSessionRow&) const = default;
};

struct MirtMeetMergeOption {
    bool disabled = false;  // a live session: seen, not picked
    QString label;
    qint64 session = 0;

    bool operator==(const MirtMeetMergeOption&) const = default;
};

struct MirtMeetSessionNameCheck {
    QString error;                // empty when acceptable
    std::optional<QString> name;  // the name to send; none clears it
    bool ok = false;

    bool operator==(const MirtMeetSessionNameCheck&) const = default;
};

// Distinct identities among the rows.
qsizetype mirtMeetSignPersonCount(const QList<MirtMeetSignRow>& rows);
// "MM/dd HH:mm" in local time; "" for none or a text that does not parse.
QString mirtMeetSessionTime(const std::optional<QString>& iso);
// "03/07 09:05 – 10:30", "03/07 23:50 – 03/08 00:20", "<start> 開始" without an end, "" without a start.
QString mirtMeetSessionRangeText(const std::optional<QString>& start, const std::optional<QString>& end);
// "第 n 場・<name>", or "第 n 場" when the trimmed name is empty.
QString mirtMeetSessionLabel(qint64 session, const std::optional<QString>& name);
// "第 1 場、第 3 場", ascending.
QString mirtMeetSessionListText(QList<qint64> sessions);
// The label with its start time and "進行中" in full-width parentheses.
QString mirtMeetSessionOptionLabel(const MirtMeetSessionView& view);
// Every session but the target, in the list's order; live ones disabled.
QList<MirtMeetMergeOption> mirtMeetMergeCandidates(const std::optional<QList<MirtMeetSessionView>>& sessionList,
                                                   qint64 target);
// The picks that are enabled candidates, without repeats, ascending.
QList<qint64> mirtMeetMergePicked(const QList<qint64>& picked, const QList<MirtMeetMergeOption>& candidates);
// Trimmed; empty clears the name; more than 100 code points is refused.
MirtMeetSessionNameCheck mirtMeetSessionNameInput(const QString& text);
// The session list, newest first.
QList<MirtMeetSessionRow> mirtMeetSessionRows(const MirtMeetMinutesView& view);
