#pragma once

// Rooms of the media module against the devserver's room control (in this process) and a real
// Janus, with test sources: each room's microphone is a tone of its own, its camera a test
// pattern, and what it receives is measured per track.
#include "core/media/mirt_media_module.h"
#include "core/media/room/media_room.h"
#include "media_room_support.h"
#include "support/janus_process.h"

#include <QtCore/QHash>

#include <memory>

// What one room's measuring output heard, by track sid: the latest reading.
struct HeardTone {
    double dbfs = -120.0;
    double hz = 0.0;
    int readings = 0;
};

struct TestRoom {
    std::unique_ptr<MediaRoom> room;
    std::unique_ptr<MediaRoomListener> listener;
    std::shared_ptr<QHash<QString, HeardTone>> heard = std::make_shared<QHash<QString, HeardTone>>();
    std::shared_ptr<QList<MediaRoomEvent>> events = std::make_shared<QList<MediaRoomEvent>>();

    // The strongest reading of a track whose participant is `identity`.
    HeardTone heardFrom(const QString& identity) const;
    QList<MediaRoomEvent::Type> eventTypes() const;
};

class MediaRoomE2E {
public:
    MediaRoomE2E();
    ~MediaRoomE2E();

    TestRoom makeRoom(double toneHz);
    // Connects with the join answer; true when connected.
    bool connect(TestRoom& room, const MirtCallJoinRes& answer, MediaFastConnect fast, MediaRoomError* error = nullptr);
    static QString identityOf(qint64 userId) { return QStringLiteral("u:%1").arg(userId); }

    std::unique_ptr<JanusProcess> janus;
    std::unique_ptr<MediaRoomRig> rig;
};

// Runs the loop until `done` holds or timeoutMs pass; the condition's value.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 15000);
