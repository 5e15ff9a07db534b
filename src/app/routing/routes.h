#pragma once

#include "features/auth/models/auth_state.h"
#include "foundation/state/async_value.h"

#include <QtCore/QString>

#include <optional>

class MirtClock;

// Paths the screens navigate to. Other areas rely on their exact output.
struct Routes {
    static QString chatRoom(qint64 roomId);
    // The room at the message; t (the clock's time in microseconds) makes a repeated jump to the
    // same message take effect.
    static QString chatMessage(qint64 roomId, const QString& messageId);
    static QString chatMessage(qint64 roomId, const QString& messageId, const MirtClock& clock);
    static QString meeting(const QString& code);
    static QString roomInfo(qint64 roomId);
    static QString searchIn(qint64 roomId);
    static QString meetingRecordings(const QString& code,
                                     std::optional<qint64> recordingId = std::nullopt);
    static QString meetingMinutes(const QString& code);
    static QString meetRoomBookings(const QString& code, const QString& name, bool create = false);
    static QString meetingsOf(qint64 roomId);
};

// A text as a query component: unreserved characters stay, a blank becomes "+", everything else
// is percent-encoded as UTF-8.
QString mirtEncodeQueryComponent(const QString& text);

// A signed decimal integer that fits 64 bits; none for anything else.
std::optional<qint64> mirtParseInt(const QString& text);

// The room id of a room's location below "/chats" ("/chats/12", "/chats/12/x"); none otherwise.
std::optional<qint64> parseChatRoomId(const QString& location);

// The one location remembered across sign-in: a meeting, friend or message link opened while
// nobody was signed in.
class PendingDeepLink {
public:
    // Keeps the location's path and query when it is such a link; anything else leaves the
    // remembered one as it is.
    void remember(const QString& location);
    // The remembered location, forgotten.
    std::optional<QString> take();
    const std::optional<QString>& peek() const { return _location; }

private:
    std::optional<QString> _location;
};

// The session's step of the redirect chain: splash while the session loads, login when signed
// out, forbidden without product access, and after sign-in the remembered link or the chats.
std::optional<QString> authRedirect(const AsyncValue<AuthState>& session,
                                    const QString& matchedLocation, const QString& fullLocation,
                                    PendingDeepLink& pending);

// "/mirt/msg/<room>/<message>" → the room at that message; "/chats" for a malformed one.
std::optional<QString> mirtMessageLinkRedirect(const QString& path);
// "/mirt/friend/<code>" → "/friends/add" with the decoded, normalised code.
std::optional<QString> mirtFriendLinkRedirect(const QString& path);
// "/chats" for a location in the share scheme.
std::optional<QString> mirtShareUrlRedirect(const QString& location);
