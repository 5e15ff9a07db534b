/*
 * Pins down what a poll may contain and who may act on it, from checking a draft to voting,
 * closing and resending. Small builders make a draft or a poll, and each test changes only the
 * fields it is about. All deadline checks are given the same fixed moment instead of the machine's
 * clock, which makes the case of a deadline exactly equal to now testable.
 */
#include "features/chat/logic/tasks/mirt_poll_rules.h"

#include "rule_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QDateTime kPollNow = utc("2024-05-01T12:00:00Z");

MirtPollInput draft(const QString& question, QList<QString> options,
                    std::optional<QString> deadline = std::nullopt) {
    return MirtPollInput{question, std::move(options), false, false, std::move(deadline)};
}

// The labels all differ, so the duplicate rule cannot hide the result of a count check.
QList<QString> manyOptions(int n) {
    QList<QString> out;
    for (int i = 0; i < n; ++i) out.append(u"選項"_s + QString::number(i));
    return out;
}

MirtPollView pollWith(QList<QString> ids, bool multi = false) {
    MirtPollView poll;
    poll.multi = multi;
    // The label is the same text as the id, and there are no voters until a test adds them.
    for (const auto& id : ids) poll.options.append(MirtPollOption{id, id, std::nullopt, {}});
    return poll;
}

// Only the first failure is reported, so the order of the checks decides what the user reads.
// Lengths are counted in code points, not in UTF-16 units or visible characters.
TEST(PollRules, DraftValidationOrder) {
    QString emoji300;
    // 150 emoji of two code points each are exactly 300, the limit for a question; the later row
    // adds one "!" to reach 301.
    for (int i = 0; i < 150; ++i) emoji300 += u"👍🏽"_s;  // two code points, one cluster
    auto blankAmong21 = manyOptions(21);
    // With 21 options the count is wrong as well, but the blank one has to be reported first.
    blankAmong21[5] = u"  "_s;
    // The duplicate message names the repeated option in its trimmed form, so "  a " after "A" is
    // reported as 「a」. A deadline has to lie strictly after now, while an empty one means that the
    // poll has none.
    const struct {
        const char* why;
        MirtPollInput input;
        std::optional<QString> failure;
    } cases[] = {
        {"blank question", draft(u" \u3000 "_s, {u"a"_s, u"b"_s}), u"請輸入投票題目"_s},
        {"300 code points", draft(QString(300, u'題'), {u"a"_s, u"b"_s}), std::nullopt},
        {"301 code points", draft(QString(301, u'題'), {u"a"_s, u"b"_s}), u"題目不可超過 300 字"_s},
        {"emoji count two each", draft(emoji300, {u"a"_s, u"b"_s}), std::nullopt},
        {"emoji one over", draft(emoji300 + u"!"_s, {u"a"_s, u"b"_s}), u"題目不可超過 300 字"_s},
        {"blank before the count", draft(u"q"_s, {u"A"_s, u""_s}), u"選項不可為空白"_s},
        {"blank among 21", draft(u"q"_s, blankAmong21), u"選項不可為空白"_s},
        {"single option", draft(u"q"_s, {u"A"_s}), u"至少需要 2 個選項"_s},
        {"21 options", draft(u"q"_s, manyOptions(21)), u"最多 20 個選項"_s},
        {"20 options", draft(u"q"_s, manyOptions(20)), std::nullopt},
        {"long option", draft(u"q"_s, {u"A"_s, QString(101, u'x')}), u"選項不可超過 100 字"_s},
        {"duplicate ignoring case and blanks", draft(u"q"_s, {u"A"_s, u"b"_s, u"  a "_s}),
         u"選項「a」重複了"_s},
        {"bad deadline", draft(u"q"_s, {u"a"_s, u"b"_s}, u"tomorrow"_s), u"截止時間格式不正確"_s},
        {"past deadline", draft(u"q"_s, {u"a"_s, u"b"_s}, u"2024-05-01T11:00:00Z"_s),
         u"截止時間必須晚於現在"_s},
        {"deadline equal to now", draft(u"q"_s, {u"a"_s, u"b"_s}, u"2024-05-01T12:00:00Z"_s),
         u"截止時間必須晚於現在"_s},
        {"empty deadline ignored", draft(u"q"_s, {u"a"_s, u"b"_s}, u""_s), std::nullopt},
        {"future deadline", draft(u"q"_s, {u"a"_s, u"b"_s}, u"2024-05-01T12:00:01Z"_s),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(mirtValidatePollDraft(c.input, kPollNow), c.failure);
    }
}

TEST(PollRules, BuiltInputPreviewAndExpiry) {
    auto input = draft(u"  午餐？ "_s, {u" 麵"_s, u"飯 "_s, u"粥"_s}, u""_s);
    input.multi = true;
    // Building trims the question and every option and turns an empty deadline into none. It does
    // not check anything, so validation remains a separate step.
    const auto built = mirtPollBuildInput(input);
    EXPECT_EQ(built, (MirtPollInput{u"午餐？"_s, {u"麵"_s, u"飯"_s, u"粥"_s}, true, false,
                                    std::nullopt}));

    // The preview shows the poll before it is stored, so its options have no ids yet and its
    // version is 0. The creator also counts as the one who added each option.
    const auto preview = mirtPollPreview(built, 7);
    EXPECT_EQ(preview.creatorId, 7);
    EXPECT_EQ(preview.voterCount, 0);
    EXPECT_EQ(preview.ver, 0);
    EXPECT_TRUE(preview.multi);
    ASSERT_EQ(preview.options.size(), 3);
    for (const auto& option : preview.options) {
        EXPECT_TRUE(option.id.isEmpty());
        EXPECT_EQ(option.addedBy, 7);
        EXPECT_TRUE(option.voters.isEmpty());
    }
    EXPECT_EQ(preview.options[1].label, u"飯"_s);

    EXPECT_FALSE(mirtPollInputExpired(built, kPollNow));
    // A deadline equal to now has already expired, which matches the draft check above. One that
    // cannot be parsed never expires here, although the draft check refuses it.
    EXPECT_TRUE(mirtPollInputExpired(draft(u"q"_s, {}, u"2024-05-01T12:00:00Z"_s), kPollNow));
    EXPECT_FALSE(mirtPollInputExpired(draft(u"q"_s, {}, u"later"_s), kPollNow));
}

TEST(PollRules, ClosedVoteAddAndClose) {
    // The same poll is changed step by step through this test, so the checks depend on the order
    // of the lines.
    auto poll = pollWith({u"o1"_s, u"o2"_s});
    poll.creatorId = 1;
    poll.allowAdd = true;
    EXPECT_FALSE(mirtPollIsClosed(poll, kPollNow));
    poll.deadline = u"later"_s;
    EXPECT_FALSE(mirtPollIsClosed(poll, kPollNow));  // an unparsable deadline never closes
    poll.deadline = u"2024-05-01T12:00:00Z"_s;
    EXPECT_TRUE(mirtPollIsClosed(poll, kPollNow));
    EXPECT_FALSE(mirtPollCanVote(poll, 2, kPollNow));
    EXPECT_FALSE(mirtPollCanClose(poll, 1, true, kPollNow, false));  // nobody closes a closed poll
    // Without a deadline the poll is open again, which the checks below rely on.
    poll.deadline.reset();

    EXPECT_TRUE(mirtPollCanVote(poll, 2, kPollNow));
    EXPECT_FALSE(mirtPollCanVote(poll, std::nullopt, kPollNow));

    // The creator may close the poll even in a direct room. Admin rights help in groups only, and
    // they do not help when nobody is signed in.
    const struct {
        const char* why;
        std::optional<qint64> user;
        bool admin, direct, may;
    } closers[] = {
        {"creator in a direct room", 1, false, true, true},
        {"admin in a group", 2, true, false, true},
        {"admin in a direct room", 2, true, true, false},
        {"member", 3, false, false, false},
        {"nobody signed in", std::nullopt, true, false, false},
    };
    for (const auto& c : closers) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(mirtPollCanClose(poll, c.user, c.admin, kPollNow, c.direct), c.may);
    }

    EXPECT_TRUE(mirtPollCanAddOption(poll, 2, kPollNow));
    auto full = poll;
    // 20 options is the maximum, so a full poll takes no more even when adding is allowed.
    full.options = pollWith(manyOptions(20)).options;
    EXPECT_FALSE(mirtPollCanAddOption(full, 2, kPollNow));
    poll.allowAdd = false;
    EXPECT_FALSE(mirtPollCanAddOption(poll, 2, kPollNow));
}

// Blank and overlong text are reported before a full poll. Labels are compared trimmed and without
// regard to case, so "pizza" matches " Pizza ".
TEST(PollRules, AddedOptionValidation) {
    auto poll = pollWith({u"o1"_s, u"o2"_s});
    poll.options[0].label = u" Pizza "_s;
    auto full = pollWith(manyOptions(20));
    const struct {
        const char* why;
        const MirtPollView* poll;
        QString text;
        std::optional<QString> failure;
    } cases[] = {
        {"blank", &poll, u"\u3000"_s, u"請輸入選項內容"_s},
        {"too long", &poll, QString(101, u'x'), u"選項不可超過 100 字"_s},
        {"existing label", &poll, u"pizza"_s, u"已有相同的選項"_s},
        {"fine", &poll, u"Sushi"_s, std::nullopt},
        {"full poll", &full, u"new"_s, u"最多 20 個選項"_s},
        {"full poll, blank first", &full, u""_s, u"請輸入選項內容"_s},
        {"full poll, too long first", &full, QString(101, u'x'), u"選項不可超過 100 字"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(mirtValidatePollOption(*c.poll, c.text), c.failure);
    }
}

TEST(PollRules, VotesTotalsAndToggles) {
    auto poll = pollWith({u"o1"_s, u"o2"_s, u"o3"_s}, true);
    // User 1 chose o1 and o3 and user 2 chose o1: three votes, but two voters.
    poll.options[0].voters = {{1, u"a"_s}, {2, u"b"_s}};
    poll.options[2].voters = {{1, u"a"_s}};
    EXPECT_EQ(mirtPollMyVotes(poll, 1), (QList<QString>{u"o1"_s, u"o3"_s}));
    EXPECT_TRUE(mirtPollMyVotes(poll, std::nullopt).isEmpty());
    EXPECT_EQ(mirtPollTotal(poll), 2);  // a voter of two options counts once
    poll.voterCount = 0;
    EXPECT_EQ(mirtPollTotal(poll), 0);  // the server's count wins

    // In a multiple-choice poll a toggle adds or removes one id, and the result comes back sorted
    // as text. An id that is no longer among the options, such as "gone", is kept.
    EXPECT_EQ(mirtPollToggle(poll, {u"o3"_s}, u"o1"_s), (QList<QString>{u"o1"_s, u"o3"_s}));
    EXPECT_EQ(mirtPollToggle(poll, {u"o1"_s, u"o3"_s}, u"o1"_s), QList<QString>{u"o3"_s});
    EXPECT_EQ(mirtPollToggle(poll, {u"o2"_s, u"gone"_s}, u"o1"_s),
              (QList<QString>{u"gone"_s, u"o1"_s, u"o2"_s}));

    // In a single-choice poll a new choice replaces the old one, and choosing the same option
    // again withdraws the vote.
    poll.multi = false;
    EXPECT_EQ(mirtPollToggle(poll, {u"o2"_s}, u"o1"_s), QList<QString>{u"o1"_s});
    EXPECT_TRUE(mirtPollToggle(poll, {u"o2"_s}, u"o2"_s).isEmpty());
}

TEST(PollRules, RetryableSends) {
    const auto text = ruleMessage(u""_s);
    const auto poll = ruleMessage(u""_s, 1, MirtMessageKind::poll);
    // An expired poll is recognised by this exact failure text, so the wording here and in the
    // rule must stay the same.
    const QString expired = u"截止時間已過，請刪除後重新建立"_s;
    EXPECT_TRUE(mirtSendRetryable(text, u"送出失敗"_s, false, false));
    EXPECT_FALSE(mirtSendRetryable(text, u"送出失敗"_s, false, true));
    EXPECT_TRUE(mirtSendRetryable(text, u"送出失敗"_s, true, true));
    // Resending an expired poll cannot succeed, so neither flag makes it retryable. Any other
    // failure of a poll can be retried, and the same text on a plain message has no special
    // meaning.
    EXPECT_FALSE(mirtSendRetryable(poll, expired, false, false));
    EXPECT_FALSE(mirtSendRetryable(poll, expired, true, true));
    EXPECT_TRUE(mirtSendRetryable(poll, u"送出失敗"_s, false, false));
    EXPECT_TRUE(mirtSendRetryable(text, expired, false, false));
}

}  // namespace
