#pragma once

#include "features/chat/models/mirt_message.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// The signed-in user's own to-do list as the repository keeps it: the to-do messages, whether
// the list was loaded once, and the names of their rooms (hidden rooms too).
struct MirtMyTodosState {
    QList<MirtMessageView> items;
    bool loaded = false;
    QHash<qint64, QString> roomNames;

    bool operator==(const MirtMyTodosState&) const = default;

    // New items and/or names; loaded is kept.
    MirtMyTodosState copyWith(std::optional<QList<MirtMessageView>> newItems,
                              std::optional<QHash<qint64, QString>> newNames = std::nullopt) const {
        MirtMyTodosState out = *this;
        if (newItems) out.items = std::move(*newItems);
        if (newNames) out.roomNames = std::move(*newNames);
        return out;
    }
};
