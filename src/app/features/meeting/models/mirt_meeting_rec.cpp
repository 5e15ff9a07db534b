/*
 * Reads recordings, transcript segments and summaries from JSON. Segments and recordings go
 * through the generic mirtReadRecord, with an empty object standing in for any other type, while
 * summaries are read by hand because their texts are trimmed and blank ones dropped. The two
 * mirtMeetRead functions test the type first, so a wrong one gives no value instead of an empty
 * result.
 */
#include "features/meeting/models/mirt_meeting_rec.h"

#include "foundation/text/text.h"

using namespace Qt::StringLiterals;

namespace {

// Strings of an array, trimmed; empty ones and other entries dropped.
QStringList meetTrimmedTexts(const QJsonValue& v) {
    QStringList out;
    if (!v.isArray()) return out;
    const QJsonArray array = v.toArray();
    for (const auto& entry : array) {
        if (!entry.isString()) continue;
        const QString text = mirtTrimmed(entry.toString()).toString();
        if (!text.isEmpty()) out.append(text);
    }
    return out;
}

}  // namespace

MirtTranscriptSegment MirtTranscriptSegment::fromJson(const QJsonValue& json) {
    return mirtReadRecord<MirtTranscriptSegment>(json.isObject() ? json : QJsonValue(QJsonObject()));
}

std::optional<MirtMeetingSummaryTodo> MirtMeetingSummaryTodo::tryParse(const QJsonObject& json) {
    const QJsonValue textValue = json.value(u"text"_s);
    const QString text = textValue.isString() ? mirtTrimmed(textValue.toString()).toString() : QString();
    if (text.isEmpty()) return std::nullopt;
    MirtMeetingSummaryTodo todo;
    todo.text = text;
    if (const QJsonValue a = json.value(u"assignee"_s); a.isString()) {
        const QString assignee = mirtTrimmed(a.toString()).toString();
        if (!assignee.isEmpty()) todo.assignee = assignee;
    }
    // Only a JSON integer: "7" and 7.5 are not ids.
    if (const QJsonValue id = json.value(u"assigneeId"_s); id.isDouble()) {
        const qint64 n = id.toInteger(0);
        // 7 comes back as 7 from both calls; 7.5 gives the default 0 and fails the lower bound, as
        // do 0 and negative numbers.
        if (n >= 1 && n == id.toInteger(-1)) todo.assigneeId = n;
    }
    return todo;
}

MirtMeetingSummary MirtMeetingSummary::fromJson(const QJsonValue& json) {
    MirtMeetingSummary s;
    if (!json.isObject()) return s;
    const QJsonObject o = json.toObject();
    s.highlights = meetTrimmedTexts(o.value(u"highlights"_s));
    s.decisions = meetTrimmedTexts(o.value(u"decisions"_s));
    if (const QJsonValue todos = o.value(u"todos"_s); todos.isArray()) {
        const QJsonArray array = todos.toArray();
        for (const auto& entry : array) {
            if (!entry.isObject()) continue;
            // One unusable entry is skipped and the others keep their order.
            if (auto todo = MirtMeetingSummaryTodo::tryParse(entry.toObject())) s.todos.append(*std::move(todo));
        }
    }
    return s;
}

std::optional<MirtMeetingSummary> mirtMeetReadSummary(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    return MirtMeetingSummary::fromJson(v);
}

std::optional<QList<MirtTranscriptSegment>> mirtMeetReadTranscript(const QJsonValue& v) {
    // An empty array still gives a list, so a caller can tell an empty transcript from an absent
    // one.
    if (!v.isArray()) return std::nullopt;
    return mirtMeetList<MirtTranscriptSegment>(v);
}

MirtMeetingRecView MirtMeetingRecView::fromJson(const QJsonValue& json) {
    return mirtReadRecord<MirtMeetingRecView>(json.isObject() ? json : QJsonValue(QJsonObject()));
}

MirtMeetingRecView MirtMeetingRecView::copyWith(const Changes& changes) const {
    MirtMeetingRecView out = *this;
    // The test is for presence, not for the value: a change set to false or 0 overwrites the copy,
    // one left unset keeps what this view had.
    if (changes.hasAudio) out.hasAudio = *changes.hasAudio;
    if (changes.segmentCount) out.segmentCount = *changes.segmentCount;
    if (changes.transcript) out.transcript = *changes.transcript;
    return out;
}
