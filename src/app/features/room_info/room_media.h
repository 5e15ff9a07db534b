#pragma once

#include "features/chat/models/mirt_message.h"
#include "foundation/state/providers.h"

#include <QtCore/QHash>
#include <QtCore/QList>

#include <memory>

class MirtImageLoader;

// The media of a room as far as this device has stored its messages: pictures and videos for
// the album, other files (not voice) for the file list, newest message first, each file once.
struct RoomMedia {
    QList<MirtFileRef> media;
    QList<MirtFileRef> files;
    // Every file met, voice included, with the message it came with.
    QHash<QString, QString> fileMessageIds;

    // Newest first (an unreadable time counts as the epoch, so those go last); recalled messages
    // give nothing; a file met twice keeps its newest message.
    static RoomMedia fromMessages(const QList<MirtMessageView>& messages);
    // Whether the update changes what was built: a recall of a message that gave a file, or a
    // newer turn of a picture in the album. New pictures wait for a refresh.
    bool affectedBy(const MirtMessageView& message) const;

    bool operator==(const RoomMedia&) const = default;
};

// The album's columns for a content width: one per 110 pixels, three to eight.
int roomAlbumColumns(int width);

// The room's media from its newest 1,000 stored messages without blocked senders; empty while
// signed out. Built again when an update concerns it or the blocked set changes; the room
// information screen drops it on a pull to refresh.
extern const ProviderFamily<qint64, FutureProvider<RoomMedia>> roomMediaProvider;

// May the user post in the room: the viewer opened from the album offers sending an edited
// picture only then. The right lives with the conversation above this area; start-up hands it
// in (mirtRoomMediaCanSendOverride in routing). Without it: no.
extern const ProviderFamily<qint64, Provider<bool>> roomMediaCanSendProvider;

// The album's pictures: fetched without the session's token, kept decoded in memory and as bytes
// in the user's cache folder, so that a room opened again paints from disk.
extern const Provider<std::shared_ptr<MirtImageLoader>> roomAlbumLoaderProvider;
