/*
 * Builds the locations screens navigate to and turns incoming links and session states into
 * redirects. A redirect function returns the location to go to, or none when it has nothing to
 * change. While no one is signed in, authRedirect stores a link in the caller's PendingDeepLink
 * and takes it back once the session is authenticated. The stored link is still in its incoming
 * form, so the message and friend link functions have to run on it afterwards to give a room or
 * friend location.
 */
#include "routing/routes.h"

#include "features/chat/models/mirt_id.h"
#include "features/friends/mirt_friend_code.h"
#include "features/meeting/logic/mirt_meeting_links.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>
#include <QtCore/QUrl>

#include <cctype>

using namespace Qt::StringLiterals;

namespace {

const QRegularExpression& messageLinkPath() {
    static const QRegularExpression re(u"^/mirt/msg/([0-9]+)/([0-9]+)/?$"_s);
    return re;
}

const QRegularExpression& friendLinkPath() {
    static const QRegularExpression re(u"^/mirt/friend/([^/]*)/?$"_s);
    return re;
}

// Percent-decoding that fails, as a strict decoder does, on a "%" without two hex digits and on
// bytes that are not UTF-8.
std::optional<QString> strictPercentDecode(const QString& text) {
    QByteArray bytes;
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes.append(utf8[i]);
            continue;
        }
        if (i + 2 >= utf8.size()) return std::nullopt;
        bool ok = false;
        const int value = utf8.mid(i + 1, 2).toInt(&ok, 16);
        // toInt takes a sign as well, so "%+4" would pass as 4 without the check of both digits;
        // the cast keeps isxdigit defined for bytes above 127.
        if (!ok || !std::isxdigit(static_cast<unsigned char>(utf8[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(utf8[i + 2]))) {
            return std::nullopt;
        }
        bytes.append(static_cast<char>(value));
        i += 2;
    }
    // Stateless makes a sequence cut off at the end an error instead of a rest kept for a next
    // call. The conversion happens when the result becomes a QString, so hasError is read only
    // after that.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return decoded;
}

}  // namespace

QString mirtEncodeQueryComponent(const QString& text) {
    QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(text));
    // A literal plus is "%2B" by now, so the two stay apart: "a b+c" becomes "a+b%2Bc".
    return encoded.replace(u"%20"_s, u"+"_s);
}

std::optional<qint64> mirtParseInt(const QString& text) {
    static const QRegularExpression re(u"^[+-]?[0-9]+$"_s);
    // The pattern comes first because toLongLong would accept leading blanks; overflow is left to
    // ok, which is false for 9223372036854775808.
    if (!re.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// ---- Routes ----

QString Routes::chatRoom(qint64 roomId) { return u"/chats/"_s + QString::number(roomId); }

QString Routes::chatMessage(qint64 roomId, const QString& messageId) {
    return chatMessage(roomId, messageId, MirtClock::system());
}

QString Routes::chatMessage(qint64 roomId, const QString& messageId, const MirtClock& clock) {
    const qint64 micros = clock.now().toMSecsSinceEpoch() * 1000;
    return chatRoom(roomId) + u"?msg="_s + mirtEncodeQueryComponent(messageId) + u"&t="_s +
           QString::number(micros);
}

QString Routes::meeting(const QString& code) { return u"/meet/"_s + code; }

QString Routes::roomInfo(qint64 roomId) {
    return u"/rooms/"_s + QString::number(roomId) + u"/info"_s;
}

QString Routes::searchIn(qint64 roomId) { return u"/search?roomId="_s + QString::number(roomId); }

QString Routes::meetingRecordings(const QString& code, std::optional<qint64> recordingId) {
    QString out = u"/meeting-recordings/"_s + code;
    if (recordingId) out += u"?rec="_s + QString::number(*recordingId);
    return out;
}

QString Routes::meetingMinutes(const QString& code) { return u"/meeting-minutes/"_s + code; }

// With the name "Big Room" and create set, the query is "?name=Big+Room&new=1"; with neither there
// is no question mark at all.
QString Routes::meetRoomBookings(const QString& code, const QString& name, bool create) {
    QStringList query;
    if (!name.isEmpty()) query.append(u"name="_s + mirtEncodeQueryComponent(name));
    if (create) query.append(u"new=1"_s);
    QString out = u"/meet-rooms/"_s + code + u"/bookings"_s;
    if (!query.isEmpty()) out += u'?' + query.join(u'&');
    return out;
}

QString Routes::meetingsOf(qint64 roomId) {
    return u"/rooms/"_s + QString::number(roomId) + u"/meetings"_s;
}

// ---- locations ----

std::optional<qint64> parseChatRoomId(const QString& location) {
    // Taking only the path drops the query, so "/chats/12?msg=5" gives 12; "/chats" alone has one
    // segment and gives none.
    QString path = QUrl(location, QUrl::TolerantMode).path();
    if (path.startsWith(u'/')) path.remove(0, 1);
    const QStringList segments = path.split(u'/');
    if (segments.size() < 2 || segments[0] != u"chats"_s) return std::nullopt;
    return mirtParseInt(segments[1]);
}

void PendingDeepLink::remember(const QString& location) {
    const QUrl url(location, QUrl::StrictMode);
    if (!url.isValid()) return;
    // The path stays encoded, as the link patterns and the later decoding expect; scheme, host and
    // fragment are dropped.
    const QString path = url.path(QUrl::FullyEncoded);
    const auto friendLink = friendLinkPath().match(path);
    const bool isLink = mirtMeetingPathCode(path).has_value() ||
                        (friendLink.hasMatch() && !friendLink.captured(1).isEmpty()) ||
                        messageLinkPath().match(path).hasMatch();
    if (!isLink) return;
    _location = url.hasQuery() ? path + u'?' + url.query(QUrl::FullyEncoded) : path;
}

std::optional<QString> PendingDeepLink::take() {
    auto out = std::move(_location);
    // A moved-from optional still counts as set, so without the reset the next take would return
    // an emptied link.
    _location.reset();
    return out;
}

std::optional<QString> authRedirect(const AsyncValue<AuthState>& session,
                                    const QString& matchedLocation, const QString& fullLocation,
                                    PendingDeepLink& pending) {
    const std::optional<AuthState> value = session.valueOrNull();
    if (!value) {
        // Stored before leaving, because the next pass sees "/splash" as its location. Returning
        // none once there ends the redirecting.
        pending.remember(fullLocation);
        if (matchedLocation != u"/splash"_s) return u"/splash"_s;
        return std::nullopt;
    }
    switch (value->kind()) {
    case AuthState::Kind::unauthenticated:
        pending.remember(fullLocation);
        if (matchedLocation != u"/login"_s) return u"/login"_s;
        return std::nullopt;
    case AuthState::Kind::forbidden:
        if (matchedLocation != u"/forbidden"_s) return u"/forbidden"_s;
        return std::nullopt;
    case AuthState::Kind::authenticated:
        // Only these three waiting pages are left after sign-in; elsewhere the location stands and
        // the stored link is not taken.
        if (matchedLocation == u"/splash"_s || matchedLocation == u"/login"_s ||
            matchedLocation == u"/forbidden"_s) {
            return pending.take().value_or(u"/chats"_s);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> mirtMessageLinkRedirect(const QString& path) {
    if (!path.startsWith(u"/mirt/msg/"_s)) return std::nullopt;
    const auto m = messageLinkPath().match(path);
    // The prefix has matched, so this is a broken message link and not some other path:
    // "/mirt/msg/abc" goes to the chats.
    if (!m.hasMatch()) return u"/chats"_s;
    bool ok = false;
    const qint64 roomId = m.captured(1).toLongLong(&ok);
    if (!ok) return u"/chats"_s;
    // A message id longer than an id can be is refused, never cut.
    const QString messageId = m.captured(2);
    if (!isMirtMessageId(messageId)) return u"/chats"_s;
    return Routes::chatMessage(roomId, messageId);
}

std::optional<QString> mirtFriendLinkRedirect(const QString& path) {
    const auto m = friendLinkPath().match(path);
    if (!m.hasMatch()) return std::nullopt;
    const auto decoded = strictPercentDecode(m.captured(1));
    // A bad escape or an empty code still opens the add page, only without a code.
    if (!decoded || decoded->isEmpty()) return u"/friends/add"_s;
    // Text that does not normalise is passed on as decoded, so the page receives what the link
    // held.
    const QString code = mirtNormalizeFriendCode(*decoded).value_or(*decoded);
    return u"/friends/add?code="_s + mirtEncodeQueryComponent(code);
}

std::optional<QString> mirtShareUrlRedirect(const QString& location) {
    if (QUrl(location, QUrl::TolerantMode).scheme() == u"velkin-share"_s) return u"/chats"_s;
    return std::nullopt;
}
