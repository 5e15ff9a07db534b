#pragma once

// Everything the meeting page shows of one meeting, as one immutable value the controller
// replaces on every change.

#include "features/call/models/mirt_call_view.h"
#include "features/chat/models/chat_message.h"
#include "features/meeting/logic/mirt_meet_files.h"
#include "features/meeting/media/mirt_meet_media.h"
#include "features/meeting/models/mirt_meeting_view.h"
#include "foundation/records/enum_table.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>
#include <optional>

// Screens switch on the position, so the order is part of the type.
enum class MirtMeetPhase { loading, notFound, error, cancelled, prejoin, joining, lobby, live, left, removed, ended };
inline constexpr MirtEnumEntry<MirtMeetPhase> kMirtMeetPhases[] = {
    {MirtMeetPhase::loading, u"loading"},   {MirtMeetPhase::notFound, u"notFound"},
    {MirtMeetPhase::error, u"error"},       {MirtMeetPhase::cancelled, u"cancelled"},
    {MirtMeetPhase::prejoin, u"prejoin"},   {MirtMeetPhase::joining, u"joining"},
    {MirtMeetPhase::lobby, u"lobby"},       {MirtMeetPhase::live, u"live"},
    {MirtMeetPhase::left, u"left"},         {MirtMeetPhase::removed, u"removed"},
    {MirtMeetPhase::ended, u"ended"},
};
constexpr MirtEnumInfo<MirtMeetPhase> mirtEnumInfo(MirtMeetPhase) { return {u"MirtMeetPhase", kMirtMeetPhases}; }

enum class MirtMeetSendResult { sent, busy, failed, stale };
inline constexpr MirtEnumEntry<MirtMeetSendResult> kMirtMeetSendResults[] = {
    {MirtMeetSendResult::sent, u"sent"},
    {MirtMeetSendResult::busy, u"busy"},
    {MirtMeetSendResult::failed, u"failed"},
    {MirtMeetSendResult::stale, u"stale"},
};
constexpr MirtEnumInfo<MirtMeetSendResult> mirtEnumInfo(MirtMeetSendResult) {
    return {u"MirtMeetSendResult", kMirtMeetSendResults};
}

// A one-time message; screens show each seq once, so the same text twice shows twice.
struct MirtMeetNotice {
    int seq = 0;
    QString text;
    bool error = false;
    bool operator==(const MirtMeetNotice&) const = default;
};

// A controller's notice numbers, from 1.
class MirtMeetNoticeCounter {
public:
    MirtMeetNotice next(QString text, bool error = false) { return {++_seq, std::move(text), error}; }

private:
    int _seq = 0;
};

struct MirtMeetChatFile {
    QString name;
    qint64 size = 0;
    MirtMeetFileKind kind = MirtMeetFileKind::file;
    std::optional<QString> path;  // none once the local copy was released
    bool operator==(const MirtMeetChatFile&) const = default;
};

struct MirtMeetChatMessage {
    QString id;
    QString identity;
    QString name;
    QString text;  // clipped; empty for a file
    qint64 at = 0;
    bool mine = false;
    std::optional<MirtMeetChatFile> file;
    bool operator==(const MirtMeetChatMessage&) const = default;
};

// A picked or pasted attachment. Two picks of the same file are two attachments, so they are
// told apart by identity, not by value.
using MirtMeetAttachment = std::shared_ptr<const ChatLocalAttachment>;

// copyWith's argument for the fields that an explicit none clears: left out, it keeps.
template <class T>
class MirtMeetClearable {
public:
    MirtMeetClearable() = default;
    MirtMeetClearable(std::nullopt_t) : _given(true) {}
    MirtMeetClearable(T value) : _given(true), _value(std::move(value)) {}
    MirtMeetClearable(std::optional<T> value) : _given(true), _value(std::move(value)) {}
    std::optional<T> apply(const std::optional<T>& current) const { return _given ? _value : current; }

private:
    bool _given = false;
    std::optional<T> _value;
};

struct MirtMeetState;

// One member per field; a field left out keeps its value. For info, mediaRecording, pinned and
// notice an explicit none clears; for the others none means left out.
struct MirtMeetStateChanges {
    std::optional<MirtMeetPhase> phase = {};
    MirtMeetClearable<MirtMeetingPublicInfo> info = {};
    std::optional<QString> errorText = {};
    std::optional<bool> isHost = {};
    std::optional<bool> canRecord = {};
    std::optional<QString> identity = {};
    std::optional<MirtCallConnState> connState = {};
    std::optional<bool> wantMic = {};
    std::optional<bool> wantCam = {};
    std::optional<bool> joining = {};
    std::optional<QList<MirtMeetParticipant>> participants = {};
    std::optional<bool> micOn = {};
    std::optional<bool> camOn = {};
    std::optional<bool> screenOn = {};
    std::optional<bool> screenPreviewSafe = {};
    std::optional<QList<MirtMeetChatMessage>> messages = {};
    std::optional<QList<MirtMeetAttachment>> chatPending = {};
    std::optional<QList<MirtMeetAttachment>> chatPendingSending = {};
    std::optional<bool> chatSending = {};
    std::optional<int> unreadChat = {};
    std::optional<bool> chatOpen = {};
    std::optional<QString> leftReason = {};
    MirtMeetClearable<bool> mediaRecording = {};
    std::optional<bool> metaRecording = {};
    std::optional<bool> recBusy = {};
    MirtMeetClearable<QString> pinned = {};
    MirtMeetClearable<MirtMeetNotice> notice = {};
};

// No equality on purpose: every replacement is a new state that the screens redraw from.
struct MirtMeetState {
    MirtMeetPhase phase = MirtMeetPhase::loading;
    std::optional<MirtMeetingPublicInfo> info;
    QString errorText;
    bool isHost = false;
    bool canRecord = false;
    QString identity;
    MirtCallConnState connState = MirtCallConnState::idle;
    bool wantMic = true;
    bool wantCam = false;
    bool joining = false;
    QList<MirtMeetParticipant> participants;
    bool micOn = false;
    bool camOn = false;
    bool screenOn = false;
    bool screenPreviewSafe = false;
    QList<MirtMeetChatMessage> messages;  // oldest first, at most 500
    QList<MirtMeetAttachment> chatPending;
    QList<MirtMeetAttachment> chatPendingSending;  // a subset of chatPending, in the order added
    bool chatSending = false;
    int unreadChat = 0;
    bool chatOpen = false;
    QString leftReason;
    std::optional<bool> mediaRecording;
    bool metaRecording = false;
    bool recBusy = false;
    std::optional<QString> pinned;
    std::optional<MirtMeetNotice> notice;

    static MirtMeetState initial() { return {}; }
    static MirtMeetState notFoundState();

    MirtMeetState copyWith(const MirtMeetStateChanges& changes) const;

    // Not in the lobby, in stage order (pinned, sharing, hands, me, the rest).
    QList<MirtMeetParticipant> stage() const;
    std::optional<MirtMeetParticipant> local() const;
    bool handUp() const;
    // The others waiting in the lobby, in snapshot order.
    QList<MirtMeetParticipant> lobbyList() const;
    // Joined as a signed-in member, not as a guest.
    bool isMember() const;
    bool canSetRoomTopic() const;
    bool recording() const;
    bool canStopRecording() const;
    bool needPasscode() const;
    bool reopenable() const;
    bool canRejoin() const;
};
