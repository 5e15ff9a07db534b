/*
 * Shows the text of one message in a word-wrapped label that the constructor creates once; the
 * constructor and setParams both finish in render, which copies the stored params into the widget.
 */
#include "features/chat/views/message_bubble.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

// A plain stand-in: the text of the message in a keyed box.
MessageBubble::MessageBubble(MirtBubbleParams params, MirtClock& clock, QWidget* parent)
    : QWidget(parent), _params(std::move(params)), _clock(clock) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    auto* text = new QLabel(this);
    text->setObjectName(u"bubbleText"_s);
    text->setWordWrap(true);
    layout->addWidget(text);
    render();
}

MessageBubble::~MessageBubble() = default;

void MessageBubble::setParams(MirtBubbleParams params) {
    _params = std::move(params);
    render();
}

void MessageBubble::render() {
    setObjectName(u"bubble_"_s + _params.message.key());
    // Found by the name set in the constructor; if the two differ, the text silently stops
    // updating.
    if (auto* text = findChild<QLabel*>(u"bubbleText"_s))
        text->setText(_params.message.message.text);
}
