#pragma once

#include "features/meeting/models/mirt_meet_room_enter_event.h"

#include <functional>

// The in-app banner of a meet-room entry on the root messenger: a lasting snackbar with the
// meeting-room icon, the entry sentence and "進入", one per meeting code. While a code's banner
// is up a newer entry takes its place in it (the text follows) instead of a second banner.
// enter runs with the banner's newest entry. False when there is no root messenger.
bool mirtShowMeetEnterBanner(const MirtMeetRoomEnterEvent& event,
                             std::function<void(const MirtMeetRoomEnterEvent&)> enter);

// How many codes have a banner up (for tests).
int mirtPendingMeetEnterBanners();
