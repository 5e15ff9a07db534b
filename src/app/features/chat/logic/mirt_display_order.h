#pragma once

#include "features/chat/models/chat_message.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>

#include <optional>

// A room's messages are shown in id order, except that a live poll moves down to the place that
// matches its latest activity: it floats below the messages written before that activity. A poll
// never moves up, and unsent messages stay last.

// The display order of a room's list as mergeChatMessages gives it; the given list itself when no
// poll floats.
QList<ChatMessage> mirtDisplayOrder(const QList<ChatMessage>& messages);

// The latest activity of a live poll (kind poll, not recalled, activity time that parses): shown
// in place of the creation time for date separators and grouping. None for every other message.
std::optional<QDateTime> mirtDisplayActivityTime(const MirtMessageView& message);
