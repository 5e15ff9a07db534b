/*
 * Looks up a system message's event in a map of makers and lets the maker found build the widget.
 */
#include "features/chat/views/cards/mirt_system_cards.h"

#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

const Provider<std::shared_ptr<const MirtSystemCards>> mirtSystemCardsProvider(
    u"mirtSystemCardsProvider"_s, [](Ref) { return std::make_shared<const MirtSystemCards>(); });

QWidget* mirtMakeSystemCard(const MirtSystemCards* cards, const MirtSystemCardInput& input) {
    const auto event = input.message.systemEvent();
    if (!cards || !event) return nullptr;
    const auto maker = cards->find(*event);
    // A registered maker must hold a function, since calling an empty std::function throws.
    return maker == cards->end() ? nullptr : maker->second(input);
}
