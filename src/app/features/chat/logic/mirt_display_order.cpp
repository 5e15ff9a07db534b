/*
 * Merges two sequences into one display list: live polls sorted by latest activity, and all other
 * messages in their given order. The fixed messages are walked once, and before each one the polls
 * due there are emitted from the front of the sorted list. Both sequences hold positions in the
 * input rather than copies, so the input must stay unchanged until the merge ends.
 */
#include "features/chat/logic/mirt_display_order.h"

#include "features/chat/models/mirt_id.h"
#include "foundation/records/wire_values.h"

#include <algorithm>

namespace {

struct Floating {
    qsizetype position = 0;  // in the given list
    QDateTime activity;
};

// Whether the floating poll goes before the fixed message at position.
bool goesBefore(const Floating& poll, const ChatMessage& pollItem, qsizetype position,
                const ChatMessage& fixed) {
    if (position < poll.position) return false;  // a poll never moves up
    const auto created = mirtParseTime(fixed.message.createdAt);
    // Without a readable creation time there is nothing to compare, so the poll stays behind this
    // message and is tried against the next.
    if (!created) return false;
    if (poll.activity != *created) return poll.activity < *created;
    // At equal times the lower id goes first, the same tie rule as the sort of the polls.
    return compareMirtId(pollItem.message.id, fixed.message.id) < 0;
}

}  // namespace

std::optional<QDateTime> mirtDisplayActivityTime(const MirtMessageView& message) {
    if (message.kind != MirtMessageKind::poll || message.isRecalled() || !message.poll ||
        !message.poll->activityAt) {
        return std::nullopt;
    }
    return mirtParseTime(*message.poll->activityAt);
}

QList<ChatMessage> mirtDisplayOrder(const QList<ChatMessage>& messages) {
    QList<Floating> floating;
    QList<qsizetype> fixed;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MirtMessageView& m = messages[i].message;
        // A poll without an id is unsent and counts as fixed, so its activity cannot lift it out
        // of the unsent tail.
        const auto activity = m.id.isEmpty() ? std::nullopt : mirtDisplayActivityTime(m);
        if (activity) {
            floating.append({i, *activity});
        } else {
            fixed.append(i);
        }
    }
    if (floating.isEmpty()) return messages;

    std::stable_sort(floating.begin(), floating.end(), [&](const Floating& a, const Floating& b) {
        if (a.activity != b.activity) return a.activity < b.activity;
        return compareMirtId(messages[a.position].message.id, messages[b.position].message.id) < 0;
    });

    QList<ChatMessage> out;
    out.reserve(messages.size());
    qsizetype next = 0;
    const auto emitFloating = [&] { out.append(messages[floating[next++].position]); };
    for (const qsizetype position : fixed) {
        const ChatMessage& item = messages[position];
        if (item.message.id.isEmpty()) {
            // Unsent messages stay last: every poll goes before the first of them.
            while (next < floating.size()) emitFloating();
        } else {
            // Only the front poll is tested, which keeps polls in activity order. For a poll with
            // activity 10:05 followed by messages of 10:01 and 10:10, the first message is
            // emitted, then the poll, then the second message.
            while (next < floating.size() &&
                   goesBefore(floating[next], messages[floating[next].position], position, item)) {
                emitFloating();
            }
        }
        out.append(item);
    }
    while (next < floating.size()) emitFloating();
    return out;
}
