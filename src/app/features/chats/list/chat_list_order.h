#pragma once

#include "features/chat/models/mirt_room.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

// The chat list's rooms in their order through the category filter and the typed query, kept
// from one list of rooms to the next: when only a few rooms changed, those are taken out and
// put back where the order puts them, instead of sorting and filtering every room again.
class ChatListOrder {
public:
    struct Filter {
        std::optional<qint64> category;  // as filterMirtRoomsByCategory takes it
        QSet<qint64> categoryIds;
        QString query;
        bool operator==(const Filter&) const = default;
    };

    // More changed rooms than this are sorted and filtered whole.
    static constexpr qsizetype kMaxReplaced = 32;

    const QList<MirtRoomView>& shown(const QList<MirtRoomView>& rooms, const Filter& filter);

private:
    static bool sameIds(const QList<MirtRoomView>& a, const QList<MirtRoomView>& b);
    bool arrivesInOrder(const QList<MirtRoomView>& rooms) const;
    bool replaceChanged(const QList<MirtRoomView>& rooms);

    bool _valid = false;
    bool _roomsInOrder = false;  // _rooms is unfiltered and in its shown order
    QList<MirtRoomView> _rooms;
    Filter _filter;
    QList<MirtRoomView> _shown;
};
