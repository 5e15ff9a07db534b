/*
 * Shows reactions as a horizontal row of labels and rebuilds the whole row each time parameters
 * are set.
 */
#include "features/chat/views/mirt_reaction_chips.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

using namespace Qt::StringLiterals;

// A plain stand-in: one label per reaction.
MirtReactionChips::MirtReactionChips(MirtReactionChipsParams params, QWidget* parent)
    : QWidget(parent), _params(std::move(params)) {
    new QHBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
    render();
}

MirtReactionChips::~MirtReactionChips() = default;

void MirtReactionChips::setParams(MirtReactionChipsParams params) {
    _params = std::move(params);
    render();
}

void MirtReactionChips::render() {
    // takeAt only detaches the layout item; the label still belongs to this widget, so both are
    // deleted or old chips would stay visible.
    while (auto* item = layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& reaction : _params.reactions) {
        // Three user ids on 👍 give "👍 3", in a label named "reactionChip_👍".
        auto* chip = new QLabel(reaction.emoji + u' ' + QString::number(reaction.userIds.size()), this);
        chip->setObjectName(u"reactionChip_"_s + reaction.emoji);
        layout()->addWidget(chip);
    }
}
