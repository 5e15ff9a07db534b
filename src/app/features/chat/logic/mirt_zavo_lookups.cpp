/*
 * Cuts the text in three nested passes, by emoji, then mention, then link, and makes cards from
 * the references found outside mentions. `before` travels along the walk, so splitLinks knows
 * which character stands in front of its piece even where an emoji or mention cut the text.
 * Repeats are dropped as cards are added, and the list is shortened last.
 */
#include "features/chat/logic/mirt_zavo_lookups.h"

#include "features/chat/logic/chat_links.h"
#include "features/chat/logic/chat_mentions.h"

#include <QtCore/QSet>

#include <optional>
#include <variant>

namespace {

constexpr qsizetype kMirtZavoLookupMax = 5;

}  // namespace

QList<MirtZavoCardRef> mirtZavoLookups(QStringView text, const QList<MirtInlineEmojiRef>& emojis,
                                       const QList<MirtMention>& mentions,
                                       const QList<MirtZavoRef>& refs) {
    QList<MirtZavoCardRef> out;
    if (text.isEmpty()) return out;
    QSet<QString> seen;
    const auto add = [&](const MirtZavoCardRef& ref) {
        const QString key = ref.key();
        if (seen.contains(key)) return;
        seen.insert(key);
        out.append(ref);
    };
    std::optional<QChar> before;
    for (const auto& segment : mirtSplitInlineEmojis(text, emojis)) {
        const auto* run = std::get_if<MirtInlineTextSegment>(&segment);
        if (!run) {
            // U+FFFC stands in for the emoji, so the next text neither seems to open the message
            // nor to follow the character ahead of the emoji.
            before = QChar(u'\uFFFC');
            continue;
        }
        for (const auto& part : splitMentions(run->text, mentions)) {
            if (!part.mention) {
                // The address does not matter here, only where a reference stands.
                for (const auto& piece : splitLinks(part.text, before, {})) {
                    if (!piece.ref) continue;
                    const auto& [no, type] = *piece.ref;
                    if (!mirtZavoInfo(type).searchable) continue;
                    MirtZavoCardRef card{type, std::nullopt, no};
                    for (const auto& stored : refs) {
                        if (stored.type == type && stored.no == no) {
                            // The stored id replaces the number, so a card carries one or the
                            // other. The first stored match wins.
                            card = {type, stored.id, std::nullopt};
                            break;
                        }
                    }
                    add(card);
                }
            }
            // Mentions give no cards, but their last character still precedes the next part. An
            // empty part leaves the former value.
            if (!part.text.isEmpty()) before = part.text.back();
        }
    }
    // Cutting after the repeats are gone means seven references with two repeats still give five
    // cards.
    if (out.size() > kMirtZavoLookupMax) out.resize(kMirtZavoLookupMax);
    return out;
}
