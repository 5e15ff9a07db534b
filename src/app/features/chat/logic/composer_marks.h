#pragma once

#include "features/chat/models/mirt_mention.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <functional>

// A range of the composer's text: start inclusive, end exclusive, in UTF-16 code units.
struct MirtTextRange {
    qsizetype start = 0;
    qsizetype end = 0;

    bool operator==(const MirtTextRange&) const = default;
};

// The composer's test whether a code unit is one of its inline-emoji units.
using MirtIsEmojiUnit = std::function<bool(QChar)>;

// The parts of the composer's text that become mentions or project-item references when sent,
// in text order. Mentions are judged on the sent form (each emoji unit as "[表情]"), so the
// marks match what keepPresentMentions will send; references use the message view's splitter.
QList<MirtTextRange> mirtComposerMarkRanges(QStringView text, const QList<MirtMention>& mentions,
                                            const MirtIsEmojiUnit& isEmojiUnit);
