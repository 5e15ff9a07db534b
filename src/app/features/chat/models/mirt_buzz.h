#pragma once

#include "foundation/records/record.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// A buzz: an urgent nudge on a message that rings its targets until each acknowledges it.

enum class MirtBuzzAckAction { ack, reply };
inline constexpr MirtEnumEntry<MirtBuzzAckAction> kMirtBuzzAckActions[] = {
    {MirtBuzzAckAction::ack, u"ack"},
    {MirtBuzzAckAction::reply, u"reply"},
};
constexpr MirtEnumInfo<MirtBuzzAckAction> mirtEnumInfo(MirtBuzzAckAction) {
    return {u"MirtBuzzAckAction", kMirtBuzzAckActions};
}

struct MirtBuzzTarget {
    qint64 id = 0;
    QString name;
    std::optional<QString> ackedAt;  // set once acknowledged or answered
    std::optional<MirtBuzzAckAction> action;

    static auto mirtRecord() {
        return mirt::record(
            u"MirtBuzzTarget", mirt::required(u"id", &MirtBuzzTarget::id),
            mirt::field(u"name", &MirtBuzzTarget::name),
            mirt::field(u"ackedAt", &MirtBuzzTarget::ackedAt),
            // Newer servers may add actions; anything present but unknown still means answered.
            mirt::field(u"action", &MirtBuzzTarget::action).orElse<MirtBuzzAckAction::ack>());
    }
    MIRT_RECORD(MirtBuzzTarget)
};

struct MirtBuzzView {
    qint64 id = 0;
    qint64 roomId = 0;
    QString messageId;
    qint64 startedBy = 0;
    QString startedByName;
    QString createdAt;
    QList<MirtBuzzTarget> targets;
    qint64 ver = 0;

    static auto mirtRecord() {
        return mirt::record(u"MirtBuzzView", mirt::required(u"id", &MirtBuzzView::id),
                            mirt::required(u"roomId", &MirtBuzzView::roomId),
                            mirt::required(u"messageId", &MirtBuzzView::messageId),
                            mirt::required(u"startedBy", &MirtBuzzView::startedBy),
                            mirt::field(u"startedByName", &MirtBuzzView::startedByName),
                            mirt::required(u"createdAt", &MirtBuzzView::createdAt),
                            mirt::field(u"targets", &MirtBuzzView::targets),
                            mirt::field(u"ver", &MirtBuzzView::ver));
    }
    MIRT_RECORD(MirtBuzzView)

    // createdAt as a time; none when it does not parse.
    std::optional<QDateTime> createdAtTime() const;
    // The first target entry of the user.
    std::optional<MirtBuzzTarget> targetOf(qint64 userId) const;
};

// The lenient reader of a message's "buzz": anything unreadable is no buzz, never a failure.
std::optional<MirtBuzzView> mirtBuzzFromJson(const QJsonValue& json);

// Targets that acknowledged or answered.
int mirtBuzzAckCount(const MirtBuzzView& buzz);

// Whether the buzz rings on the user's desk now: a target, not the starter, not yet acknowledged,
// and created less than 30 seconds before now (a creation time after now counts as less).
bool mirtBuzzShouldRing(const MirtBuzzView& buzz, qint64 userId, const QDateTime& now);

// Whether a pushed buzz is stale: created more than 90 seconds before now (ring plus grace).
bool mirtBuzzPushExpired(const QDateTime& now, const std::optional<QDateTime>& created);
