/*
 * Finds the ranges to highlight while the user types. The text is first rewritten to its sent form
 * to decide which mentions survive, then the original text is cut into runs between emoji units
 * and each run is split into mentions and links. Ranges are measured on the original text, since
 * an emoji is one unit there but four in the sent form.
 */
#include "features/chat/logic/composer_marks.h"

#include "features/chat/logic/chat_links.h"
#include "features/chat/logic/chat_mentions.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// What an inline emoji stands as in a sent text, and the character it leaves before the next run.
constexpr QStringView kEmojiPlaceholder = u"[表情]";
constexpr char16_t kObjectReplacement = u'\uFFFC';

// runStart turns positions within the run into positions in the whole text, and before is the
// character preceding the piece being split, none at the very start.
void markRun(QList<MirtTextRange>& out, QStringView run, qsizetype runStart,
             std::optional<QChar> before, const QList<MirtMention>& kept) {
    qsizetype offset = runStart;
    for (const auto& segment : splitMentions(run, kept)) {
        const qsizetype length = segment.text.size();
        if (segment.mention) {
            out.append({offset, offset + length});
        } else {
            // Only whether a piece is a reference matters here, not where it links to.
            qsizetype at = offset;
            for (const auto& piece : splitLinks(segment.text, before, {})) {
                if (piece.isReference()) out.append({at, at + piece.text.size()});
                // Plain pieces advance the position too, or later references would be marked too
                // far left.
                at += piece.text.size();
            }
        }
        offset += length;
        if (length > 0) before = segment.text.back();
    }
}

}  // namespace

QList<MirtTextRange> mirtComposerMarkRanges(QStringView text, const QList<MirtMention>& mentions,
                                            const MirtIsEmojiUnit& isEmojiUnit) {
    QList<MirtTextRange> out;
    if (text.isEmpty()) return out;

    QString sent;
    sent.reserve(text.size());
    for (const QChar c : text) {
        if (isEmojiUnit(c)) {
            sent.append(kEmojiPlaceholder);
        } else {
            sent.append(c);
        }
    }
    const auto kept = keepPresentMentions(sent, mentions);

    std::optional<QChar> before;
    qsizetype runStart = 0;
    // Runs one step past the end so that the last run is flushed like one that stops at an emoji.
    // For "ab", i = 2 marks the range from 0 to 2.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool emoji = i < text.size() && isEmojiUnit(text[i]);
        if (!emoji && i < text.size()) continue;
        if (i > runStart) markRun(out, text.sliced(runStart, i - runStart), runStart, before, kept);
        before = QChar(kObjectReplacement);
        runStart = i + 1;
    }
    return out;
}
