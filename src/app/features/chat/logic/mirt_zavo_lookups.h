#pragma once

#include "features/chat/models/mirt_inline_emoji.h"
#include "features/chat/models/mirt_mention.h"
#include "features/chat/models/mirt_zavo.h"

#include <QtCore/QList>
#include <QtCore/QStringView>

// The card requests of a message: the searchable references of the whole text (never the folded
// head), walked with the message view's segmentation so a card stands exactly where the view links
// a reference. A stored reference of the same type and number gives its id. At most 5, one per
// key, in order of first appearance.
QList<MirtZavoCardRef> mirtZavoLookups(QStringView text, const QList<MirtInlineEmojiRef>& emojis,
                                       const QList<MirtMention>& mentions,
                                       const QList<MirtZavoRef>& refs);
