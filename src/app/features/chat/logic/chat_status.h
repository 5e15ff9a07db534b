#pragma once

#include "features/chat/models/mirt_user.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "foundation/records/enum_table.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// Presence as the client knows it: one user's status, the presence shown for it, the merge of
// status updates into the presence map, the user's own connection badge and status-text cleaning.

// The presence shown next to a user.
enum class MirtPresence {
    online,
    busy,
    away,
    work,
    field,
    leave,
    offline,
    workOffline,
    fieldOffline,
    leaveOffline,
};
inline constexpr MirtEnumEntry<MirtPresence> kMirtPresences[] = {
    {MirtPresence::online, u"online"},
    {MirtPresence::busy, u"busy"},
    {MirtPresence::away, u"away"},
    {MirtPresence::work, u"work"},
    {MirtPresence::field, u"field"},
    {MirtPresence::leave, u"leave"},
    {MirtPresence::offline, u"offline"},
    {MirtPresence::workOffline, u"workOffline"},
    {MirtPresence::fieldOffline, u"fieldOffline"},
    {MirtPresence::leaveOffline, u"leaveOffline"},
};
constexpr MirtEnumInfo<MirtPresence> mirtEnumInfo(MirtPresence) {
    return {u"MirtPresence", kMirtPresences};
}

// The realtime connection's state. The socket owns its life; declared here because the badge
// rule below reads it.
enum class MirtConnState { connecting, connected, reconnecting, offline };
inline constexpr MirtEnumEntry<MirtConnState> kMirtConnStates[] = {
    {MirtConnState::connecting, u"connecting"},
    {MirtConnState::connected, u"connected"},
    {MirtConnState::reconnecting, u"reconnecting"},
    {MirtConnState::offline, u"offline"},
};
constexpr MirtEnumInfo<MirtConnState> mirtEnumInfo(MirtConnState) {
    return {u"MirtConnState", kMirtConnStates};
}

struct MirtUserStatus {
    qint64 userId = 0;
    MirtUserState state = MirtUserState::online;
    QString statusText;  // empty when none
    bool online = false;

    static MirtUserStatus fromUser(const MirtUserView& user);
    static MirtUserStatus fromPresence(const MirtWsPresence& presence);

    MirtPresence presence() const;

    bool operator==(const MirtUserStatus&) const = default;
};

size_t qHash(const MirtUserStatus& status, size_t seed = 0);

// User id -> status.
using MirtUserStatuses = QHash<qint64, MirtUserStatus>;

// current with the statuses stored; the same map (sharing its data) when none of them differs
// from what is held, so watchers are not woken for nothing.
MirtUserStatuses mergeMirtStatuses(const MirtUserStatuses& current,
                                   const QList<MirtUserStatus>& statuses);

// Whether the user's own status badge shows the connection as lost; connecting (and no state)
// keep the previous answer.
std::optional<bool> mirtNextDisconnected(std::optional<bool> previous,
                                         std::optional<MirtConnState> state);

// A status text made one line without control characters and trimmed; none when it is longer
// than 40 code points (the caller refuses it).
std::optional<QString> normalizeMirtStatusText(const QString& text);
