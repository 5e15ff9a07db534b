#pragma once

#include "features/chat/views/cards/mirt_system_card.h"
#include "features/chat/views/cards/mirt_system_cards.h"
#include "features/call/logic/mirt_call_rules.h"
#include "features/chat/views/chat_format.h"

// The timeline card of a finished call. Stands in (status, kind and time, no call-back) until
// the call views draw it.
class CallRecordCard final : public MirtSystemCard {
    Q_OBJECT
public:
    CallRecordCard(const MirtCallEndedMeta& record, const QString& timeLabel, qint64 roomId, bool canCall,
                   bool groupRoom, QWidget* parent = nullptr);
};

// Adds the card of a finished call ("call_ended" with a readable record) to the timeline's cards.
void mirtAddCallSystemCards(MirtSystemCards& cards);
