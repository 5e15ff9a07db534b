// Feeds arbitrary bytes to the meeting service's readers (meetings, public info, join answers,
// recordings with transcripts and summaries, meet rooms and their bookings, the summary card of a
// chat message) and to the
// rules that read what other participants send (identities, hand times, the room's metadata,
// chat text), the minutes with their session rules, and the exported minutes' file name from a
// content disposition. No reader may throw, crash or hang; whatever it reads must write and read back
// equal, and a join answer's text form never shows its token or address.

#include "fuzz_input.h"
#include "features/meeting/logic/mirt_meet_sessions.h"
#include "features/meeting/logic/mirt_meet_stage.h"
#include "features/meeting/models/mirt_meet_minutes.h"
#include "features/meeting/models/mirt_meeting_rec.h"
#include "features/meeting/models/mirt_meeting_summary_card.h"
#include "features/meeting/models/mirt_meeting_view.h"
#include "features/meeting/models/rooms/mirt_meet_room.h"
#include "foundation/text/text.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <algorithm>

namespace {

template <class R>
void meetRoundTrip(const QJsonValue& json) {
    const R record = R::fromJson(json);
    const QByteArray text = QJsonDocument(record.toJson().toJsonObject()).toJson(QJsonDocument::Compact);
    const R again = R::fromJson(QJsonDocument::fromJson(text).object());
    if (!(again == record)) fuzzFail("read back unequal", text);
    (void)record.toString();
}

void meetJoinAnswer(const QJsonValue& json) {
    const auto res = MirtMeetingJoinRes::fromJson(json);
    auto other = res;
    other.url = other.url.isEmpty() ? QString() : QStringLiteral("x") + other.url;
    other.token = other.token.isEmpty() ? QString() : QStringLiteral("x") + other.token;
    if (other.toString() != res.toString()) fuzzFail("join answer's text shows a secret", res.token.toUtf8());
}

void meetTexts(const QString& text) {
    const auto id = mirtMeetUserIdOf(text);
    if (id && (*id < 1 || !text.startsWith(QStringLiteral("u:")))) fuzzFail("odd user id", text.toUtf8());
    (void)mirtMeetSamePerson(text, mirtMeetPersonIdentity(text));
    // A number above 0 is cut to a whole one, so ".7" is a hand raised at 0.
    const auto hand = mirtMeetHandAt(text);
    if (hand && *hand < 0) fuzzFail("a negative hand time", text.toUtf8());
    (void)mirtMeetRoomRecFlag(text);
    const QString clipped = mirtMeetClipChat(text);
    if (clipped.size() > 2000 || !text.startsWith(clipped)) fuzzFail("clip not a short prefix", text.toUtf8());
}

// A room's names are trimmed and never blank; a booking is read from objects only.
void meetRoomValue(const QJsonValue& json) {
    for (const auto& room : mirtMeetList<MirtMeetRoom>(json)) {
        for (const auto& name : room.participants) {
            if (name.isEmpty() || mirtTrimmed(name) != name) fuzzFail("participant not trimmed", name.toUtf8());
        }
        if (room.descr && mirtTrimmed(*room.descr).isEmpty()) fuzzFail("blank description kept", {});
    }
    const auto booking = MirtMeetBooking::tryParse(json);
    if (booking.has_value() != json.isObject()) fuzzFail("booking read from a non-object", {});
    if (booking) {
        (void)booking->start();
        (void)booking->end();
    }
}

// Session numbers are at least 1, merges sorted; the rules over them never fail.
void meetMinutesValue(const QJsonValue& json) {
    const auto m = MirtMeetMinutesView::fromJson(json);
    for (const qint64 n : m.sessions) {
        if (n < 1) fuzzFail("a session below 1", {});
    }
    const auto check = [](const MirtMeetSessionView& s) {
        if (s.session < 1) fuzzFail("a listed session below 1", {});
        if (!std::is_sorted(s.mergedFrom.begin(), s.mergedFrom.end())) fuzzFail("merges unsorted", {});
        if (s.name && (s.name->isEmpty() || mirtTrimmed(*s.name) != *s.name)) fuzzFail("name not trimmed", s.name->toUtf8());
    };
    if (m.sessionInfo) check(*m.sessionInfo);
    if (m.sessionList) {
        for (const auto& s : *m.sessionList) check(s);
    }
    const auto rows = mirtMeetSessionRows(m);
    for (qsizetype i = 1; i < rows.size(); ++i) {
        if (rows[i - 1].session < rows[i].session) fuzzFail("rows not newest first", {});
    }
    const auto candidates = mirtMeetMergeCandidates(m.sessionList, m.session);
    (void)mirtMeetMergePicked(m.sessions, candidates);
    (void)mirtMeetSessionListText(m.sessions);
    (void)mirtMeetSignPersonCount(m.signRows);
    (void)mirtMeetSessionRangeText(m.startedAt, m.endedAt);
}

// Whatever the header says, the name is one safe part ending in ".md".
void meetExportName(const QString& disposition) {
    const QString name = mirtMeetExportFileName(disposition, disposition);
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name == QStringLiteral("..") ||
        !name.endsWith(QStringLiteral(".md"), Qt::CaseInsensitive)) {
        fuzzFail("unsafe export name", name.toUtf8());
    }
    for (const QChar c : name) {
        if (c.unicode() < 0x20) fuzzFail("control character in an export name", name.toUtf8());
    }
}

void meetValue(const QJsonValue& json) {
    meetMinutesValue(json);
    meetRoundTrip<MirtMeetingView>(json);
    meetRoundTrip<MirtMeetingPublicInfo>(json);
    meetRoundTrip<MirtMeetingJoinRes>(json);
    meetRoundTrip<MirtMeetingRecView>(json);
    meetRoundTrip<MirtMeetingRecordingRes>(json);
    meetRoundTrip<MirtMeetNextSessionRes>(json);
    // Merge and split answers (a list of sessions) and a rename answer (one session).
    for (const auto& s : MirtMeetSessionView::listOf(json)) {
        if (s.session < 1) fuzzFail("a listed session below 1", {});
    }
    const auto renamed = MirtMeetSessionView::fromJson(json);
    if (renamed.customName && mirtTrimmed(*renamed.customName) != *renamed.customName) {
        fuzzFail("custom name not trimmed", renamed.customName->toUtf8());
    }
    meetJoinAnswer(json);
    meetRoundTrip<MirtMeetRoom>(json);
    meetRoundTrip<MirtMeetBooking>(json);
    meetRoomValue(json);
    (void)mirtMeetList<MirtMeetingView>(json);
    (void)mirtMeetList<MirtMeetingRecView>(json);
    if (json.isObject()) {
        if (const auto card = MirtMeetingSummaryCard::tryParse(json.toObject())) {
            if (card->code.isEmpty() || card->title.isEmpty()) fuzzFail("summary card without code or title", {});
            if ((card->durationSec && *card->durationSec < 1) || (card->recordingId && *card->recordingId < 1)) {
                fuzzFail("summary card with a number below 1", {});
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    meetTexts(QString::fromUtf8(bytes));
    meetExportName(QString::fromUtf8(bytes));
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (doc.isObject()) {
        meetValue(doc.object());
        const QJsonObject o = doc.object();
        for (auto it = o.begin(); it != o.end(); ++it) {
            meetValue(it.value());
            if (it.value().isString()) {
                meetTexts(it.value().toString());
                meetExportName(it.value().toString());
            }
        }
    } else if (doc.isArray()) {
        meetValue(doc.array());
        for (const auto& entry : doc.array()) meetValue(entry);
    }
    return 0;
}
