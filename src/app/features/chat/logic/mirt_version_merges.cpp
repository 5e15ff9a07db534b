/*
 * Combines a held and a received copy of a message by comparing version numbers separately for
 * each sub-state, so an old copy arriving late cannot undo a newer to-do, poll, reaction, rotation
 * or buzz. The received copy is the base, and a held sub-state replaces its own only when that one
 * is behind or, for polls and buzzes, absent. A recalled incoming copy passes through all the
 * merges unchanged, so held content is not brought back into it.
 */
#include "features/chat/logic/mirt_version_merges.h"

#include <algorithm>

using namespace Qt::StringLiterals;

MirtMessageView mirtKeepNewerTodo(const MirtMessageView& held, const MirtMessageView& incoming) {
    // Equal versions favour the incoming copy. With held version 5 and incoming 4, the held to-do
    // is taken together with its 5, so that later merges compare against the right number.
    if (incoming.todoVer >= held.todoVer || incoming.isRecalled()) return incoming;
    MirtMessageView out = incoming;
    out.todo = held.todo;
    out.todoVer = held.todoVer;
    return out;
}

MirtMessageView mirtKeepNewerPoll(const MirtMessageView& held, const MirtMessageView& incoming) {
    if (incoming.isRecalled() || held.isRecalled() || !held.poll) return incoming;
    // An incoming copy of kind poll that lacks its poll data gets the held poll; a copy of another
    // kind is left without one.
    const bool takeHeld = incoming.poll ? incoming.poll->ver < held.poll->ver
                                        : incoming.kind == MirtMessageKind::poll;
    if (!takeHeld) return incoming;
    MirtMessageView out = incoming;
    out.poll = held.poll;
    return out;
}

MirtMessageView mirtKeepNewerReactions(const MirtMessageView& held,
                                       const MirtMessageView& incoming) {
    if (incoming.reactVer >= held.reactVer || incoming.isRecalled()) return incoming;
    MirtMessageView out = incoming;
    out.reactions = held.reactions;
    out.reactVer = held.reactVer;
    return out;
}

MirtMessageView mirtKeepNewerRotation(const MirtMessageView& held,
                                      const MirtMessageView& incoming) {
    if (incoming.isRecalled() || held.files.isEmpty() || incoming.files.isEmpty()) {
        return incoming;
    }
    QList<MirtFileRef> files;  // stays unallocated until a file is replaced
    for (qsizetype i = 0; i < incoming.files.size(); ++i) {
        const MirtFileRef& file = incoming.files[i];
        // Files are paired by id, not by position, so a different order or a file missing from
        // either copy does no harm.
        const auto partner = std::find_if(held.files.cbegin(), held.files.cend(),
                                          [&](const MirtFileRef& f) { return f.id == file.id; });
        if (partner == held.files.cend() ||
            partner->rotationVer.value_or(0) <= file.rotationVer.value_or(0)) {
            continue;
        }
        // Copies the list at the first replacement only. As incoming.files is not empty, files
        // being empty afterwards means that nothing was replaced.
        if (files.isEmpty()) files = incoming.files;
        files[i].rotation = partner->rotation;
        files[i].rotationVer = partner->rotationVer;
    }
    if (files.isEmpty()) return incoming;
    MirtMessageView out = incoming;
    out.files = std::move(files);
    return out;
}

MirtMessageView mirtKeepNewerBuzz(const MirtMessageView& held, const MirtMessageView& incoming) {
    if (incoming.isRecalled() || !held.buzz) return incoming;
    bool takeHeld = false;
    if (!incoming.buzz) {
        takeHeld = true;  // a copy without a buzz never clears a held one
    } else if (incoming.buzz->id == held.buzz->id) {
        takeHeld = incoming.buzz->ver < held.buzz->ver;
    } else {
        // Different ids mean different buzzes, whose versions cannot be compared; the higher id
        // wins. Held buzz 9 replaces incoming buzz 8 whatever their versions.
        takeHeld = held.buzz->id > incoming.buzz->id;
    }
    if (!takeHeld) return incoming;
    MirtMessageView out = incoming;
    out.buzz = held.buzz;
    return out;
}

MirtMessageView mirtKeepNewerVersions(const MirtMessageView& held,
                                      const MirtMessageView& incoming) {
    MirtMessageView out = mirtKeepNewerTodo(held, incoming);
    // Each step takes the result of the one before; passing incoming again would drop what was
    // already taken from held.
    out = mirtKeepNewerPoll(held, out);
    out = mirtKeepNewerReactions(held, out);
    out = mirtKeepNewerRotation(held, out);
    return mirtKeepNewerBuzz(held, out);
}

MirtMessageView mirtMergeCached(const MirtMessageView& held, const MirtMessageView& incoming) {
    // When both copies are recalled, the incoming one is returned.
    if (held.isRecalled() && !incoming.isRecalled()) return held;
    return mirtKeepNewerVersions(held, incoming);
}

MirtMessageView mirtApplyRecalledId(const MirtMessageView& message,
                                    const QSet<QString>& recalledIds, const QString& recalledAt) {
    // A message already recalled keeps its own recall time instead of getting recalledAt.
    if (message.isRecalled() || !recalledIds.contains(message.id)) return message;
    MirtMessageView out = message;
    out.text = u"此訊息已收回"_s;
    out.files.clear();
    out.mentions.clear();
    out.reactions.clear();
    out.replyTo.reset();
    out.todo.reset();
    out.buzz.reset();
    out.recalledAt = recalledAt;
    return out;
}
