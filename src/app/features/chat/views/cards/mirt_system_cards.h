#pragma once

#include "features/chat/models/mirt_message.h"
#include "foundation/state/providers.h"

#include <functional>
#include <map>
#include <memory>

class QWidget;

// What a system message's card is drawn from: the message and the room at its line.
struct MirtSystemCardInput {
    const MirtMessageView& message;
    bool canCall = false;
    bool groupRoom = false;
    bool archived = false;
};

// Draws one kind of card; nullptr when the message's meta does not make that card.
using MirtSystemCardMaker = std::function<QWidget*(const MirtSystemCardInput&)>;

// The cards the timeline draws in place of a system message's pill, by event. The message views
// sit below the calls and meetings that own those cards, so start-up hands the makers in.
using MirtSystemCards = std::map<MirtSystemEvent, MirtSystemCardMaker>;

// Kept alive. Empty by default: every system message is a pill.
extern const Provider<std::shared_ptr<const MirtSystemCards>> mirtSystemCardsProvider;

// The card of the message, or nullptr for the pill.
QWidget* mirtMakeSystemCard(const MirtSystemCards* cards, const MirtSystemCardInput& input);
