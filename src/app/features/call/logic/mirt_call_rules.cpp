/*
 * Turns call data into display texts, parsed ids and the decision whether to ring, working from
 * the arguments alone. The two text builders share the kind's word, and the ended text also goes
 * through the duration formatter. The parsers answer none for input they can't read, so callers
 * must handle that case rather than expect an exception.
 */
#include "features/call/logic/mirt_call_rules.h"

#include "foundation/records/wire_values.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonParseError>
#include <QtCore/QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString callKindWord(MirtCallKind kind) {
    return kind == MirtCallKind::video ? u"視訊通話"_s : u"語音通話"_s;
}

QString callTwoDigits(qint64 n) { return QString::number(n).rightJustified(2, u'0'); }

struct CallSnapshotEntry {
    bool direct = false;
    QString label;
};

// A missing key reaches this as an undefined value, which is not a string and so gives none.
// "d|Anna" gives direct with label "Anna"; "Team" gives not direct with label "Team".
std::optional<CallSnapshotEntry> callSnapshotEntry(const QJsonValue& entry) {
    if (!entry.isString()) return std::nullopt;
    const QString text = entry.toString();
    if (text.startsWith(u"d|"_s)) return CallSnapshotEntry{true, text.mid(2)};
    return CallSnapshotEntry{false, text};
}

}  // namespace

qint64 mirtCallElapsedSec(const std::optional<QString>& startedAt, const QDateTime& now) {
    if (!startedAt) return 0;
    const auto start = mirtParseTime(*startedAt);
    if (!start) return 0;
    // Millisecond clocks: whole seconds of the difference, cut toward zero.
    const qint64 secs = start->msecsTo(now) / 1000;
    // A start after now gives a negative difference, raised to 0 here; 1999 ms counts as 1.
    return std::max<qint64>(0, secs);
}

// Minutes are padded only when hours lead: 65 gives "1:05", 3725 gives "1:02:05".
QString mirtCallDurationText(qint64 secs) {
    secs = std::max<qint64>(0, secs);
    const qint64 hours = secs / 3600;
    const qint64 minutes = secs % 3600 / 60;
    const qint64 seconds = secs % 60;
    if (hours == 0) return QString::number(minutes) + u':' + callTwoDigits(seconds);
    return QString::number(hours) + u':' + callTwoDigits(minutes) + u':' + callTwoDigits(seconds);
}

QString mirtCallEndedText(const MirtCallEndedMeta& meta) {
    // Missed and declined are settled before the duration is read, so a duration stored with them
    // is ignored.
    if (meta.status == MirtCallStatus::missed) return u"未接來電"_s;
    if (meta.status == MirtCallStatus::declined) return u"已拒接"_s;
    const QString word = callKindWord(meta.kind);
    if (meta.durationSec < 1) return word + u"已結束"_s;
    return word + u' ' + mirtCallDurationText(meta.durationSec);
}

MirtIncomingCallTexts mirtIncomingCallText(const QString& callerName, const QString& roomLabel,
                                           MirtCallKind kind) {
    MirtIncomingCallTexts out;
    out.title = (callerName.isEmpty() ? u"有人"_s : callerName) + u" 來電"_s;
    out.body = roomLabel.isEmpty() ? callKindWord(kind) : roomLabel + u"・"_s + callKindWord(kind);
    return out;
}

std::optional<qint64> mirtCallUserIdOf(const QString& identity) {
    static const QRegularExpression pattern(u"^u:([0-9]+)$"_s);
    const auto match = pattern.match(identity);
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    // The pattern puts no limit on the digits, so the conversion can still overflow:
    // 9223372036854775808 matches but gives none.
    const qint64 id = match.capturedView(1).toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return id;
}

std::optional<QString> mirtCallAvatarOfMetadata(const QString& metadata) {
    if (metadata.isEmpty()) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(metadata.toUtf8(), &error);
    // Valid JSON that is an array is turned away here too, since only an object has members to
    // look up.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonValue avatar = doc.object().value(u"avatar");
    if (!avatar.isString() || avatar.toString().isEmpty()) return std::nullopt;
    return avatar.toString();
}

std::optional<qint64> mirtCallIdOfCallkitId(const std::optional<QString>& text) {
    static const QRegularExpression pattern(u"^00000000-0000-4000-8000-([0-9a-f]{12})$"_s);
    if (!text) return std::nullopt;
    const auto match = pattern.match(*text);
    if (!match.hasMatch()) return std::nullopt;
    bool ok = false;
    // Twelve hex digits are at most 48 bits, so the value fits a qint64; "00000000002a" gives 42.
    const qint64 id = match.capturedView(1).toLongLong(&ok, 16);
    if (!ok) return std::nullopt;
    return id;
}

std::optional<bool> mirtSnapshotRoomDirect(const std::optional<QJsonObject>& snapshot, qint64 roomId) {
    if (!snapshot) return std::nullopt;
    // Snapshot keys are room ids in decimal text, so room 42 is looked up as "42".
    const auto entry = callSnapshotEntry(snapshot->value(QString::number(roomId)));
    if (!entry) return std::nullopt;
    return entry->direct;
}

bool mirtCallShouldRing(const MirtCallView& call, const QSet<qint64>& blocked, bool busy,
                        const QSet<qint64>& declined, std::optional<qint64> me) {
    // Without a signed-in user the checks below have no id to compare with, so nothing rings.
    if (!me) return false;
    if (call.startedBy != *me && blocked.contains(call.startedBy)) return false;
    if (call.status != MirtCallStatus::ringing) return false;
    if (call.startedBy == *me) return false;
    if (call.participants.contains(*me)) return false;
    if (busy) return false;
    if (declined.contains(call.id)) return false;
    return true;
}
