#pragma once

// What the room information screen last drew from: it redraws only when this changes.
#include "features/chat/models/mirt_notify_mode.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_room_category.h"
#include "features/chat/models/mirt_room_detail.h"
#include "features/chat/logic/chat_status.h"
#include "features/room_info/room_info_screen.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

struct RoomInfoScreen::View {
    qint64 myId = -1;
    std::optional<MirtRoomView> room;
    QString errorText;  // the detail's failure, shown only without a room
    bool failed = false;
    bool firstLoad = false;
    std::optional<MirtRoomDetailRes> detail;
    QList<MirtMemberView> members;
    QList<MirtUserStatus> memberStatuses;  // one per member, in the same order
    std::optional<MirtUserStatus> peerStatus;
    bool callsOn = false;
    QList<MirtRoomCategoryView> categories;
    MirtNotifyMode defaultMode = MirtNotifyMode::all;
    bool muted = false;
    bool busy = false;
    bool avatarUploading = false;
    bool operator==(const View&) const = default;
};
