/*
 * Converts the meeting service's JSON answers to value types and back, with the record tables
 * doing the field work. The extra code here mostly serves hasCurrentTitle, which is not in the
 * table and so is set after reading, obeyed when writing and appended when printing. A join answer
 * nests a public info and goes through that type's own conversions to keep this behaviour.
 * mergeJoin() then folds the nested info into the one loaded before joining.
 */
#include "features/meeting/models/mirt_meeting_view.h"

using namespace Qt::StringLiterals;

namespace {

// Records read from anything: what is no object reads as an empty one.
template <class R>
R meetReadLenient(const QJsonValue& json) {
    return mirtReadRecord<R>(json.isObject() ? json : QJsonValue(QJsonObject()));
}

// Still shows whether a value was set: an empty one prints as two quotes, "abc" as <hidden>.
QString meetHiddenSecret(const QString& value) { return value.isEmpty() ? u"\"\""_s : u"<hidden>"_s; }

}  // namespace

MirtMeetingStatus mirtReadMeetingStatus(const QJsonValue& v) {
    return v.isString() ? mirtEnumFromWire<MirtMeetingStatus>(v.toString()).value_or(MirtMeetingStatus::unknown)
                        : MirtMeetingStatus::unknown;
}

MirtMeetingKind mirtReadMeetingKind(const QJsonValue& v) {
    // The match is exact, so "Room", 1 and a missing member all give meeting.
    return v == QJsonValue(u"room"_s) ? MirtMeetingKind::room : MirtMeetingKind::meeting;
}

MirtMeetingRecStatus mirtReadMeetingRecStatus(const QJsonValue& v) {
    return v.isString()
               ? mirtEnumFromWire<MirtMeetingRecStatus>(v.toString()).value_or(MirtMeetingRecStatus::unknown)
               : MirtMeetingRecStatus::unknown;
}

MirtMeetingView MirtMeetingView::fromJson(const QJsonValue& json) { return meetReadLenient<MirtMeetingView>(json); }

MirtMeetingPublicInfo MirtMeetingPublicInfo::fromJson(const QJsonValue& json) {
    auto info = meetReadLenient<MirtMeetingPublicInfo>(json);
    // contains() is also true for a null member: {"currentTitle": null} sets the flag and {} does
    // not, a difference currentTitle alone cannot show.
    info.hasCurrentTitle = json.isObject() && json.toObject().contains(u"currentTitle"_s);
    return info;
}

QCborMap MirtMeetingPublicInfo::toJson() const {
    QCborMap out = mirtWriteRecord(*this);
    if (!hasCurrentTitle) out.remove(u"currentTitle"_s);
    return out;
}

QString MirtMeetingPublicInfo::toString() const {
    QString text = mirtPrintRecord(*this);
    // Drops the closing parenthesis of the printed record so the flag can be added inside it.
    text.chop(1);
    return text + u", hasCurrentTitle: "_s + (hasCurrentTitle ? u"true"_s : u"false"_s) + u')';
}

MirtMeetingPublicInfo MirtMeetingPublicInfo::copyWith(const Changes& changes) const {
    MirtMeetingPublicInfo out = *this;
    if (changes.currentTitle) {
        out.currentTitle = *changes.currentTitle;
        out.hasCurrentTitle = true;
    }
    // Must follow the block above so that an explicit flag wins: a title given together with false
    // is stored, but toJson() leaves it out.
    if (changes.hasCurrentTitle) out.hasCurrentTitle = *changes.hasCurrentTitle;
    if (changes.joinable) out.joinable = *changes.joinable;
    if (changes.status) out.status = *changes.status;
    return out;
}

MirtMeetingPublicInfo MirtMeetingPublicInfo::mergeJoin(const MirtMeetingPublicInfo& joined) const {
    MirtMeetingPublicInfo out = *this;
    if (!joined.code.isEmpty()) out.code = joined.code;
    if (!joined.title.isEmpty()) out.title = joined.title;
    if (!joined.hostName.isEmpty()) out.hostName = joined.hostName;
    if (joined.scheduledAt) out.scheduledAt = joined.scheduledAt;
    // Copied even when none, unlike scheduledAt: 60 here and none in joined ends as none. The
    // flags down to recording follow joined too, so false replaces true.
    out.durationMin = joined.durationMin;
    out.status = joined.status;
    out.allowGuest = joined.allowGuest;
    out.lobby = joined.lobby;
    out.hasPasscode = joined.hasPasscode;
    out.joinable = joined.joinable;
    out.recording = joined.recording;
    // Once true, invited and isHost stay true whatever the join answer says.
    out.invited = invited || joined.invited;
    out.isHost = isHost || joined.isHost;
    // A kind that is missing reads as meeting, so only room counts as news. Otherwise the kind and
    // current title loaded earlier are kept.
    if (joined.kind == MirtMeetingKind::room) {
        out.kind = joined.kind;
        out.currentTitle = joined.currentTitle;
        out.hasCurrentTitle = joined.hasCurrentTitle;
    }
    return out;
}

MirtMeetingJoinRes MirtMeetingJoinRes::fromJson(const QJsonValue& json) {
    return meetReadLenient<MirtMeetingJoinRes>(json);
}

QCborMap MirtMeetingJoinRes::toJson() const {
    QCborMap out = mirtWriteRecord(*this);
    // Replaces the nested map from the table, so an absent currentTitle stays absent inside the
    // answer.
    out.insert(u"meeting"_s, meeting.toJson());
    return out;
}

QString MirtMeetingJoinRes::toString() const {
    // Written by hand because the table lists url and token as ordinary fields. A new member must
    // be added here as well.
    return u"MirtMeetingJoinRes(meeting: "_s + meeting.toString() + u", url: "_s + meetHiddenSecret(url) +
           u", token: "_s + meetHiddenSecret(token) + u", identity: "_s + identity + u", isHost: "_s +
           (isHost ? u"true"_s : u"false"_s) + u", inLobby: "_s + (inLobby ? u"true"_s : u"false"_s) +
           u", canRecord: "_s + (canRecord ? u"true"_s : u"false"_s) + u')';
}

MirtMeetingRecordingRes MirtMeetingRecordingRes::fromJson(const QJsonValue& json) {
    return meetReadLenient<MirtMeetingRecordingRes>(json);
}

// Anything but an object gives session 0, previous 0 and already false.
MirtMeetNextSessionRes MirtMeetNextSessionRes::fromJson(const QJsonValue& json) {
    return meetReadLenient<MirtMeetNextSessionRes>(json);
}
