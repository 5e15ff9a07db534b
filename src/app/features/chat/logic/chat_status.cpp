/*
 * Turns user records and presence messages into one status value, and that value into the presence
 * to show. Updates are merged into a map that is copied only on a real change. Two independent
 * helpers decide the connection badge and clean a typed status text.
 */
#include "features/chat/logic/chat_status.h"

#include "foundation/text/text.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;

MirtUserStatus MirtUserStatus::fromUser(const MirtUserView& user) {
    return {user.id, user.state, user.statusText, user.online};
}

MirtUserStatus MirtUserStatus::fromPresence(const MirtWsPresence& presence) {
    return {presence.userId, presence.state, presence.statusText, presence.online};
}

// Online, busy and away all fall back to plain offline when the user is not connected; work, field
// and leave keep their own offline variant, so the reason for absence stays visible.
MirtPresence MirtUserStatus::presence() const {
    switch (state) {
        case MirtUserState::online:
            return online ? MirtPresence::online : MirtPresence::offline;
        case MirtUserState::busy:
            return online ? MirtPresence::busy : MirtPresence::offline;
        case MirtUserState::away:
            return online ? MirtPresence::away : MirtPresence::offline;
        case MirtUserState::work:
            return online ? MirtPresence::work : MirtPresence::workOffline;
        case MirtUserState::field:
            return online ? MirtPresence::field : MirtPresence::fieldOffline;
        case MirtUserState::leave:
            return online ? MirtPresence::leave : MirtPresence::leaveOffline;
    }
    return MirtPresence::offline;
}

// Covers the same four fields as the defaulted operator==, so equal statuses hash alike; a field
// added to the struct belongs here too.
size_t qHash(const MirtUserStatus& status, size_t seed) {
    return qHashMulti(seed, status.userId, static_cast<int>(status.state), status.statusText,
                      status.online);
}

MirtUserStatuses mergeMirtStatuses(const MirtUserStatuses& current,
                                   const QList<MirtUserStatus>& statuses) {
    std::optional<MirtUserStatuses> copy;
    for (const auto& status : statuses) {
        // Compares with the copy once there is one, so a user listed twice is checked against the
        // earlier entry and the last one wins.
        const MirtUserStatuses& working = copy ? *copy : current;
        const auto it = working.constFind(status.userId);
        if (it != working.cend() && *it == status) continue;
        if (!copy) copy = current;
        copy->insert(status.userId, status);
    }
    return copy ? *copy : current;
}

std::optional<bool> mirtNextDisconnected(std::optional<bool> previous,
                                         std::optional<MirtConnState> state) {
    if (!state) return previous;
    switch (*state) {
        case MirtConnState::connected:
            return false;
        case MirtConnState::offline:
        case MirtConnState::reconnecting:
            return true;
        case MirtConnState::connecting:
            break;
    }
    // A connection attempt proves neither success nor loss, so the badge does not flicker while
    // connecting.
    return previous;
}

std::optional<QString> normalizeMirtStatusText(const QString& text) {
    static const QRegularExpression lineBreaks(u"[\\t\\n\\r\\x{000B}\\f]+"_s);
    static const QRegularExpression controls(u"[\\x{0000}-\\x{001F}\\x{007F}-\\x{009F}]"_s);
    QString out = text;
    // Has to come before the control removal, which would also delete tabs and newlines: "a\n\nb"
    // becomes "a b" here, not "ab".
    out.replace(lineBreaks, u" "_s);
    out.remove(controls);
    out = mirtTrimmed(out).toString();
    // Counted after trimming, so outer blanks do not use up the limit. An empty text passes and is
    // returned as empty, not as none.
    if (mirtCodePointCount(out) > 40) return std::nullopt;
    return out;
}
