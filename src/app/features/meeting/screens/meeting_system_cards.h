#pragma once

#include "features/chat/models/mirt_message.h"
#include "features/chat/views/cards/mirt_system_card.h"
#include "features/chat/views/cards/mirt_system_cards.h"
#include "features/chat/views/chat_format.h"
#include "features/meeting/models/mirt_meeting_summary_card.h"

// The timeline cards of meetings. Stand in (title and a line) until the meeting screens draw them.
class MeetingSystemCard final : public MirtSystemCard {
    Q_OBJECT
public:
    MeetingSystemCard(const MirtMessageView& message, const MirtMeetingMessageMeta& notice,
                      QWidget* parent = nullptr);
};

class MeetingSummaryCard final : public MirtSystemCard {
    Q_OBJECT
public:
    MeetingSummaryCard(const MirtMessageView& message, const MirtMeetingSummaryCard& summary, bool archived,
                       QWidget* parent = nullptr);
};

// Adds the cards of scheduled and ended meetings (with a code) and of meeting summaries to the
// timeline's cards.
void mirtAddMeetingSystemCards(MirtSystemCards& cards);
