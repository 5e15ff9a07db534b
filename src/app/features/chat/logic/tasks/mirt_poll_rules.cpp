/*
 * Decides what may be done with a poll and how it is shown, without keeping any state. A draft is
 * validated first, then cleaned into the input that is sent, and that input also feeds the preview
 * and the expiry check while it is queued. For existing polls, voting, adding and closing all rest
 * on the same test for being closed. Validators return the message to show, or none on success.
 */
#include "features/chat/logic/tasks/mirt_poll_rules.h"

#include "foundation/records/wire_values.h"
#include "foundation/text/text.h"

#include <QtCore/QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kQuestionMax = 300;
constexpr qsizetype kOptionMax = 100;
constexpr qsizetype kOptionsMin = 2;
constexpr qsizetype kOptionsMax = 20;

QString trimmed(const QString& text) { return mirtTrimmed(text).toString(); }

// A deadline that is present and not empty.
std::optional<QStringView> deadlineText(const std::optional<QString>& deadline) {
    // An empty deadline means no deadline, so the draft checks do not report it as badly
    // formatted.
    if (!deadline || deadline->isEmpty()) return std::nullopt;
    return QStringView(*deadline);
}

// The deadline parses and is not after now.
bool deadlinePassed(const std::optional<QString>& deadline, const QDateTime& now) {
    const auto text = deadlineText(deadline);
    if (!text) return false;
    const auto time = mirtParseTime(*text);
    // A deadline that does not parse counts as not passed. One equal to now has passed.
    return time && *time <= now;
}

}  // namespace

std::optional<QString> mirtValidatePollDraft(const MirtPollInput& input, const QDateTime& now) {
    const QString question = trimmed(input.question);
    if (question.isEmpty()) return u"請輸入投票題目"_s;
    if (mirtCodePointCount(question) > kQuestionMax) return u"題目不可超過 300 字"_s;
    QList<QString> options;
    options.reserve(input.options.size());
    for (const auto& option : input.options) options.append(trimmed(option));
    // Blanks are looked for before counting, so a draft with one blank option is told about the
    // blank, not about the missing second option.
    if (std::any_of(options.cbegin(), options.cend(), [](const auto& o) { return o.isEmpty(); })) {
        return u"選項不可為空白"_s;
    }
    if (options.size() < kOptionsMin) return u"至少需要 2 個選項"_s;
    if (options.size() > kOptionsMax) return u"最多 20 個選項"_s;
    if (std::any_of(options.cbegin(), options.cend(),
                    [](const auto& o) { return mirtCodePointCount(o) > kOptionMax; })) {
        return u"選項不可超過 100 字"_s;
    }
    QSet<QString> seen;
    for (const auto& option : options) {
        // Compares trimmed, lower-case text: "Tea" and " tea " are duplicates. The message quotes
        // the later one in its own case.
        const QString key = option.toLower();
        if (seen.contains(key)) return u"選項「"_s + option + u"」重複了"_s;
        seen.insert(key);
    }
    if (const auto text = deadlineText(input.deadline)) {
        const auto time = mirtParseTime(*text);
        if (!time) return u"截止時間格式不正確"_s;
        // Equal to now is refused too, matching deadlinePassed, which would treat such a poll as
        // expired at once.
        if (*time <= now) return u"截止時間必須晚於現在"_s;
    }
    return std::nullopt;
}

MirtPollInput mirtPollBuildInput(const MirtPollInput& input) {
    // Starts from a copy so that fields not touched here are passed on unchanged. Nothing is
    // validated, and blank options are kept.
    MirtPollInput out = input;
    out.question = trimmed(input.question);
    for (auto& option : out.options) option = trimmed(option);
    if (!deadlineText(input.deadline)) out.deadline.reset();
    return out;
}

MirtPollView mirtPollPreview(const MirtPollInput& input, qint64 userId) {
    MirtPollView poll;
    poll.question = input.question;
    poll.multi = input.multi;
    poll.allowAdd = input.allowAdd;
    poll.deadline = input.deadline;
    poll.closed = false;
    poll.creatorId = userId;
    poll.ver = 0;
    // An explicit zero makes mirtPollTotal return it directly instead of counting voters.
    poll.voterCount = 0;
    for (const auto& option : input.options) {
        // Options have no id yet, so they cannot be told apart by id in a preview.
        poll.options.append(MirtPollOption{QString(), option, userId, {}});
    }
    return poll;
}

bool mirtPollInputExpired(const MirtPollInput& input, const QDateTime& now) {
    return deadlinePassed(input.deadline, now);
}

bool mirtPollIsClosed(const MirtPollView& poll, const QDateTime& now) {
    if (poll.closed) return true;
    if (!poll.deadline) return false;
    // An unparsable deadline leaves the poll open until it is closed by hand.
    const auto time = mirtParseTime(*poll.deadline);
    return time && *time <= now;
}

bool mirtPollCanVote(const MirtPollView& poll, std::optional<qint64> user, const QDateTime& now) {
    return user && !mirtPollIsClosed(poll, now);
}

bool mirtPollCanAddOption(const MirtPollView& poll, std::optional<qint64> user,
                          const QDateTime& now) {
    // The limit is the same 20 as for drafts: with 19 options one more may be added, with 20 none.
    return user && poll.allowAdd && !mirtPollIsClosed(poll, now) &&
           poll.options.size() < kOptionsMax;
}

bool mirtPollCanClose(const MirtPollView& poll, std::optional<qint64> user, bool isOwnerOrAdmin,
                      const QDateTime& now, bool isDirectRoom) {
    if (!user || mirtPollIsClosed(poll, now)) return false;
    // The creator may close in any room. Others need the owner or admin role, which does not count
    // in a direct room; a poll without a creator leaves only that second way.
    if (poll.creatorId && *poll.creatorId == *user) return true;
    return isOwnerOrAdmin && !isDirectRoom;
}

QList<QString> mirtPollMyVotes(const MirtPollView& poll, std::optional<qint64> user) {
    QList<QString> ids;
    if (!user) return ids;
    for (const auto& option : poll.options) {
        if (std::any_of(option.voters.cbegin(), option.voters.cend(),
                        [&](const MirtPollVoter& v) { return v.id == *user; })) {
            ids.append(option.id);
        }
    }
    return ids;
}

qint64 mirtPollTotal(const MirtPollView& poll) {
    // The carried count wins even if the listed voters add up differently.
    if (poll.voterCount) return *poll.voterCount;
    QSet<qint64> voters;
    for (const auto& option : poll.options) {
        // Collected in a set, so someone who voted for three options of a multiple-choice poll
        // counts once.
        for (const auto& voter : option.voters) voters.insert(voter.id);
    }
    return voters.size();
}

QList<QString> mirtPollToggle(const MirtPollView& poll, const QList<QString>& selection,
                              const QString& tapped) {
    const bool selected = selection.contains(tapped);
    // With a single choice a tap replaces the selection, and tapping the chosen option again
    // returns an empty list, which withdraws the vote.
    if (!poll.multi) return selected ? QList<QString>() : QList<QString>{tapped};
    QList<QString> out = selection;
    if (selected) {
        out.removeAll(tapped);
    } else {
        out.append(tapped);
    }
    const auto rank = [&](const QString& id) -> qsizetype {
        for (qsizetype i = 0; i < poll.options.size(); ++i) {
            if (poll.options[i].id == id) return i;
        }
        return -1;  // unknown ids sort first
    };
    // Puts the ids in poll order whatever the tap order: with options a, b, c and c selected,
    // tapping a gives a, c. Being stable, the sort keeps unknown ids in their relative order.
    std::stable_sort(out.begin(), out.end(),
                     [&](const QString& a, const QString& b) { return rank(a) < rank(b); });
    return out;
}

std::optional<QString> mirtValidatePollOption(const MirtPollView& poll, const QString& text) {
    const QString option = trimmed(text);
    if (option.isEmpty()) return u"請輸入選項內容"_s;
    if (mirtCodePointCount(option) > kOptionMax) return u"選項不可超過 100 字"_s;
    // Uses >= because the new option comes on top of the existing ones, whereas the draft check
    // counts its options complete.
    if (poll.options.size() >= kOptionsMax) return u"最多 20 個選項"_s;
    const QString key = option.toLower();
    for (const auto& existing : poll.options) {
        // Existing labels are trimmed as well, so stray blanks in them do not hide a duplicate.
        if (trimmed(existing.label).toLower() == key) return u"已有相同的選項"_s;
    }
    return std::nullopt;
}

bool mirtSendRetryable(const MirtMessageView& message, const std::optional<QString>& error,
                       bool maybeDelivered, bool roomArchived) {
    // An archived room rules out a retry unless the message may already have arrived.
    if (roomArchived && !maybeDelivered) return false;
    // Recognised by comparing the error text, so the failing send must use mirtPollExpiredError()
    // word for word.
    if (message.kind == MirtMessageKind::poll && error == mirtPollExpiredError()) return false;
    return true;
}
