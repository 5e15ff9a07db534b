#pragma once

// The readers of what peers and the server put in a meeting room: the session announcement and
// a participant's metadata. Qt Core only, so the fuzz target reads with them.

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

struct MirtMeetSessionPush {
    qint64 session = 0;
    qint64 previous = 0;
    bool operator==(const MirtMeetSessionPush&) const = default;
};

// {"type":"session","session":N,"previous":M} as strict UTF-8 JSON; N a whole number above 0
// (3.0 counts, "3" does not); M cut to a whole number, else N − 1. None for anything else.
std::optional<MirtMeetSessionPush> mirtMeetSessionPushOf(const QByteArray& bytes);

// A participant's metadata JSON: a non-empty "avatar", and "host" or "isHost" true. Anything
// unreadable means neither.
struct MirtMeetParticipantMeta {
    std::optional<QString> avatar;
    bool host = false;
};
MirtMeetParticipantMeta mirtMeetParticipantMetaOf(const QString& metadata);
