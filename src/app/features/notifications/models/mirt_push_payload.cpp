/*
 * Converts push data to and from MirtPushPayload and words the texts shown for it. tryParse reads
 * a map of loosely typed values through the pushPayload helpers, rejects it when a required id or
 * code is missing or invalid, and gives softer defaults to the rest. encode writes the payload as
 * a flat JSON object of strings, and decode parses that text and hands it back to tryParse, so the
 * keys written by one must match those read by the other. The title and body methods prefer the
 * text that was sent and compose one otherwise; mirtPushText and mirtPushContent do the same job
 * for a chat message.
 */
#include "features/notifications/models/mirt_push_payload.h"

#include "features/chat/models/mirt_message.h"
#include "features/meeting/models/mirt_meet_room_enter_text.h"
#include "features/meeting/models/mirt_meeting_code.h"
#include "foundation/text/text.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Every value is read as its text; a number gives its decimal form.
QString pushPayloadText(const QVariantMap& map, const QString& key) {
    const auto it = map.constFind(key);
    // Absent, null and empty values all come out as empty text, so callers need only one check.
    if (it == map.cend() || it->isNull() || !it->isValid()) return {};
    switch (it->typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        // The range test below comes before the cast because converting a double outside the
        // 64-bit range is undefined; NaN fails it as well.
        const double d = it->toDouble();
        // Whole numbers as JSON gives them (12.0) read as their integer text.
        if (d >= -9.0e18 && d <= 9.0e18 && d == static_cast<double>(static_cast<qint64>(d)))
            return QString::number(static_cast<qint64>(d));
        // 17 significant digits are enough to give back the same double when read again.
        return QString::number(d, 'g', 17);
    }
    default:
        return it->toString();
    }
}

// A decimal integer: an optional "-" and digits only, within 64 bits.
std::optional<qint64> pushPayloadInteger(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    qsizetype i = 0;
    const bool negative = text.front() == u'-';
    if (negative) i = 1;
    if (i == text.size()) return std::nullopt;
    quint64 value = 0;
    // The negative side reaches one further: 9223372036854775808 is allowed only after a "-".
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const quint64 digit = c - u'0';
        // Tests before multiplying, so value cannot overflow. With the positive limit,
        // 922337203685477580 followed by 8 is refused, since (limit − 8) / 10 is
        // 922337203685477579; followed by 7 it passes.
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // The lowest 64-bit number has no positive counterpart, so it is returned directly instead of
    // being negated.
    if (negative) return value == quint64(std::numeric_limits<qint64>::max()) + 1
                             ? std::numeric_limits<qint64>::min()
                             : -qint64(value);
    return qint64(value);
}

std::optional<qint64> pushPayloadIntegerOf(const QVariantMap& map, const QString& key) {
    return pushPayloadInteger(pushPayloadText(map, key));
}

std::optional<QDateTime> pushPayloadTime(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid()) return std::nullopt;
    return at;
}

QString pushPayloadIsoText(const QDateTime& at) { return at.toString(Qt::ISODateWithMs); }

QString pushPayloadTrimmed(const QString& text) { return mirtTrimmed(text).toString(); }

// JSON string literal; non-ASCII stays as it is.
void pushPayloadAppendJsonString(QString& out, const QString& text) {
    out += u'"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        const char16_t c = ch.unicode();
        // A lone surrogate would not survive UTF-8; its escape does.
        const bool paired =
            (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ||
            (ch.isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate());
        if (ch.isSurrogate() && !paired) {
            out += u"\\u"_s + QString::number(c, 16).rightJustified(4, u'0');
            continue;
        }
        // Quotes, backslashes and control characters below 0x20 must be escaped, or the result
        // would not be valid JSON.
        switch (c) {
        case u'"': out += u"\\\""_s; break;
        case u'\\': out += u"\\\\"_s; break;
        case u'\n': out += u"\\n"_s; break;
        case u'\r': out += u"\\r"_s; break;
        case u'\t': out += u"\\t"_s; break;
        case u'\b': out += u"\\b"_s; break;
        case u'\f': out += u"\\f"_s; break;
        default:
            if (c < 0x20) {
                out += u"\\u"_s + QString::number(c, 16).rightJustified(4, u'0');
            } else {
                out += ch;
            }
        }
    }
    out += u'"';
}

// Counts code points, not UTF-16 units, so a surrogate pair is never split. The ellipsis counts
// towards n: 101 code points with n = 100 give the first 99 and "…".
QString pushPayloadCut(const QString& text, qsizetype n) {
    if (mirtCodePointCount(text) <= n) return text;
    return mirtTakeCodePoints(text, n - 1) + u"…"_s;
}

QString pushPayloadKindLabel(MirtFileKind kind) {
    switch (kind) {
    case MirtFileKind::image: return u"[圖片]"_s;
    case MirtFileKind::video: return u"[影片]"_s;
    case MirtFileKind::audio: return u"[語音]"_s;
    case MirtFileKind::file: return u"[檔案]"_s;
    }
    return {};
}

}  // namespace

std::optional<MirtPushPayload> MirtPushPayload::tryParse(const QVariantMap& map,
                                                         const QString& notificationTitle,
                                                         const QString& notificationBody) {
    // The marker separates the app's own pushes from other data. encode writes it first, so its
    // output passes this test again.
    if (pushPayloadText(map, u"mirt"_s) != u"1") return std::nullopt;
    MirtPushPayload p;
    p.type = pushPayloadText(map, u"type"_s);
    p.title = pushPayloadText(map, u"title"_s);
    if (p.title.isEmpty()) p.title = notificationTitle;
    p.body = pushPayloadText(map, u"body"_s);
    if (p.body.isEmpty()) p.body = notificationBody;

    if (p.type == u"meet_room_enter") {
        // Lower-cased before the check, so the stored code has one spelling; the notification id
        // and tag made from a code depend on its exact characters.
        const QString code = pushPayloadTrimmed(pushPayloadText(map, u"code"_s)).toLower();
        if (!mirtIsMeetingCode(code)) return std::nullopt;
        p.code = code;
        p.roomName = pushPayloadTrimmed(pushPayloadText(map, u"roomName"_s));
        p.userName = pushPayloadTrimmed(pushPayloadText(map, u"name"_s));
        p.userId = pushPayloadIntegerOf(map, u"userId"_s);
        const QString guest = pushPayloadText(map, u"guest"_s);
        // Accepts both the "1" that encode writes and the text form of a JSON true.
        p.guest = guest == u"1" || guest == u"true";
        p.createdAt = pushPayloadTime(pushPayloadText(map, u"at"_s));
        return p;
    }
    if (p.type == u"announce") {
        // An announcement ends here with only its id and scope beyond the type, title and body;
        // room and message fields are not read.
        p.announceId = pushPayloadIntegerOf(map, u"announceId"_s);
        if (!p.announceId || *p.announceId <= 0) return std::nullopt;
        p.scope = pushPayloadText(map, u"scope"_s);
        return p;
    }
    if (p.type == u"friend_request" || p.type == u"friend_accept") {
        // Friend pushes need a user instead of a room, then share the optional fields below with
        // the chat, call and buzz types.
        p.userId = pushPayloadIntegerOf(map, u"userId"_s);
        if (!p.userId || *p.userId < 1) return std::nullopt;
        p.userName = pushPayloadText(map, u"userName"_s);
    } else {
        p.roomId = pushPayloadIntegerOf(map, u"roomId"_s);
        if (!p.roomId || *p.roomId < 1) return std::nullopt;
    }
    const QString messageId = pushPayloadText(map, u"messageId"_s);
    if (!messageId.isEmpty()) p.messageId = messageId;
    p.senderName = pushPayloadText(map, u"senderName"_s);
    p.roomName = pushPayloadText(map, u"roomName"_s);
    const auto count = pushPayloadIntegerOf(map, u"count"_s);
    // A missing, unreadable or out-of-range count becomes 1: "3000000000" does not fit an int and
    // is not truncated.
    p.count = count && *count >= std::numeric_limits<int>::min() &&
                      *count <= std::numeric_limits<int>::max()
                  ? int(*count)
                  : 1;
    const QString imageUrl = pushPayloadText(map, u"imageUrl"_s);
    // Other schemes are dropped and the payload is kept without an image; the comparison is
    // case-sensitive.
    if (imageUrl.startsWith(u"https://")) p.imageUrl = imageUrl;
    p.callId = pushPayloadIntegerOf(map, u"callId"_s);
    p.kind = pushPayloadText(map, u"kind"_s);
    p.callerName = pushPayloadText(map, u"callerName"_s);
    p.createdAt = pushPayloadTime(pushPayloadText(map, u"createdAt"_s));
    p.buzzId = pushPayloadIntegerOf(map, u"buzzId"_s);
    p.text = pushPayloadText(map, u"text"_s);
    p.startedBy = pushPayloadIntegerOf(map, u"startedBy"_s);
    p.senderId = pushPayloadIntegerOf(map, u"senderId"_s);
    p.reason = pushPayloadText(map, u"reason"_s);
    p.ackFailed = pushPayloadText(map, u"ackFailed"_s) == u"1";
    p.official = pushPayloadText(map, u"official"_s) == u"1";
    return p;
}

QString MirtPushPayload::encode() const {
    QString out = u"{\"mirt\":\"1\""_s;
    // Each pair brings its own leading comma, which works because the marker is already in the
    // object. Numbers and flags go out as strings too, the form pushPayloadText reads back.
    const auto put = [&out](const QString& key, const QString& value) {
        out += u',';
        pushPayloadAppendJsonString(out, key);
        out += u':';
        pushPayloadAppendJsonString(out, value);
    };
    const auto putId = [&put](const QString& key, const std::optional<qint64>& id) {
        if (id) put(key, QString::number(*id));
    };
    const auto putText = [&put](const QString& key, const QString& value) {
        if (!value.isEmpty()) put(key, value);
    };
    putId(u"roomId"_s, roomId);
    // Tests for presence, unlike putText, though tryParse leaves an empty message id unset.
    if (messageId) put(u"messageId"_s, *messageId);
    put(u"senderName"_s, senderName);
    put(u"roomName"_s, roomName);
    put(u"count"_s, QString::number(count));
    put(u"title"_s, title);
    put(u"body"_s, body);
    if (imageUrl) put(u"imageUrl"_s, *imageUrl);
    putText(u"type"_s, type);
    putId(u"callId"_s, callId);
    putText(u"kind"_s, kind);
    putText(u"callerName"_s, callerName);
    putId(u"userId"_s, userId);
    putText(u"userName"_s, userName);
    if (createdAt) put(u"createdAt"_s, pushPayloadIsoText(*createdAt));
    putId(u"buzzId"_s, buzzId);
    putText(u"text"_s, text);
    putId(u"startedBy"_s, startedBy);
    putId(u"senderId"_s, senderId);
    putText(u"reason"_s, reason);
    if (ackFailed) put(u"ackFailed"_s, u"1"_s);
    if (official) put(u"official"_s, u"1"_s);
    putId(u"announceId"_s, announceId);
    putText(u"scope"_s, scope);
    // The meet-room branch of tryParse reads the name, the guest flag and the time under these
    // keys, so the name and time are written again here although userName and createdAt were
    // written above.
    if (code) {
        put(u"code"_s, *code);
        put(u"name"_s, userName);
        put(u"guest"_s, guest ? u"1"_s : u"0"_s);
        if (createdAt) put(u"at"_s, pushPayloadIsoText(*createdAt));
    }
    out += u'}';
    return out;
}

std::optional<MirtPushPayload> MirtPushPayload::decode(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    // Broken JSON or a top-level array yields no payload rather than a partly filled one.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return tryParse(doc.object().toVariantMap());
}

QString MirtPushPayload::buzzTitle() const {
    if (!title.isEmpty()) return title;
    // A sender name of blanks only counts as missing and gets the generic wording.
    const QString sender = pushPayloadTrimmed(senderName);
    return (sender.isEmpty() ? u"有人"_s : sender) + u" 打訊息給你"_s;
}

QString MirtPushPayload::buzzBody() const {
    QString base = body;
    if (base.isEmpty()) {
        const QString t = pushPayloadTrimmed(text);
        const QString room = pushPayloadTrimmed(roomName);
        // Joins only the parts that exist: room "Ops" and text "call" give "Ops：call", while
        // either one alone stands without the colon.
        if (room.isEmpty()) base = t;
        else if (t.isEmpty()) base = room;
        else base = room + u"："_s + t;
    }
    // The failure notice goes before a sent body as well as a composed one.
    return ackFailed ? u"確認失敗，請再試一次："_s + base : base;
}

QString MirtPushPayload::meetTitle() const {
    if (!title.isEmpty()) return title;
    const QString room = pushPayloadTrimmed(roomName);
    return room.isEmpty() ? u"會議室"_s : room;
}

QString MirtPushPayload::meetBody() const {
    if (!body.isEmpty()) return body;
    return mirtMeetRoomEnterText(guest, userName, roomName);
}

QString mirtPushText(const MirtMessageView& message) {
    // White-space runs fold to one blank.
    QString folded;
    folded.reserve(message.text.size());
    bool inSpace = false;
    const QString& raw = message.text;
    for (qsizetype i = 0; i < raw.size();) {
        // Walks by code point so that a surrogate pair is classified and copied as a whole.
        char32_t cp = raw.at(i).unicode();
        qsizetype len = 1;
        if (raw.at(i).isHighSurrogate() && i + 1 < raw.size() && raw.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(raw.at(i), raw.at(i + 1));
            len = 2;
        }
        if (mirtIsSpace(cp)) {
            // Only the first blank of a run is written: "a", two line breaks and "b" become "a b".
            if (!inSpace) folded += u' ';
            inSpace = true;
        } else {
            folded += QStringView(raw).mid(i, len);
            inSpace = false;
        }
        i += len;
    }
    const QString text = pushPayloadTrimmed(folded);
    QString label;
    switch (message.kind) {
    // A text message returns at once, even when empty, so its files never supply a label.
    case MirtMessageKind::text: return text;
    case MirtMessageKind::image: label = u"[圖片]"_s; break;
    case MirtMessageKind::video: label = u"[影片]"_s; break;
    case MirtMessageKind::audio: label = u"[語音]"_s; break;
    case MirtMessageKind::file: label = u"[檔案]"_s; break;
    case MirtMessageKind::sticker: label = u"[貼圖]"_s; break;
    case MirtMessageKind::taskCard: label = u"[任務]"_s; break;
    case MirtMessageKind::poll: label = u"[投票]"_s; break;
    case MirtMessageKind::system:
    case MirtMessageKind::unknown: break;
    }
    // Reached without a label by system and unknown messages; the first file then names the
    // content.
    if (label.isEmpty() && !message.files.isEmpty())
        label = pushPayloadKindLabel(message.files.first().kind);
    // A sticker shows its label alone, whatever text it carries. A poll shows label and text
    // together, and the other kinds use the label only when there is no text.
    if (message.kind == MirtMessageKind::sticker) return label;
    if (message.kind == MirtMessageKind::poll)
        return text.isEmpty() ? label : label + u' ' + text;
    return text.isEmpty() ? label : text;
}

MirtPushContent mirtPushContent(int count, const QString& roomName, MirtRoomType roomType,
                                const QString& senderName, const QString& preview) {
    QString shown = preview;
    // The preview stands for one message, so the suffix counts the others: count 3 adds "（另 2 則）".
    if (count > 1) shown += u"（另 "_s + QString::number(qint64(count) - 1) + u" 則）"_s;
    const bool direct = roomType == MirtRoomType::direct;
    // In a direct room the title already names the sender, so the body omits it. A group without a
    // name also takes the sender as title, and its body still begins with the sender.
    const QString title = direct || roomName.isEmpty() ? senderName : roomName;
    const QString body = direct ? shown : senderName + u"："_s + shown;
    // The cut comes last, so the limits of 100 and 1000 code points cover the sender prefix and
    // the suffix too.
    return {pushPayloadCut(title, 100), pushPayloadCut(body, 1000)};
}
