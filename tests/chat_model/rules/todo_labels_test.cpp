#include "features/chat/logic/tasks/mirt_todo_labels.h"

#include "rule_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct Who {
    qint64 id;
    bool ticked;
};

// The sender is 50 and the setter 60, ids that no assignee in these tests uses, so relevance
// through sender, setter and assignee can be told apart. The done flag closes the to-do as a whole
// and ticks no assignee.
MirtMessageView todoWith(MirtTodoDoneMode mode, QList<Who> assignees, bool done = false,
                         const QString& id = u"10"_s) {
    auto m = ruleMessage(id, 50);
    m.todo = ruleTodo(u"2024-05-01T00:00:00Z"_s,
                      done ? std::optional<QString>(u"2024-05-02T00:00:00Z"_s) : std::nullopt);
    m.todo->setBy = 60;
    m.todo->doneMode = mode;
    for (const auto& a : assignees) {
        // The name is built from the id, so assignee 2 is called 人2; the summary test below relies
        // on this.
        m.todo->assignees.append(MirtTodoAssignee{
            a.id, u"人"_s + QString::number(a.id),
            a.ticked ? std::optional<QString>(u"2024-05-01T10:00:00Z"_s) : std::nullopt});
    }
    return m;
}

TEST(TodoLabels, NoAssignees) {
    const auto m = todoWith(MirtTodoDoneMode::all, {});
    // The second id is empty and stands for a viewer who is not known. With nobody assigned, even
    // that viewer may toggle.
    for (const MirtUserId user : {MirtUserId(9), MirtUserId()}) {
        EXPECT_TRUE(mirtTodoCanToggle(m, user));
        EXPECT_EQ(mirtTodoToggleHint(m, user), std::nullopt);
    }
    EXPECT_TRUE(mirtTodoRelevantToMe(m, 9));
    // The mode is all, yet with no assignees there is nobody who each has to finish, so the
    // progress text stays empty too.
    EXPECT_FALSE(mirtTodoEachMustFinish(m));
    EXPECT_EQ(mirtTodoProgressText(m), u""_s);
    EXPECT_FALSE(mirtTodoOpenForMe(m, 9));  // nobody is assigned
    EXPECT_TRUE(mirtTodoCanClaim(m, 9));
    EXPECT_TRUE(mirtTodoCanClaim(ruleMessage(u"1"_s), 9));  // no to-do at all
}

// Users 1 to 3 are assigned and only 1 has ticked; user 4 and the empty id are outsiders. An
// outsider sees the same open label as user 2 but gets a hint instead of an open entry.
TEST(TodoLabels, EachMustFinishPerUser) {
    const auto m = todoWith(MirtTodoDoneMode::all, {{1, true}, {2, false}, {3, false}});
    const struct {
        MirtUserId user;
        bool checked;
        const char16_t* label;
        std::optional<QString> hint;
        bool openForMe;
    } cases[] = {
        {1, true, u"我已完成", std::nullopt, false},
        {2, false, u"待辦", std::nullopt, true},
        {4, false, u"待辦", u"這則待辦需由每位負責人各自勾選完成"_s, false},
        {std::nullopt, false, u"待辦", u"這則待辦需由每位負責人各自勾選完成"_s, false},
    };
    for (const auto& c : cases) {
        // The trace needs a printable number, so the empty id shows up as -1.
        SCOPED_TRACE(c.user.value_or(-1));
        EXPECT_EQ(mirtTodoChecked(m, c.user), c.checked);
        EXPECT_EQ(mirtTodoStateLabel(m, c.user), QString::fromUtf16(c.label));
        EXPECT_EQ(mirtTodoToggleHint(m, c.user), c.hint);
        EXPECT_EQ(mirtTodoOpenForMe(m, c.user), c.openForMe);
    }
    EXPECT_EQ(mirtTodoProgressText(m), u"1/3 人完成"_s);

    // The whole to-do is done while user 2 has not ticked. The label follows the whole to-do, the
    // tick box follows the user, and the entry no longer counts as open for them.
    const auto done = todoWith(MirtTodoDoneMode::all, {{1, true}, {2, false}}, true);
    EXPECT_EQ(mirtTodoStateLabel(done, 2), u"已完成"_s);
    EXPECT_FALSE(mirtTodoChecked(done, 2));  // each ticks on their own: 2 has not
    EXPECT_FALSE(mirtTodoOpenForMe(done, 2));
}

// Mode any refuses an outsider with a different text than mode all does, so the hint depends on
// the mode as well as on the assignment.
TEST(TodoLabels, AnyModeHintAndRelevance) {
    const auto m = todoWith(MirtTodoDoneMode::any, {{1, false}, {2, false}});
    EXPECT_EQ(mirtTodoToggleHint(m, 3), u"只有負責人可以勾選完成"_s);
    EXPECT_EQ(mirtTodoToggleHint(m, 1), std::nullopt);
    // In NoAssignees the same empty id could toggle; once somebody is assigned, it can't.
    EXPECT_FALSE(mirtTodoCanToggle(m, std::nullopt));
    EXPECT_FALSE(mirtTodoAssignedTo(m, std::nullopt));
    EXPECT_FALSE(mirtTodoDoneBy(m, std::nullopt));

    EXPECT_TRUE(mirtTodoRelevantToMe(m, 1));   // assignee
    EXPECT_TRUE(mirtTodoRelevantToMe(m, 60));  // setter
    EXPECT_TRUE(mirtTodoRelevantToMe(m, 50));  // sender
    EXPECT_FALSE(mirtTodoRelevantToMe(m, 3));
    // Only the recall time is set and the to-do stays on the copy, so the recall alone must hide
    // it from assignee 1, for whom the live message is open.
    auto recalled = m;
    recalled.recalledAt = u"t"_s;
    EXPECT_FALSE(mirtTodoRelevantToMe(recalled, 1));
    EXPECT_FALSE(mirtTodoOpenForMe(recalled, 1));
    EXPECT_TRUE(mirtTodoOpenForMe(m, 1));
}

TEST(TodoLabels, ClaimAndDefaultMode) {
    // An existing assignee has nothing to claim, while user 9 may join the open to-do of user 8.
    EXPECT_FALSE(mirtTodoCanClaim(todoWith(MirtTodoDoneMode::any, {{9, false}}), 9));
    EXPECT_TRUE(mirtTodoCanClaim(todoWith(MirtTodoDoneMode::any, {{8, false}}), 9));
    // Mode all shuts out newcomers once it has assignees, although 7 is still unticked. With an
    // empty assignee list the same mode allowed the claim in NoAssignees.
    EXPECT_FALSE(mirtTodoCanClaim(todoWith(MirtTodoDoneMode::all, {{8, true}, {7, false}}), 9));
    // Nobody is assigned here, so the done time alone blocks the claim.
    EXPECT_FALSE(mirtTodoCanClaim(todoWith(MirtTodoDoneMode::any, {}, true), 9));

    // An existing any is kept when the to-do has two assignees or is already done. An open one
    // with a single assignee falls back to all, as does a message without a to-do.
    const struct {
        const char* why;
        MirtMessageView message;
        MirtTodoDoneMode mode;
    } cases[] = {
        {"no to-do", ruleMessage(u"1"_s), MirtTodoDoneMode::all},
        {"mode all", todoWith(MirtTodoDoneMode::all, {{1, false}, {2, false}}), MirtTodoDoneMode::all},
        {"open any, one assignee", todoWith(MirtTodoDoneMode::any, {{1, false}}), MirtTodoDoneMode::all},
        {"open any, two", todoWith(MirtTodoDoneMode::any, {{1, false}, {2, false}}), MirtTodoDoneMode::any},
        {"done any, one", todoWith(MirtTodoDoneMode::any, {{1, false}}, true), MirtTodoDoneMode::any},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(mirtTodoDefaultDoneMode(c.message), c.mode);
    }
}

TEST(TodoLabels, AssigneeSummaryAndSpokenText) {
    // Five assignees are more than the summary lists: it keeps the first three in order and
    // carries the full count of 5 beside them.
    const auto m = todoWith(MirtTodoDoneMode::all,
                            {{1, false}, {2, true}, {3, false}, {4, true}, {5, false}});
    const auto summary = mirtTodoAssigneeParts(m);
    EXPECT_EQ(summary, (MirtTodoAssigneeSummary{
                           {{false, u"人1"_s}, {true, u"人2"_s}, {false, u"人3"_s}}, 5}));
    // The closing 等 5 人 appears because 5 is more than the three names given; the two-person case
    // below has no such ending.
    EXPECT_EQ(mirtTodoAssigneeSemantics(summary), u"人1、人2（已勾選）、人3 等 5 人"_s);

    // Single ticks carry no meaning in mode any, so the same five assignees give neither a spoken
    // text nor a progress text.
    auto any = m;
    any.todo->doneMode = MirtTodoDoneMode::any;
    EXPECT_EQ(mirtTodoAssigneeSemantics(mirtTodoAssigneeParts(any)), std::nullopt);
    EXPECT_EQ(mirtTodoProgressText(any), u""_s);

    const auto three = todoWith(MirtTodoDoneMode::all, {{1, true}, {2, false}});
    EXPECT_EQ(mirtTodoAssigneeSemantics(mirtTodoAssigneeParts(three)), u"人1（已勾選）、人2"_s);
    EXPECT_EQ(mirtTodoAssigneeParts(ruleMessage(u"1"_s)), MirtTodoAssigneeSummary{});
}

QList<QString> ids(const QList<MirtMessageView>& list) { return mirtTodoIds(list); }

TEST(TodoLabels, CheckedLastAndCounts) {
    const auto open1 = todoWith(MirtTodoDoneMode::any, {}, false, u"1"_s);
    const auto done2 = todoWith(MirtTodoDoneMode::any, {}, true, u"2"_s);
    const auto open3 = todoWith(MirtTodoDoneMode::any, {}, false, u"3"_s);
    // Ticked by 9 but not by 8, and open as a whole, so its place in the list depends on who is
    // looking.
    const auto mine4 = todoWith(MirtTodoDoneMode::all, {{9, true}, {8, false}}, false, u"4"_s);

    const QList<MirtMessageView> mixed = {open1, done2, mine4, open3};
    // For user 9 both 2 and 4 are checked. They move behind 1 and 3, and each group keeps the
    // order it had in the input.
    EXPECT_EQ(ids(mirtTodosCheckedLast(mixed, 9)),
              (QList<QString>{u"1"_s, u"3"_s, u"2"_s, u"4"_s}));
    // For user 8, entry 4 is not ticked and stays with the open ones.
    EXPECT_EQ(ids(mirtTodosCheckedLast(mixed, 8)),
              (QList<QString>{u"1"_s, u"4"_s, u"3"_s, u"2"_s}));

    // The checked entries already come last, so the input list itself is expected and not a
    // rebuilt equal one.
    const QList<MirtMessageView> ordered = {open1, open3, done2, mine4};
    EXPECT_TRUE(sameData(mirtTodosCheckedLast(ordered, 9), ordered));
    const QList<MirtMessageView> allOpen = {open1, open3};
    EXPECT_TRUE(sameData(mirtTodosCheckedLast(allOpen, 9), allOpen));

    // Entries 1 and 3 count; 2 is done and 5 carries no to-do.
    EXPECT_EQ(mirtOpenTodoCount({open1, done2, open3, ruleMessage(u"5"_s)}), 2);
}

TEST(TodoLabels, KeptDisplayOrder) {
    const auto todo = [](const char16_t* id, bool done) {
        return todoWith(MirtTodoDoneMode::any, {}, done, QString::fromUtf16(id));
    };
    const QList<QString> remembered{u"a"_s, u"b"_s};
    // Unremembered c is open and leads each time. Remembered a and b keep their order even when
    // finished. Unremembered d is finished and lands right after the last open one of a and b:
    // with b finished the result is c, a, d, b, and with both finished it is c, d, a, b.
    const struct {
        const char* why;
        bool aDone, bDone;
        QList<QString> order;
    } cases[] = {
        {"both open", false, false, {u"c"_s, u"a"_s, u"b"_s, u"d"_s}},
        {"a finished, b open", true, false, {u"c"_s, u"a"_s, u"b"_s, u"d"_s}},
        {"a open, b finished", false, true, {u"c"_s, u"a"_s, u"d"_s, u"b"_s}},
        {"both finished", true, true, {u"c"_s, u"d"_s, u"a"_s, u"b"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The list holds b before a, the reverse of the remembered order, so a result with a first
        // can only come from the memory.
        const QList<MirtMessageView> list = {todo(u"c", false), todo(u"b", c.bDone),
                                             todo(u"a", c.aDone), todo(u"d", true)};
        EXPECT_EQ(ids(mirtTodoDisplayOrder(list, remembered, 9)), c.order);
        // Without a remembered order the list comes back untouched, even where a finished b stands
        // before an open a.
        EXPECT_TRUE(sameData(mirtTodoDisplayOrder(list, std::nullopt, 9), list));
    }
    // An id remembered twice takes its later place.
    const QList<MirtMessageView> list = {todo(u"a", false), todo(u"b", false)};
    EXPECT_EQ(ids(mirtTodoDisplayOrder(list, QList<QString>{u"a"_s, u"b"_s, u"a"_s}, 9)),
              (QList<QString>{u"b"_s, u"a"_s}));
}

}  // namespace
