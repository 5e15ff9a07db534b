#pragma once

#include "features/chat/models/mirt_inline_emoji.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <optional>

// Long message texts are shown folded to a head until the user expands them.

// The head of a text with at least 20 line feeds or more than 1000 code points; none for a text
// that is not folded. The head has at most 600 code points and 20 lines, ends on a grapheme
// boundary and without white space, and drops a web address or project-item reference that the
// cut broke off.
std::optional<QString> mirtTextFoldHead(QStringView text);

// Drops trailing white space of the text rules.
QStringView mirtTrimmedEnd(QStringView text);

template <class E>
struct MirtFoldedInline {
    QList<E> emojis;  // the emojis wholly inside the head, in their order
    QString head;
};

// Adjusts a folded head (from mirtTextFoldHead) to the text's inline emojis: a placeholder that
// straddles the cut moves the cut before it, and only the emojis wholly inside the head are drawn.
// Positions are UTF-16 offsets.
template <MirtInlineEmojiPositioned E>
MirtFoldedInline<E> mirtFoldedInline(QStringView text, const QString& head, const QList<E>& emojis) {
    qint64 cut = head.size();
    for (const auto& emoji : emojis) {
        const qint64 start = emoji.start;
        if (start >= 0 && start < cut && cut < start + kMirtInlineEmojiLength &&
            mirtHasInlinePlaceholderAt(text, start)) {
            cut = start;
        }
    }
    MirtFoldedInline<E> out;
    out.head = cut == head.size() ? head : mirtTrimmedEnd(QStringView(head).first(cut)).toString();
    for (const auto& emoji : emojis) {
        if (emoji.start + kMirtInlineEmojiLength <= cut) out.emojis.append(emoji);
    }
    return out;
}
