/*
 * Reads the JSON of a meeting's minutes into plain value records, putting up with missing or
 * mistyped members. Each fromJson treats its input as an object, which is empty for any other
 * type, and sends the members through small readers that fall back to zero, an empty text, false,
 * an empty list or no value. The minutes view runs the readers of its nested transcript lines,
 * sign-in rows, sessions and summary. Sessions numbered below 1 are dropped by tryParse and
 * listOf, while MirtMeetSessionView::fromJson lets them through.
 */
#include "features/meeting/models/mirt_meet_minutes.h"

#include "features/meeting/models/mirt_meet_wire.h"
#include "foundation/text/text.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A text that is not blank, as sent; none for blanks and anything else.
std::optional<QString> minutesOptText(const QJsonValue& v) {
    if (!v.isString() || mirtTrimmed(v.toString()).isEmpty()) return std::nullopt;
    return v.toString();
}

// Blank texts are already turned away by minutesOptText, so a returned value has at least one
// character: " Q1 " gives "Q1", "  " gives none.
std::optional<QString> minutesTrimmedText(const QJsonValue& v) {
    const auto text = minutesOptText(v);
    if (!text) return std::nullopt;
    return mirtTrimmed(*text).toString();
}

// Counts entries whatever their type, so [null, {}] is 2; the entries themselves are not kept.
qint64 minutesCount(const QJsonValue& v) { return v.isArray() ? v.toArray().size() : 0; }

}  // namespace

QList<qint64> mirtMeetSessionNumbers(const QJsonValue& v) {
    QList<qint64> out;
    if (!v.isArray()) return out;
    const QJsonArray array = v.toArray();
    for (const auto& entry : array) {
        const auto n = mirtMeetOptInt(entry);
        // For example [3, "2", 0, true, 3] gives [3, 2, 3]: 0 fails the bound and true has no
        // integer reading.
        if (n && *n >= 1) out.append(*n);
    }
    return out;
}

MirtLiveSegment MirtLiveSegment::fromJson(const QJsonValue& json) {
    const QJsonObject o = json.toObject();
    // Filled by position, and all three members are texts: a changed order here or in the struct
    // would still compile but mix them up.
    return {mirtMeetText(o.value(u"speakerName"_s)), mirtMeetText(o.value(u"startedAt"_s)),
            mirtMeetText(o.value(u"text"_s))};
}

MirtMeetSignRow MirtMeetSignRow::fromJson(const QJsonValue& json) {
    const QJsonObject o = json.toObject();
    MirtMeetSignRow r;
    // A missing number reads as 0 and the row is kept, unlike in the session list.
    r.session = mirtMeetInt(o.value(u"session"_s));
    r.identity = mirtMeetText(o.value(u"identity"_s));
    r.name = mirtMeetText(o.value(u"name"_s));
    r.isGuest = mirtMeetFlag(o.value(u"isGuest"_s));
    r.firstJoinedAt = minutesOptText(o.value(u"firstJoinedAt"_s));
    r.lastLeftAt = minutesOptText(o.value(u"lastLeftAt"_s));
    r.minutes = mirtMeetInt(o.value(u"minutes"_s));
    r.signedAt = minutesOptText(o.value(u"signedAt"_s));
    return r;
}

MirtMeetSessionView MirtMeetSessionView::fromJson(const QJsonValue& json) {
    const QJsonObject o = json.toObject();
    MirtMeetSessionView s;
    s.session = mirtMeetInt(o.value(u"session"_s));
    s.name = minutesTrimmedText(o.value(u"name"_s));
    s.customName = minutesTrimmedText(o.value(u"customName"_s));
    s.startedAt = minutesOptText(o.value(u"startedAt"_s));
    s.endedAt = minutesOptText(o.value(u"endedAt"_s));
    s.live = mirtMeetFlag(o.value(u"live"_s));
    s.mergedFrom = mirtMeetSessionNumbers(o.value(u"mergedFrom"_s));
    // The reader keeps the order received, so the ascending order is made here; it also lets two
    // views compare equal when only that order differed.
    std::sort(s.mergedFrom.begin(), s.mergedFrom.end());
    s.participantCount = mirtMeetInt(o.value(u"participantCount"_s));
    return s;
}

std::optional<MirtMeetSessionView> MirtMeetSessionView::tryParse(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    auto s = fromJson(json);
    // A missing or unreadable number has become 0 by now, so this test rejects it as well.
    if (s.session < 1) return std::nullopt;
    return s;
}

QList<MirtMeetSessionView> MirtMeetSessionView::listOf(const QJsonValue& json) {
    QList<MirtMeetSessionView> out;
    // The temporary list lives until the loop ends, so its entries can be moved out instead of
    // copied.
    for (auto& s : mirtMeetList<MirtMeetSessionView>(json)) {
        if (s.session >= 1) out.append(std::move(s));
    }
    return out;
}

MirtMeetMinutesView MirtMeetMinutesView::fromJson(const QJsonValue& json) {
    const QJsonObject o = json.toObject();
    MirtMeetMinutesView m;
    m.meetingId = mirtMeetInt(o.value(u"meetingId"_s));
    m.code = mirtMeetText(o.value(u"code"_s));
    m.title = mirtMeetText(o.value(u"title"_s));
    m.session = mirtMeetInt(o.value(u"session"_s));
    m.sessions = mirtMeetSessionNumbers(o.value(u"sessions"_s));
    m.startedAt = minutesOptText(o.value(u"startedAt"_s));
    m.endedAt = minutesOptText(o.value(u"endedAt"_s));
    m.liveOn = mirtMeetFlag(o.value(u"liveOn"_s));
    m.segments = mirtMeetList<MirtLiveSegment>(o.value(u"segments"_s));
    // An object without usable members still gives a summary, an empty one; only a value that is
    // no object leaves it absent.
    if (const QJsonValue s = o.value(u"liveSummary"_s); s.isObject()) m.liveSummary = MirtMeetingSummary::fromJson(s);
    m.summaryAt = minutesOptText(o.value(u"summaryAt"_s));
    m.shotCount = minutesCount(o.value(u"shots"_s));
    m.signRows = mirtMeetList<MirtMeetSignRow>(o.value(u"signRows"_s));
    m.recordingCount = minutesCount(o.value(u"recordings"_s));
    m.isHost = mirtMeetFlag(o.value(u"isHost"_s));
    m.sessionInfo = MirtMeetSessionView::tryParse(o.value(u"sessionInfo"_s));
    // An array sets the list even when nothing in it survives: [] gives a present, empty list, a
    // missing member or null gives none.
    if (const QJsonValue list = o.value(u"sessionList"_s); list.isArray()) m.sessionList = MirtMeetSessionView::listOf(list);
    m.canManageSessions = mirtMeetFlag(o.value(u"canManageSessions"_s));
    m.canNextSession = mirtMeetFlag(o.value(u"canNextSession"_s));
    return m;
}

MirtMeetMinutesView MirtMeetMinutesView::copyWith(const Changes& changes) const {
    MirtMeetMinutesView out = *this;
    // The outer optional says whether to change, the inner one holds the new value. An outer one
    // holding an empty inner clears the member; a plain std::nullopt leaves it as it was.
    if (changes.sessionInfo) out.sessionInfo = *changes.sessionInfo;
    if (changes.sessionList) out.sessionList = *changes.sessionList;
    return out;
}
