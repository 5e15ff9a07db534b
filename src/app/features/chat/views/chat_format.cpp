/*
 * Orders and filters the room list and turns times, durations, sizes and messages into the short
 * texts shown in the chat. Sorting reads each room's times once into a key and compares the keys,
 * and mirtRoomBefore applies the same comparison to a single pair. Message snippets hand system
 * messages to mirtSystemText, which prefers the message's own text and otherwise builds a sentence
 * from the event and its meta. Callers pass in the current time where a text depends on it, so
 * results follow from the arguments and the local time zone.
 */
#include "features/chat/views/chat_format.h"

#include "features/call/logic/mirt_call_rules.h"
#include "foundation/records/wire_values.h"
#include "foundation/text/text.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// A missing or unparsable time becomes 0, which puts it behind later times in the descending order
// of rooms.
qint64 formatEpochMs(const std::optional<QString>& iso) {
    if (!iso) return 0;
    const auto time = mirtParseTime(*iso);
    return time ? time->toMSecsSinceEpoch() : 0;
}

qint64 formatActivityMs(const MirtRoomView& room) {
    // lastMessageAt wins whenever it is set, even if it cannot be parsed; the last message's own
    // time is used only when the field is absent.
    if (room.lastMessageAt) return formatEpochMs(room.lastMessageAt);
    if (room.lastMessage) return formatEpochMs(room.lastMessage->createdAt);
    return 0;
}

QString formatMetaText(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    if (value.isDouble()) {
        const double d = value.toDouble();
        // JSON numbers are doubles, so whole ones are printed as integers: 42.0 gives "42". The
        // bound lies below 2^53, where doubles still hold every integer exactly, and it keeps the
        // cast to qint64 in range.
        if (d == std::trunc(d) && std::abs(d) < 9e15) return QString::number(qint64(d));
        return QString::number(d);
    }
    if (value.isBool()) return value.toBool() ? u"true"_s : u"false"_s;
    // Null, missing, array and object values all become the empty string.
    return {};
}

bool formatHasVisible(const QString& text) { return !mirtTrimmed(text).isEmpty(); }

// The trailing space belongs to the name, so callers can simply append the predicate; a blank name
// leaves a sentence without a subject and without a leading space.
QString formatWho(const MirtMessageView& m) {
    return formatHasVisible(m.senderName) ? m.senderName + u' ' : QString();
}

// Meta that does not parse as an ended call still gives a general sentence instead of an empty
// line.
QString formatCallText(const MirtMessageView& m) {
    const auto meta = MirtCallEndedMeta::tryParse(m.meta);
    return meta ? mirtCallEndedText(*meta) : u"通話已結束"_s;
}

QString formatMeetingTitlePart(const MirtMessageView& m) {
    const auto meta = MirtMeetingMessageMeta::tryParse(m.meta);
    return meta && !meta->title.isEmpty() ? u"「"_s + meta->title + u"」"_s : QString();
}

// Stricter than formatMetaText: a value that is not a string counts as absent, so a title of 5
// gives "" here but "5" there. The result is trimmed, so an empty return also means a blank value.
QString formatMetaVisibleText(const MirtMessageView& m, const QString& key) {
    if (!m.meta) return {};
    const QJsonValue value = m.meta->value(key);
    if (!value.isString()) return {};
    return mirtTrimmed(value.toString()).toString();
}

}  // namespace

namespace {

// A room's place in the list, its times read once.
struct RoomOrderKey {
    // Points into the caller's list, so a key must not outlive the room it was made from.
    const MirtRoomView* room;
    bool pinned;
    qint64 pin;
    qint64 activity;
};

RoomOrderKey roomOrderKey(const MirtRoomView& room) {
    return {&room, room.pinnedAt.has_value(), formatEpochMs(room.pinnedAt), formatActivityMs(room)};
}

// A strict order as the standard sort needs: equal values fall through to the next criterion, and
// the id settles the rest. Two pinned rooms with the same pin time are therefore ordered by
// activity, then by id.
bool roomOrderBefore(const RoomOrderKey& a, const RoomOrderKey& b) {
    if (a.pinned != b.pinned) return a.pinned;
    if (a.pinned && a.pin != b.pin) return a.pin > b.pin;
    if (a.activity != b.activity) return a.activity > b.activity;
    return a.room->id > b.room->id;
}

}  // namespace

bool mirtRoomBefore(const MirtRoomView& a, const MirtRoomView& b) {
    return roomOrderBefore(roomOrderKey(a), roomOrderKey(b));
}

QList<MirtRoomView> sortMirtRooms(const QList<MirtRoomView>& rooms) {
    QList<RoomOrderKey> keyed;
    keyed.reserve(rooms.size());
    for (const auto& room : rooms) keyed.append(roomOrderKey(room));
    // The local database hands the list over in this order already: share it rather than copy
    // every room.
    if (std::is_sorted(keyed.cbegin(), keyed.cend(), roomOrderBefore)) return rooms;
    std::stable_sort(keyed.begin(), keyed.end(), roomOrderBefore);
    QList<MirtRoomView> out;
    out.reserve(keyed.size());
    // Rooms are copied only now, after the small keys have been moved into order.
    for (const auto& k : keyed) out.append(*k.room);
    return out;
}

// A category id that is no longer among the current ones counts as none, so a room of a removed
// category appears among the uncategorised.
std::optional<qint64> mirtEffectiveCategoryId(const MirtRoomView& room,
                                              const QSet<qint64>& currentCategoryIds) {
    if (room.categoryId && currentCategoryIds.contains(*room.categoryId)) return room.categoryId;
    return std::nullopt;
}

QList<MirtRoomView> filterMirtRoomsByCategory(const QList<MirtRoomView>& rooms,
                                              std::optional<qint64> filter,
                                              const QSet<qint64>& currentCategoryIds) {
    if (!filter) return rooms;
    const qint64 wanted = *filter;  // -1: the rooms in no current category
    QList<MirtRoomView> out;
    for (const auto& room : rooms) {
        const auto id = mirtEffectiveCategoryId(room, currentCategoryIds);
        // An empty optional never equals a number, so rooms without a category drop out of a
        // filter for a specific id. With current categories {1, 2}, a room in category 9 matches
        // -1 and not 9.
        if (wanted == -1 ? !id : id == wanted) out.append(room);
    }
    return out;
}

QList<MirtRoomView> filterMirtRooms(const QList<MirtRoomView>& rooms, const QString& query) {
    // Both sides are lowered before the search, so "ab" finds "Team AB". A query of spaces becomes
    // empty and returns the whole list.
    const QString q = mirtTrimmed(query).toString().toLower();
    if (q.isEmpty()) return rooms;
    QList<MirtRoomView> out;
    for (const auto& room : rooms) {
        if (room.name.toLower().contains(q)) out.append(room);
    }
    return out;
}

std::optional<QString> mirtCategoryName(std::optional<qint64> id,
                                        const QList<MirtRoomCategoryView>& categories) {
    if (!id) return std::nullopt;
    for (const auto& category : categories) {
        if (category.id == *id) return category.name;
    }
    return std::nullopt;
}

QString mirtListTime(const std::optional<QString>& iso, const QDateTime& now) {
    if (!iso) return {};
    const auto parsed = mirtParseTime(*iso);
    if (!parsed) return {};
    const QDateTime local = parsed->toLocalTime();
    const QDate today = now.toLocalTime().date();
    // Days are compared in local time, because the same instant can fall on different dates in
    // different zones.
    const QDate day = local.date();
    if (day == today) return local.toString(u"HH:mm"_s);
    // The previous calendar day, not now minus 24 hours: a day with a clock change is 23 or 25
    // hours long.
    if (day == today.addDays(-1)) return u"昨天"_s;
    // The year is tested after yesterday, so on 1 January a message from 31 December still reads
    // as yesterday and does not show its year.
    if (day.year() == today.year()) return local.toString(u"M/d"_s);
    return local.toString(u"yyyy/M/d"_s);
}

QString mirtDateDivider(const QDateTime& time, const QDateTime& now) {
    static const QString kWeekdays[] = {u"一"_s, u"二"_s, u"三"_s, u"四"_s, u"五"_s, u"六"_s, u"日"_s};
    const QDate day = time.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    if (day == today) return u"今天"_s;
    // As in the list: the calendar day before, which a clock change can make 23 or 25 hours long.
    if (day == today.addDays(-1)) return u"昨天"_s;
    // dayOfWeek() counts from 1 for Monday to 7 for Sunday, hence the minus one: 31 December 2023
    // is a Sunday, so index 6 picks the last name.
    const QString monthDay = QString::number(day.month()) + u"月"_s + QString::number(day.day()) +
                             u"日（週"_s + kWeekdays[day.dayOfWeek() - 1] + u"）"_s;
    if (day.year() == today.year()) return monthDay;
    return QString::number(day.year()) + u"年"_s + monthDay;
}

QString mirtBubbleTime(const std::optional<QString>& createdAt) {
    if (!createdAt) return {};
    const auto parsed = mirtParseTime(*createdAt);
    return parsed ? parsed->toLocalTime().toString(u"HH:mm"_s) : QString();
}

QString mirtBubbleDateTime(const std::optional<QString>& createdAt, const QDateTime& now) {
    if (!createdAt) return {};
    const auto parsed = mirtParseTime(*createdAt);
    if (!parsed) return {};
    const QDateTime local = parsed->toLocalTime();
    // The year is taken after conversion to local time: 20:00 UTC on 31 December is 04:00 on 1
    // January at UTC+8 and belongs to the new year there.
    if (local.date().year() == now.toLocalTime().date().year())
        return local.toString(u"M/d HH:mm"_s);
    return local.toString(u"yyyy/M/d HH:mm"_s);
}

QString mirtDuration(qint64 ms) {
    // Half a second is added away from zero before the division, which truncates: 59500 ms gives
    // 60 seconds and "1:00", 59499 gives "0:59".
    const qint64 seconds = (ms >= 0 ? ms + 500 : ms - 500) / 1000;
    // The sign is written once and the positive value formatted anew: -1500 ms rounds to -2
    // seconds and gives "-0:02". -499 rounds to 0 and gets no sign.
    if (seconds < 0) return u"-"_s + mirtDuration(-seconds * 1000);
    return QString::number(seconds / 60) + u':' +
           QString::number(seconds % 60).rightJustified(2, u'0');
}

QString mirtFileSize(qint64 bytes) {
    if (bytes < 1024) return QString::number(bytes) + u" B"_s;
    static const QString kUnits[] = {u"KB"_s, u"MB"_s, u"GB"_s};
    double value = double(bytes) / 1024;
    int unit = 0;
    // The loop stops at the last unit, so larger sizes keep growing in GB: 2048 GB stays "2048
    // GB".
    while (value >= 1024 && unit < 2) {
        value /= 1024;
        ++unit;
    }
    // One decimal below 10 and none from there on: 1536 bytes is "1.5 KB" and 20480 bytes is "20
    // KB".
    return QString::number(value, 'f', value < 10 ? 1 : 0) + u' ' + kUnits[unit];
}

// A recalled message is caught first, so neither its text nor its file name appears in the
// snippet. Other kinds combine a bracketed label with the text; a kind without a label gives the
// text alone.
QString mirtMessageSnippet(const MirtMessageView& m) {
    if (m.isRecalled()) return u"此訊息已收回"_s;
    if (m.kind == MirtMessageKind::system) return mirtSystemText(m);
    QString label;
    switch (m.kind) {
    case MirtMessageKind::image: label = u"[圖片]"_s; break;
    case MirtMessageKind::video: label = u"[影片]"_s; break;
    case MirtMessageKind::audio: label = u"[語音]"_s; break;
    case MirtMessageKind::file: label = u"[檔案]"_s; break;
    // Returns directly, so text carried by a sticker is left out.
    case MirtMessageKind::sticker: return u"[貼圖]"_s;
    case MirtMessageKind::taskCard: label = u"[任務]"_s; break;
    case MirtMessageKind::poll: label = u"[投票]"_s; break;
    default: break;
    }
    static const QRegularExpression spaces(u"["_s + mirtSpaceClassChars() + u"]+"_s);
    // Runs of space characters collapse to one space, so the snippet stays compact however the
    // text was laid out.
    const QString body = QString(m.text).replace(spaces, u" "_s).trimmed();
    // A file without text is named by its first file; one with text falls through and shows the
    // label followed by that text.
    if (m.kind == MirtMessageKind::file && !m.files.isEmpty() && body.isEmpty()) {
        return u"[檔案] "_s + m.files.first().name;
    }
    if (label.isEmpty()) return body;
    return body.isEmpty() ? label : label + u' ' + body;
}

QString mirtSystemText(const MirtMessageView& m) {
    // Text that came with the message wins over the sentence built from the event, and is returned
    // untrimmed.
    if (formatHasVisible(m.text)) return m.text;
    const auto event = m.systemEvent();
    if (!event) return u"系統訊息"_s;
    switch (*event) {
    case MirtSystemEvent::roomCreated: return formatWho(m) + u"建立了群組"_s;
    case MirtSystemEvent::memberAdded: return formatWho(m) + u"邀請了新成員"_s;
    case MirtSystemEvent::memberRemoved: return formatWho(m) + u"移除了成員"_s;
    case MirtSystemEvent::memberLeft: return formatWho(m) + u"離開了群組"_s;
    case MirtSystemEvent::roomRenamed: return formatWho(m) + u"變更了群組名稱"_s;
    case MirtSystemEvent::roomAvatarChanged: return formatWho(m) + u"變更了群組頭像"_s;
    case MirtSystemEvent::roomTemporaryChanged: return formatWho(m) + u"變更了臨時編組設定"_s;
    case MirtSystemEvent::roomArchived: return u"此群組已封存"_s;
    case MirtSystemEvent::boardLinked: return formatWho(m) + u"連結了看板"_s;
    case MirtSystemEvent::taskCreated: return formatWho(m) + u"建立了任務"_s;
    case MirtSystemEvent::callEnded: return formatCallText(m);
    case MirtSystemEvent::meetingScheduled:
        return formatWho(m) + u"排定了會議"_s + formatMeetingTitlePart(m);
    case MirtSystemEvent::meetingEnded: return u"會議"_s + formatMeetingTitlePart(m) + u"已結束"_s;
    case MirtSystemEvent::meetingSummary: {
        // MirtMeetingMessageMeta accepts only scheduled and ended meetings, so the summary reads
        // its title straight from the meta.
        const QString title = formatMetaVisibleText(m, u"title"_s);
        return u"會議"_s + (title.isEmpty() ? QString() : u"「"_s + title + u"」"_s) +
               u"的 AI 摘要已完成"_s;
    }
    case MirtSystemEvent::quillowEvent: {
        const QString label = formatMetaVisibleText(m, u"contextLabel"_s);
        return label.isEmpty() ? u"Quillow 專案通知"_s : label;
    }
    case MirtSystemEvent::unknown: break;
    }
    return u"系統訊息"_s;
}

std::optional<MirtMeetingMessageMeta> MirtMeetingMessageMeta::tryParse(
    const std::optional<QJsonObject>& meta) {
    if (!meta) return std::nullopt;
    const QJsonValue event = meta->value(u"event"_s);
    // The comparison covers the JSON type too, so a missing event or one that is not a string is
    // refused like any other name.
    if (event != QJsonValue(u"meeting_scheduled"_s) && event != QJsonValue(u"meeting_ended"_s)) {
        return std::nullopt;
    }
    MirtMeetingMessageMeta out;
    out.ended = event == QJsonValue(u"meeting_ended"_s);
    out.code = formatMetaText(meta->value(u"code"_s));
    out.title = formatMetaText(meta->value(u"title"_s));
    const QJsonValue scheduled = meta->value(u"scheduledAt"_s);
    // The optional stays empty unless the value is a string, and the text is kept as received
    // without being parsed as a time.
    if (scheduled.isString()) out.scheduledAt = scheduled.toString();
    out.durationSec = mirtTruncatedInteger(meta->value(u"durationSec"_s));
    out.participantCount = mirtTruncatedInteger(meta->value(u"participantCount"_s));
    return out;
}
