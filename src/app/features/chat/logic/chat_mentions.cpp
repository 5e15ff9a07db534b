/*
 * Carries an "@" mention from typing to display. mentionQueryAt cuts the query out at the caret,
 * mirtMentionCandidates ranks members and everyone for it, and applyMention writes the chosen
 * label into the text. keepPresentMentions then reduces the picked mentions to those the text
 * still holds, and splitMentions cuts a text into plain and mention runs. These steps share one
 * test for a free-standing "@", so they agree on where a mention may start. Labels are looked up
 * in the text with exact case, while the member search ignores case.
 */
#include "features/chat/logic/chat_mentions.h"

#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_room_detail.h"
#include "foundation/text/text.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView kAllChinese = u"所有人";

// An "@" counts as glue only in front of a mention: the second "@" of "@@all" is not free, while
// "@all@" still ends properly after "all".
bool isTailGlue(char16_t c) { return mirtIsWordChar(c); }
bool isGlue(char16_t c) { return isTailGlue(c) || c == u'@'; }

// An "@" at i that no letter, digit, "_" or "@" is glued to (as in an e-mail address).
bool standsFree(QStringView text, qsizetype i) { return i == 0 || !isGlue(text[i - 1].unicode()); }

// Trimming of the mention rules: the white space of the text rules and U+0085.
QStringView trimMention(QStringView text) {
    const auto space = [](QChar c) { return mirtIsSpace(c.unicode()) || c.unicode() == 0x85; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && space(text[start])) ++start;
    while (end > start && space(text[end - 1])) --end;
    // Text made only of white space ends with start == end and gives an empty view. The result
    // points into the caller's text, which must outlive it.
    return text.sliced(start, end - start);
}

// "@" + label starts at i (exact case).
bool labelFollows(QStringView text, qsizetype at, QStringView label) {
    // Tests only what follows, so the caller must already have found the "@" at this index.
    return text.sliced(at + 1).startsWith(label);
}

// The code unit after an everyone label is missing or not glued to it.
bool allLabelEnds(QStringView text, qsizetype end) {
    // "@all!" and a text that stops after "@all" pass, "@allen" does not.
    return end >= text.size() || !isTailGlue(text[end].unicode());
}

}  // namespace

ChatMemberOption ChatMemberOption::fromMember(const MirtMemberView& member) {
    // The values are matched to the fields of ChatMemberOption by position, so both orders must
    // change together.
    return {member.id, member.name, member.email, member.avatar};
}

QString MentionQuery::toString() const {
    return u"MentionQuery(\""_s + query + u"\", "_s + QString::number(start) + u')';
}

QString MentionApplied::toString() const {
    return u"MentionApplied(\""_s + text + u"\", "_s + QString::number(caret) + u')';
}

QString MentionSegment::toString() const {
    return u"MentionSegment(\""_s + text + u"\", "_s +
           (mention ? mention->toString() : u"null"_s) + u')';
}

size_t qHash(const MentionQuery& q, size_t seed) { return qHashMulti(seed, q.query, q.start); }
size_t qHash(const MentionApplied& a, size_t seed) { return qHashMulti(seed, a.text, a.caret); }
size_t qHash(const MentionSegment& s, size_t seed) {
    // A plain segment puts 0 in the place of the mention's hash; the flag still tells it from a
    // mention that hashes to 0.
    return qHashMulti(seed, s.text, s.mention.has_value(), s.mention ? qHash(*s.mention) : 0);
}

std::optional<MentionQuery> mentionQueryAt(QStringView text, qsizetype caret) {
    const auto found = mirtTriggerBeforeCaret(text, caret, u'@');
    if (!found || !standsFree(text, found->at)) return std::nullopt;
    // With the "@" at 3 and the caret at 6, as in "hi @am", the length is 6 - 3 - 1 = 2 and the
    // query is "am".
    const QStringView query = text.sliced(found->at + 1, found->caret - found->at - 1);
    // The limit counts code points, so a character stored as a surrogate pair counts once,
    // although start stays in code units.
    if (mirtCodePointCount(query) > kMirtMentionQueryMax) return std::nullopt;
    return MentionQuery{query.toString(), found->at};
}

bool mirtAllMatchesQuery(QStringView query) {
    const QStringView q = trimMention(query);
    if (q.isEmpty()) return true;
    // The label must begin with the query, not the other way round: "al" and "所有" match, "allen"
    // does not.
    return kAllChinese.startsWith(q) || u"all"_s.startsWith(q.toString().toLower());
}

bool isMirtAllLabel(QStringView text) {
    return text == kAllChinese || text.toString().toLower() == u"all"_s;
}

bool mirtAllMentionFirst(QStringView query, qsizetype matchingMembers) {
    const QStringView q = trimMention(query);
    // "all" typed in full puts everyone first even when members match; "al" does so only when no
    // member matches.
    return q.isEmpty() || isMirtAllLabel(q) || matchingMembers == 0;
}

QString clampMentionLabel(QStringView text) {
    return mirtTakeCodePoints(trimMention(text), kMirtMentionLabelMax);
}

QString memberMentionLabel(const ChatMemberOption& member) {
    QStringView label = trimMention(member.name);
    if (label.isEmpty()) {
        const QStringView email(member.email);
        const qsizetype at = email.indexOf(u'@');
        // Without an "@" the whole e-mail is used. One that begins with "@" leaves the label
        // empty, so the id below takes over.
        label = trimMention(at < 0 ? email : email.first(at));
    }
    if (label.isEmpty()) return clampMentionLabel(QString::number(member.id));
    return clampMentionLabel(label);
}

QList<ChatMemberOption> filterMemberCandidates(const QList<ChatMemberOption>& options,
                                               QStringView query) {
    const QString q = trimMention(query).toString().toLower();
    if (q.isEmpty()) return options;
    // Two lists keep the given order inside each group; sorting by rank afterwards would need a
    // stable sort for the same result.
    QList<ChatMemberOption> first;
    QList<ChatMemberOption> second;
    for (const auto& option : options) {
        const QString name = option.name.toLower();
        const QString email = option.email.toLower();
        if (name.startsWith(q) || email.startsWith(q)) {
            first.append(option);
        } else if (name.contains(q) || email.contains(q)) {
            second.append(option);
        }
    }
    first.append(second);
    return first;
}

QList<ChatMemberOption> mirtOtherMemberOptions(const QList<MirtMemberView>& members,
                                               std::optional<qint64> userId) {
    QList<ChatMemberOption> out;
    out.reserve(members.size());
    for (const auto& member : members) {
        // Without a user id nobody is skipped.
        if (userId && member.id == *userId) continue;
        out.append(ChatMemberOption::fromMember(member));
    }
    return out;
}

MirtMentionUser memberToMention(const ChatMemberOption& member) {
    return {member.id, memberMentionLabel(member)};
}

MentionApplied applyMention(QStringView text, const MentionQuery& query, QStringView label) {
    const qsizetype start = std::clamp<qsizetype>(query.start, 0, text.size());
    // Both ends are held inside the text, so a query that no longer fits a shortened text cannot
    // slice out of range.
    const qsizetype tailStart = std::min(start + 1 + query.query.size(), text.size());
    const QStringView head = text.first(start);
    const QStringView tail = text.sliced(tailStart);
    QString out;
    out.reserve(text.size() + label.size() + 2);
    out.append(head).append(u'@').append(label);
    // White space already in front of the tail is reused instead of doubled. Either way exactly
    // one stands after the label, which the caret sum below relies on.
    if (tail.isEmpty() || !mirtIsSpace(tail[0].unicode())) out.append(u' ');
    out.append(tail);
    // For "hi @am there" with start 3 and label "Amy" the text becomes "hi @Amy there" and the
    // caret 3 + 1 + 3 + 1 = 8, just before "there".
    return {out, start + 1 + label.size() + 1};
}

bool hasMirtAllMention(QStringView text, QStringView label) {
    const QString needle = u'@' + label.toString();
    // The search goes on after a failed hit, because a later one may stand free: in "a@all @all"
    // only the second counts.
    for (qsizetype at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) {
        if (standsFree(text, at) && allLabelEnds(text, at + needle.size())) return true;
    }
    return false;
}

std::optional<QString> findMirtAllMentionLabel(QStringView text) {
    static const QRegularExpression re(u"@(所有人|[Aa][Ll][Ll])"_s);
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QString label = it.next().captured(1);
        // The pattern alone would accept "@Allen". In "@Allen @ALL" the first hit fails this check
        // and "ALL" is returned, spelled as typed, so that later exact-case lookups find it.
        if (hasMirtAllMention(text, label)) return label;
    }
    return std::nullopt;
}

QList<MirtMention> keepListedMentions(QStringView text, const QList<MirtMention>& mentions) {
    QList<MirtMention> out;
    QSet<QString> taken;
    for (const auto& mention : mentions) {
        // Only kept mentions count towards the limit; entries that are dropped use up no place.
        if (out.size() >= kMirtMentionsMax) break;
        const QString& label = mention.label();
        if (label.isEmpty()) continue;
        const QString identity = mention.identity();
        // An identity is marked as taken only once its mention is found standing, so an entry with
        // an outdated label does not block a later one for the same identity.
        if (taken.contains(identity)) continue;
        bool stands = false;
        if (mention.isAll()) {
            stands = isMirtAllLabel(label) && hasMirtAllMention(text, label);
        } else {
            const QString needle = u'@' + label;
            for (qsizetype at = text.indexOf(needle); at >= 0 && !stands;
                 at = text.indexOf(needle, at + 1)) {
                // A member label needs no free end, unlike an everyone label; splitMentions
                // applies the same rule.
                stands = standsFree(text, at);
            }
        }
        if (!stands) continue;
        taken.insert(identity);
        out.append(mention);
    }
    return out;
}

QList<MirtMention> keepPresentMentions(QStringView text, const QList<MirtMention>& picked) {
    const auto typedAll = findMirtAllMentionLabel(text);
    if (!typedAll) return keepListedMentions(text, picked);
    QList<MirtMention> list;
    list.reserve(picked.size() + 1);
    // The typed everyone mention goes first, so the limit on kept mentions cannot push it out, and
    // the spelling in the text is preferred to a picked one of the same identity.
    list.append(MirtMentionAll{*typedAll});
    list.append(picked);
    return keepListedMentions(text, list);
}

QList<MentionSegment> splitMentions(QStringView text, const QList<MirtMention>& mentions) {
    QList<MentionSegment> out;
    if (text.isEmpty()) return out;
    // Each distinct mention once, at its last listed position; longest labels are tried first so
    // that "@Amy Lee" is not cut short by "@Amy".
    struct Candidate {
        const MirtMention* mention;
        qsizetype position;
    };
    // The candidates point into the caller's list, which must stay unchanged until the split is
    // done.
    QList<Candidate> order;
    for (qsizetype i = 0; i < mentions.size(); ++i) {
        const auto& m = mentions[i];
        if (m.label().isEmpty()) continue;
        const auto same = std::find_if(order.begin(), order.end(),
                                       [&](const Candidate& c) { return *c.mention == m; });
        if (same != order.end()) order.erase(same);
        order.append({&m, i});
    }
    if (order.isEmpty()) {
        out.append({text.toString(), std::nullopt});
        return out;
    }
    // Length decides first, then list position, so equally long labels are tried in a fixed order.
    std::stable_sort(order.begin(), order.end(), [](const Candidate& a, const Candidate& b) {
        const auto la = a.mention->label().size();
        const auto lb = b.mention->label().size();
        return la != lb ? la > lb : a.position < b.position;
    });

    qsizetype plainStart = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const MirtMention* taken = nullptr;
        if (text[i] == u'@' && standsFree(text, i)) {
            for (const auto& c : order) {
                const QString& label = c.mention->label();
                if (!labelFollows(text, i, label)) continue;
                if (c.mention->isAll() &&
                    !(isMirtAllLabel(label) && allLabelEnds(text, i + 1 + label.size()))) {
                    // A failed everyone label does not give up this "@": shorter labels are still
                    // tried at the same place.
                    continue;
                }
                taken = c.mention;
                break;
            }
        }
        if (!taken) {
            ++i;
            continue;
        }
        if (i > plainStart) out.append({text.sliced(plainStart, i - plainStart).toString(), {}});
        const qsizetype end = i + 1 + taken->label().size();
        out.append({text.sliced(i, end - i).toString(), *taken});
        // Scanning resumes behind the label. In "@Amy@Bob" the second "@" then follows the letter
        // "y", is not free and stays plain text.
        i = plainStart = end;
    }
    if (plainStart < text.size()) out.append({text.sliced(plainStart).toString(), {}});
    return out;
}

bool mirtMentionsMe(const MirtMessageView& message, std::optional<qint64> userId) {
    if (!userId) return false;
    return std::any_of(message.mentions.cbegin(), message.mentions.cend(), [&](const MirtMention& m) {
        if (const auto* user = m.user()) return user->userId == *userId;
        // Two optionals are compared, so an everyone mention in a message without a sender still
        // counts for the user.
        return message.senderId != userId;
    });
}

QList<MirtMentionCandidate> mirtMentionCandidates(const QList<ChatMemberOption>& members, QStringView query,
                                                  bool offerEveryone) {
    constexpr qsizetype kMaxMembers = 8;
    const auto matching = filterMemberCandidates(members, query);
    QList<MirtMentionCandidate> out;
    for (const auto& m : matching.first(std::min(matching.size(), kMaxMembers)))
        out.append({memberMentionLabel(m), m});
    if (offerEveryone && mirtAllMatchesQuery(query)) {
        MirtMentionCandidate everyone{QStringLiteral("所有人"), std::nullopt};
        // The full number of matches is passed, not the number shown. Everyone comes on top of the
        // member limit, so the menu can hold nine entries.
        if (mirtAllMentionFirst(query, matching.size())) out.prepend(std::move(everyone));
        else out.append(std::move(everyone));
    }
    return out;
}
