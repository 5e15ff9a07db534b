#pragma once

#include "features/chat/models/mirt_mention.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <optional>

struct MirtMemberView;
struct MirtMessageView;

// Mention rules of the composer, the message view and the unread counts. Positions are UTF-16
// code units, as the composer's caret; pure functions, nothing here keeps state.

// A member as the mention picker and the buzz target sheet offer it (no value equality).
struct ChatMemberOption {
    qint64 id = 0;
    QString name;
    QString email;
    std::optional<QString> avatar;

    static ChatMemberOption fromMember(const MirtMemberView& member);
};

// The "@" query being typed: the text after the "@" up to the caret, and where the "@" stands.
struct MentionQuery {
    QString query;
    qsizetype start = 0;

    QString toString() const;
    bool operator==(const MentionQuery&) const = default;
};

struct MentionApplied {
    QString text;
    qsizetype caret = 0;

    QString toString() const;
    bool operator==(const MentionApplied&) const = default;
};

// A run of a message text: plain (no mention) or "@" + label of one mention.
struct MentionSegment {
    QString text;
    std::optional<MirtMention> mention;

    QString toString() const;
    bool operator==(const MentionSegment&) const = default;
};

size_t qHash(const MentionQuery& q, size_t seed = 0);
size_t qHash(const MentionApplied& a, size_t seed = 0);
size_t qHash(const MentionSegment& s, size_t seed = 0);

inline constexpr qsizetype kMirtMentionQueryMax = 50;  // code points
inline constexpr qsizetype kMirtMentionLabelMax = 25;  // code points
inline constexpr qsizetype kMirtMentionsMax = 20;

// The query typed at the caret, or none (no free-standing "@" before it in the same word).
std::optional<MentionQuery> mentionQueryAt(QStringView text, qsizetype caret);

// Whether the everyone entry matches a query ("所有人" or "all" begins with it).
bool mirtAllMatchesQuery(QStringView query);
// "所有人", or any text whose lower case is "all" (not trimmed here).
bool isMirtAllLabel(QStringView text);
// Whether the everyone entry is offered before the members.
bool mirtAllMentionFirst(QStringView query, qsizetype matchingMembers);

// The trimmed name, else the e-mail's local part, else the id; cut to 25 code points.
QString memberMentionLabel(const ChatMemberOption& member);
QString clampMentionLabel(QStringView text);

// Options whose name or e-mail begins with the query, then those that contain it.
QList<ChatMemberOption> filterMemberCandidates(const QList<ChatMemberOption>& options,
                                               QStringView query);
// One entry of a mention menu: a member, or everyone (no member) labelled "所有人".
struct MirtMentionCandidate {
    QString label;
    std::optional<ChatMemberOption> member;
};
// The menu for a query: at most 8 matching members, with everyone before them when it leads
// (empty query, an everyone label, no matching member) and after them otherwise, and only where
// everyone may be offered (never in a direct room).
QList<MirtMentionCandidate> mirtMentionCandidates(const QList<ChatMemberOption>& members, QStringView query,
                                                  bool offerEveryone);

// Every member but the given user, in member order.
QList<ChatMemberOption> mirtOtherMemberOptions(const QList<MirtMemberView>& members,
                                               std::optional<qint64> userId);
MirtMentionUser memberToMention(const ChatMemberOption& member);

// Replaces the typed query by "@" + label and one white space; the caret goes after it.
MentionApplied applyMention(QStringView text, const MentionQuery& query, QStringView label);

// Whether "@" + label stands in the text as an everyone mention (free "@", no word glued after).
bool hasMirtAllMention(QStringView text, QStringView label);
// The everyone label as typed ("所有人" or "all" in any case), if one stands in the text.
std::optional<QString> findMirtAllMentionLabel(QStringView text);

// The listed mentions that the text still holds: first per identity, at most 20, list order.
QList<MirtMention> keepListedMentions(QStringView text, const QList<MirtMention>& mentions);
// The mentions to send: the picked ones still standing, and an everyone mention typed by hand.
QList<MirtMention> keepPresentMentions(QStringView text, const QList<MirtMention>& picked);

// Plain and mention runs for display; joined they give the text back.
QList<MentionSegment> splitMentions(QStringView text, const QList<MirtMention>& mentions);

// Whether the message mentions the user: by name, or everyone unless the user sent it.
bool mirtMentionsMe(const MirtMessageView& message, std::optional<qint64> userId);
