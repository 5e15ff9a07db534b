#pragma once

// The realtime socket's frames as this server writes and reads them: written by the client's
// socket message records, read in their exact shapes (tests/devserver/frames_codec_test.cpp holds
// it to the client's codec).

#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>
#include <variant>

// Server frames: compact JSON text, "type" first, members in their declared order.
namespace devframes {
QByteArray ready(qint64 me, const QString& serverNow);
QByteArray backlog(const QList<MirtMessageView>& messages);
QByteArray resync();
QByteArray msg(const MirtMessageView& message);
QByteArray read(qint64 roomId, qint64 userId, const QString& lastReadId);
QByteArray room(qint64 roomId, const std::optional<MirtRoomView>& room, bool removed);
QByteArray typing(qint64 roomId, qint64 userId, const QString& name);
QByteArray pong(const QString& serverNow);
QByteArray call(const MirtCallView& call);
}  // namespace devframes

// Client frames. Anything that is not one of these, well formed, reads as DevClientUnknown.
struct DevClientHello {
    std::optional<QString> since;  // the client's high-water mark
    bool visible = true;
    QString platform;
};
struct DevClientVisible {
    bool visible = true;
};
struct DevClientFocus {
    std::optional<qint64> roomId;
};
struct DevClientRead {
    qint64 roomId = 0;
    QString lastReadId;
};
struct DevClientTyping {
    qint64 roomId = 0;
};
struct DevClientPing {};
struct DevClientUnknown {
    QString why;  // for the log line: never the frame's content
};
using DevClientFrame = std::variant<DevClientHello, DevClientVisible, DevClientFocus, DevClientRead,
                                    DevClientTyping, DevClientPing, DevClientUnknown>;

DevClientFrame devParseClientFrame(const QString& text);
