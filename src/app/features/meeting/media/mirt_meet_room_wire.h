#pragma once

// The meeting's wire forms in its media room: participant attributes and metadata, the room's
// session announcements, and the limits of the chat topics.

#include "core/media/room/media_room.h"
#include "features/meeting/logic/mirt_meet_files.h"
#include "features/meeting/media/mirt_meet_media.h"
#include "features/meeting/media/mirt_meet_wire_read.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

inline constexpr qsizetype kMirtMeetFileSliceBytes = 15'000;
inline constexpr int kMirtMeetFileMaxReceptions = 3;
inline constexpr qint64 kMirtMeetFileReceiveMs = 300'000;
// A chat text is clipped to 2,000 units when shown; one past this is not even read.
inline constexpr qint64 kMirtMeetChatTextMaxBytes = 64 * 1024;

inline const QString kMirtMeetChatTopic = QStringLiteral("mirt-chat");
inline const QString kMirtMeetFileTopic = QStringLiteral("mirt-file");
inline const QString kMirtMeetLiveTopic = QStringLiteral("mirt-live");

// One room participant as the meeting draws it; `cameraFront` mirrors my own camera.
MirtMeetParticipant mirtMeetParticipantOf(const MediaParticipantInfo& info, bool cameraFront);
