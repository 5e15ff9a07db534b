/*
 * Turns a room's messages into day dividers and message rows, and derives the small texts and
 * rules shown around them. A full build and an incremental update share one append loop, which
 * carries a tail describing the last message so that it can resume where earlier rows ended. The
 * update reuses the finished rows only while the old messages are an unchanged prefix of the new
 * list and the group flag and local day are the same. The subtitle, read label and avatar rule at
 * the end stand apart from the rows.
 */
#include "features/chats/conversation/timeline/conversation_rows.h"

#include "features/chat/logic/mirt_display_order.h"
#include "features/chat/views/avatar/mirt_presence.h"
#include "features/chat/views/chat_format.h"
#include "foundation/records/wire_values.h"

#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// Five minutes, or 300,000,000 microseconds.
constexpr qint64 kRunGapMicros = 5LL * 60 * 1000 * 1000;

bool isSystem(const MirtMessageView& m) { return m.kind == MirtMessageKind::system; }

// A time with the microseconds the wire text carries (QDateTime keeps milliseconds only, and a
// run breaks one microsecond past five minutes).
struct RowTime {
    QDateTime time;
    qint64 micros = 0;
};

// An activity time, when there is one, wins over the creation time and has millisecond precision
// only. Otherwise the fraction is cut out of the text, the rest is parsed with its zone suffix,
// and the fraction is added back. Text that cannot be parsed gives none.
std::optional<RowTime> rowTimeOf(const MirtMessageView& m) {
    if (auto activity = mirtDisplayActivityTime(m)) {
        return RowTime{*activity, activity->toMSecsSinceEpoch() * 1000};
    }
    static const QRegularExpression fraction(u"^(.*T\\d{2}:\\d{2}:\\d{2})\\.(\\d+)(.*)$"_s);
    const auto match = fraction.match(m.createdAt);
    if (!match.hasMatch()) {
        const auto t = m.createdAtTime();
        if (!t) return std::nullopt;
        return RowTime{*t, t->toMSecsSinceEpoch() * 1000};
    }
    const auto whole = mirtParseTime(QString(match.captured(1) + match.captured(3)));
    if (!whole) return std::nullopt;
    // Brings the fraction to exactly six digits: "5" becomes 500000 and "1234567" becomes 123456.
    // Of the latter, the QDateTime gets 123 ms and micros the full 123456.
    const QString digits = match.captured(2).left(6).leftJustified(6, u'0');
    const qint64 micros = whole->toMSecsSinceEpoch() * 1000 + digits.toLongLong();
    return RowTime{whole->addMSecs(digits.left(3).toLongLong()), micros};
}

}  // namespace

std::optional<QDateTime> mirtMessageDisplayTime(const MirtMessageView& message) {
    const auto t = rowTimeOf(message);
    return t ? std::optional<QDateTime>(t->time) : std::nullopt;
}

namespace {

// The last message a row was built for, with its time and local day.
struct RowsTail {
    // Borrowed from the message list being walked, so the tail must not outlive that list.
    const MirtMessageView* message = nullptr;
    std::optional<RowTime> time;
    QDate day;  // valid when time is
};

std::optional<QDate> localDayOf(const std::optional<RowTime>& time) {
    return time ? std::optional<QDate>(time->time.toLocalTime().date()) : std::nullopt;
}

// Appends the rows of messages[from...] after tail.
void appendConversationRows(QList<MirtConversationRow>& rows, RowsTail& tail,
                            const QList<ChatMessage>& messages, qsizetype from, bool isGroup,
                            const QDateTime& now) {
    for (qsizetype i = from; i < messages.size(); ++i) {
        const auto& item = messages[i];
        const auto& m = item.message;
        const auto time = rowTimeOf(m);
        // One local conversion per message: each one reads the zone again.
        const auto day = localDayOf(time);
        const MirtMessageView* previous = tail.message;
        // The first message always gets a divider. After that one appears only when both times are
        // known and their local days differ, so a message without a time stays under the current
        // day.
        bool newDay = previous == nullptr;
        if (!newDay && time && tail.time) newDay = *day != tail.day;
        if (newDay) {
            MirtConversationRow dayRow;
            // Only the first message can get here without a time; its divider is then labelled as
            // if it came now.
            dayRow.dayLabel = mirtDateDivider(time ? time->time : now, now);
            rows.append(std::move(dayRow));
        }
        // A run of one sender's messages is broken by a divider, by a system message on either
        // side, or by another sender.
        bool continues = !newDay && !isSystem(*previous) && !isSystem(m) &&
                         previous->senderId == m.senderId;
        if (continues && time && tail.time) {
            // The gap is measured from the previous message, not from the start of the run, so
            // messages four minutes apart can go on as one run. Exactly 300,000,000 microseconds
            // still continues it and one more breaks it. If either time is unknown, the sender
            // alone decides.
            continues = time->micros - tail.time->micros <= kRunGapMicros;
        }
        MirtConversationRow row;
        row.message = item;
        row.groupStart = !continues;
        row.showName = isGroup && !continues;
        rows.append(std::move(row));
        tail.message = &m;
        tail.time = time;
        tail.day = day.value_or(QDate());
    }
}

// Whether messages starts with the messages of rows, in their order.
bool extendsRows(const QList<MirtConversationRow>& rows, qsizetype messageCount,
                 const QList<ChatMessage>& messages) {
    if (messages.size() < messageCount) return false;
    qsizetype i = 0;
    for (const auto& row : rows) {
        if (row.isDay()) continue;
        // Compares the whole message, not just its id, so a change in an old message leads to a
        // full rebuild instead of a stale row.
        if (!(row.message == messages[i])) return false;
        ++i;
    }
    return i == messageCount;
}

}  // namespace

QList<MirtConversationRow> mirtBuildConversationRows(const QList<ChatMessage>& messages,
                                                     bool isGroup, const QDateTime& now) {
    QList<MirtConversationRow> rows;
    rows.reserve(messages.size() + 4);
    RowsTail tail;
    appendConversationRows(rows, tail, messages, 0, isGroup, now);
    return rows;
}

void mirtUpdateConversationRows(MirtConversationRowsBuild& build, const QList<ChatMessage>& messages,
                                bool isGroup, const QDateTime& now) {
    // Divider labels are made relative to now, so rows built on an earlier local day cannot be
    // kept.
    const QDate today = now.toLocalTime().date();
    // The count must be above zero because the last old message is looked up below to restore the
    // tail.
    if (build.messageCount > 0 && build.isGroup == isGroup && build.today == today &&
        extendsRows(build.rows, build.messageCount, messages)) {
        if (messages.size() == build.messageCount) return;
        const auto& last = messages[build.messageCount - 1].message;
        // Restores the state the append loop had after the old last message, so the first new one
        // is judged for a divider and a run just as in a full build.
        RowsTail tail{&last, rowTimeOf(last), {}};
        tail.day = localDayOf(tail.time).value_or(QDate());
        appendConversationRows(build.rows, tail, messages, build.messageCount, isGroup, now);
        build.messageCount = messages.size();
        return;
    }
    build.rows = mirtBuildConversationRows(messages, isGroup, now);
    build.messageCount = messages.size();
    build.isGroup = isGroup;
    build.today = today;
}

// Typing takes precedence over everything else; then a room that is not direct shows its member
// count, and a direct one the peer's presence. Without a peer or a known status the line is empty.
QString mirtConversationSubtitle(const MirtRoomView& room, const MirtTypingNames& typing,
                                 const MirtUserStatuses& presence) {
    if (!typing.isEmpty()) {
        QStringList names;
        for (const auto& [id, name] : typing) {
            if (!name.isEmpty()) names.append(name);
        }
        // Someone is typing, but no name is known.
        if (names.isEmpty()) return u"有人正在輸入…"_s;
        if (names.size() <= 2) return names.join(u"、"_s) + u" 正在輸入…"_s;
        // Names the first two and gives the total of known names: with A, B, C and D typing it
        // reads "A、B 等 4 人 正在輸入…". Typists without a name are not counted.
        return names.mid(0, 2).join(u"、"_s) + u" 等 "_s + QString::number(names.size()) +
               u" 人 正在輸入…"_s;
    }
    if (room.type != MirtRoomType::direct) return QString::number(room.memberCount) + u" 位成員"_s;
    if (!room.peerId) return {};
    const auto it = presence.constFind(*room.peerId);
    if (it == presence.cend()) return {};
    QString line = mirtPresenceLabel(it->presence());
    if (!it->statusText.isEmpty()) line += u"・"_s + it->statusText;
    return line;
}

std::optional<QString> mirtReadLabel(const MirtMessageView& message, bool mine, bool isGroup,
                                     const MirtReadMarks& reads) {
    // Only the user's own messages get a label, and only once they have an id.
    if (!mine || message.id.isEmpty()) return std::nullopt;
    const int count = mirtReadCount(message, reads);
    if (count <= 0) return std::nullopt;
    return isGroup ? u"已讀 "_s + QString::number(count) : u"已讀"_s;
}

// The refusals come first: messages or rooms of quillow origin, an unknown user or sender, the
// user's own messages and blocked senders.
bool mirtAvatarTappable(const MirtMessageView& message, const MirtAvatarTapInputs& in) {
    if (message.origin == MirtMessageOrigin::quillow || in.quillowRoom) return false;
    if (!in.myId || !message.senderId) return false;
    if (*message.senderId == *in.myId) return false;
    if (in.blocked.contains(*message.senderId)) return false;
    // In a direct room the sender sheet offers calls but no messaging, so a tap is useful only
    // when a call can start. Elsewhere it takes a staff user and a sender who is still among the
    // members.
    if (in.isDirect) return in.canStartCallNow;
    return in.isStaff && in.memberIds.contains(*message.senderId);
}
