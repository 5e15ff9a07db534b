#pragma once

#include "features/meeting/models/mirt_meet_room_enter_event.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

// A person's name as the entry alerts compare it: trimmed, trailing "…" or "..." (any run of
// them) dropped and trimmed again, then at most 50 UTF-16 units (49 when the 50th would split a
// surrogate pair).
QString mirtMeetEnterNameKey(const QString& name);

// The keys an entry is remembered under: "code|id|<user>" for a named user who is no guest,
// then always "code|g|<name key>" for a guest or "code|u|<name key>" otherwise.
QStringList mirtMeetEnterKeys(const MirtMeetRoomEnterEvent& event);
