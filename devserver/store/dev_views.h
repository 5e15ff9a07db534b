#pragma once

#include "devserver/store/dev_store.h"
#include "features/auth/models/mirt_profile.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_room_detail.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>

#include <functional>
#include <optional>

class MirtClock;

// Builds the client's records from stored rows: what a user sees of a room, a message, a
// member, a file, the signed-in profile. File addresses come out relative and signed.
class DevViews {
public:
    // isOnline: whether a user has a ready socket connection.
    DevViews(DevStore& store, MirtClock& clock, QByteArray urlSecret,
             std::function<bool(qint64)> isOnline);

    MirtMessageView message(const DevMessage& row);
    QList<MirtMessageView> messages(const QList<DevMessage>& rows);
    MirtRoomView room(const DevRoom& row, qint64 userId, const DevUnread& unread);
    MirtRoomView room(const DevRoom& row, qint64 userId);
    MirtRoomDetailRes detail(const DevRoom& row, qint64 userId);
    MirtUserView user(const DevUser& row);
    MirtMeRes me(const DevUser& row);
    MirtFileRef file(const DevFile& row);

    // State that route files keep in tables of their own, laid over the records built here
    // (a user's own room settings, the room's board, the profile's switches).
    void setRoomOverlay(std::function<void(MirtRoomView&, qint64 userId)> overlay) {
        _roomOverlay = std::move(overlay);
    }
    void setMeOverlay(std::function<void(MirtMeRes&)> overlay) { _meOverlay = std::move(overlay); }
    void setDetailOverlay(std::function<void(MirtRoomDetailRes&, const DevRoom&, qint64 userId)> overlay) {
        _detailOverlay = std::move(overlay);
    }

    // The file's relative address, signed for a day.
    QString fileUrl(const QString& fileId);
    // A video's separate play address, signed apart from the file's own.
    QString filePlayUrl(const QString& fileId);
    static QString playSigned(const QString& fileId);
    // Whether exp and sig sign this file and exp lies ahead.
    enum class UrlCheck { valid, invalid, expired };
    UrlCheck checkFileUrl(const QString& fileId, const QString& exp, const QString& sig);

private:
    std::optional<DevUser> cachedUser(qint64 id);
    QString signature(const QString& fileId, qint64 exp) const;

    DevStore& _store;
    MirtClock& _clock;
    QByteArray _urlSecret;
    std::function<bool(qint64)> _isOnline;
    std::function<void(MirtRoomView&, qint64)> _roomOverlay;
    std::function<void(MirtMeRes&)> _meOverlay;
    std::function<void(MirtRoomDetailRes&, const DevRoom&, qint64)> _detailOverlay;
};

// The server's file kinds and size limits, the same table the client checks before uploading.
QString devFileKindOfMime(const QString& mime);
// The refusal text for a file over its kind's limit ("圖片不可超過 10MB"), or none.
std::optional<QString> devFileTooLargeText(const QString& mime, qint64 size);
