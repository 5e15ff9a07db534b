#pragma once

// One connection to the room control: the join, pings and their time-out, frames in and out.
// UI thread only; callbacks come from the event loop and stop after close().

#include "core/media/room/media_room.h"
#include "media/room/room_control_frames.h"

#include <QtCore/QObject>
#include <QtCore/QUrl>

#include <functional>

class QTimer;
class QWebSocket;

class RoomControlLink final : public QObject {
public:
    explicit RoomControlLink(QObject* parent = nullptr);
    ~RoomControlLink() override;

    // Opens the socket and joins; joined comes with the "joined" frame, or a typed failure.
    void open(
        const QUrl& url, const QString& token,
        std::function<void(const RoomControlFrame& joined, const MediaRoomError& error)> done);
    void send(const QByteArray& frame);
    // Says goodbye (when joined) and closes; no callback runs afterwards.
    void close();

    // Frames after the join.
    std::function<void(const RoomControlFrame& frame)> onFrame;
    // The connection dropped (closed, failed, or silent past the ping time-out); once.
    std::function<void(const QString& why)> onLost;

private:
    void received(const QString& text);
    void lost(const QString& why, MediaRoomErrorKind kind);

    QWebSocket* _socket = nullptr;
    QTimer* _ping = nullptr;
    QTimer* _silence = nullptr;
    std::function<void(const RoomControlFrame&, const MediaRoomError&)> _joinDone;
    QString _pendingToken;
    bool _joined = false;
    bool _closed = false;
};
