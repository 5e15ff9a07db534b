#include "features/chat/logic/tasks/mirt_todo_lists.h"

#include "rule_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

MirtMessageView todoMessage(const QString& id, qint64 ver, const QString& setAt,
                            std::optional<QString> doneAt = std::nullopt) {
    auto m = ruleMessage(id);
    m.todo = ruleTodo(setAt, std::move(doneAt));
    m.todoVer = ver;
    m.files = {ruleFile(u"f"_s + id)};
    return m;
}

QList<QString> messageIds(const QList<MirtMessageView>& list) {
    QList<QString> out;
    for (const auto& m : list) out.append(m.id);
    return out;
}

TEST(TodoVerSeen, NoteAndApply) {
    MirtTodoVerSeen seen;
    auto plain = ruleMessage(u"1"_s);
    plain.files = {ruleFile(u"f1"_s)};
    EXPECT_EQ(seen.note(plain), MirtTodoVerSeen::kNone);
    EXPECT_EQ(seen.length(), 0);  // version 0 without a to-do is not remembered

    auto atZero = todoMessage(u"2"_s, 0, u"a"_s);
    EXPECT_EQ(seen.note(atZero), MirtTodoVerSeen::kNone);
    EXPECT_EQ(seen.verOf(u"2"_s), 0);

    auto v4 = todoMessage(u"3"_s, 4, u"new"_s);
    EXPECT_EQ(seen.note(v4), MirtTodoVerSeen::kNone);
    auto v3 = todoMessage(u"3"_s, 3, u"old"_s);
    EXPECT_EQ(seen.note(v3), 4);  // an older version changes nothing
    EXPECT_EQ(seen.apply(v3).todo, v4.todo);
    EXPECT_EQ(seen.apply(v3).todoVer, 4);
    EXPECT_TRUE(sameMessage(seen.apply(v4), v4));
    EXPECT_TRUE(sameMessage(seen.apply(plain), plain));  // nothing remembered for it

    // A recalled copy at version 5 removes the to-do; an older live copy then loses its to-do.
    auto gone = todoMessage(u"3"_s, 5, u"x"_s);
    gone.recalledAt = u"t"_s;
    EXPECT_EQ(seen.note(gone), 4);
    const auto applied = seen.apply(todoMessage(u"3"_s, 3, u"old"_s));
    EXPECT_FALSE(applied.todo.has_value());
    EXPECT_EQ(applied.todoVer, 5);
    // A recalled copy is never given a remembered to-do.
    auto recalledOld = v3;
    recalledOld.recalledAt = u"t"_s;
    EXPECT_TRUE(sameMessage(seen.apply(recalledOld), recalledOld));
    EXPECT_EQ(seen.length(), 2);
}

TEST(TodoLists, SortOrder) {
    const QList<MirtMessageView> list = {
        todoMessage(u"1"_s, 1, u"2024-05-01T08:00:00Z"_s, u"2024-05-02T00:00:00Z"_s),
        todoMessage(u"2"_s, 1, u""_s),
        todoMessage(u"3"_s, 1, u"2024-05-01T08:00:00Z"_s),
        todoMessage(u"10"_s, 1, u"2024-05-01T08:00:00Z"_s),
        todoMessage(u"4"_s, 1, u"2024-05-03T08:00:00Z"_s),
    };
    // Open before done, newest set first, larger id first on equal times, no time last.
    EXPECT_EQ(messageIds(mirtSortTodos(list)), (QList<QString>{u"4"_s, u"10"_s, u"3"_s, u"2"_s, u"1"_s}));
    EXPECT_EQ(messageIds(list), (QList<QString>{u"1"_s, u"2"_s, u"3"_s, u"10"_s, u"4"_s}));
}

TEST(TodoLists, ApplyOneMessage) {
    const QList<MirtMessageView> list = {todoMessage(u"20"_s, 3, u"2024-05-02T00:00:00Z"_s),
                                         todoMessage(u"10"_s, 1, u"2024-05-01T00:00:00Z"_s)};

    // Not in the list and no to-do: the same list.
    EXPECT_TRUE(sameData(mirtApplyTodo(list, ruleMessage(u"30"_s), -2), list));

    // A stale copy in the list: its text is refreshed, its to-do stays.
    auto stale = todoMessage(u"20"_s, 2, u"2024-01-01T00:00:00Z"_s);
    stale.text = u"edited"_s;
    auto out = mirtApplyTodo(list, stale, -2);
    EXPECT_EQ(out[0].text, u"edited"_s);
    EXPECT_EQ(out[0].todo, list[0].todo);
    EXPECT_EQ(out[0].todoVer, 3);
    // Stale by the seen version and not listed: the same list.
    EXPECT_TRUE(sameData(mirtApplyTodo(list, todoMessage(u"30"_s, 1, u"z"_s), 2), list));
    // A stale recalled copy leaves.
    auto staleRecalled = stale;
    staleRecalled.recalledAt = u"t"_s;
    EXPECT_EQ(messageIds(mirtApplyTodo(list, staleRecalled, -2)), QList<QString>{u"10"_s});

    // The to-do removed at a newer version: the entry leaves.
    auto cleared = ruleMessage(u"10"_s);
    cleared.todoVer = 2;
    EXPECT_EQ(messageIds(mirtApplyTodo(list, cleared, -2)), QList<QString>{u"20"_s});
    // Refused by the filter: not added.
    const MirtTodoKeep never = [](const MirtMessageView&) { return false; };
    EXPECT_TRUE(sameData(mirtApplyTodo(list, todoMessage(u"30"_s, 1, u"z"_s), -2, never), list));

    // A newer to-do joins in sort order.
    out = mirtApplyTodo(list, todoMessage(u"30"_s, 1, u"2024-05-01T12:00:00Z"_s), -2);
    EXPECT_EQ(messageIds(out), (QList<QString>{u"20"_s, u"30"_s, u"10"_s}));
}

TEST(TodoLists, ApplyKeepsANewerPollAndReactionsFromTheList) {
    auto listed = todoMessage(u"20"_s, 1, u"a"_s);
    listed.reactions = {MirtReactionView{u"👍"_s, {1, 2}}};
    listed.reactVer = 5;
    auto incoming = todoMessage(u"20"_s, 2, u"b"_s);
    incoming.reactVer = 4;
    const auto out = mirtApplyTodo({listed}, incoming, -2);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].todo, incoming.todo);
    EXPECT_EQ(out[0].reactions, listed.reactions);
    EXPECT_EQ(out[0].reactVer, 5);
}

TEST(TodoLists, ApplyCapsTheList) {
    QList<MirtMessageView> full;
    for (int i = 1; i <= 100; ++i) {
        full.append(todoMessage(QString::number(i), 1, u"2024-05-01T00:00:00Z"_s));
    }
    full = mirtSortTodos(full);
    const auto out = mirtApplyTodo(full, todoMessage(u"500"_s, 1, u"2024-06-01T00:00:00Z"_s), -2);
    ASSERT_EQ(out.size(), 100);
    EXPECT_EQ(out.front().id, u"500"_s);
    EXPECT_EQ(out.back().id, u"2"_s);  // the last after sorting, id 1, dropped
    EXPECT_EQ(mirtApplyTodo(full, todoMessage(u"500"_s, 1, u"x"_s), -2, {}, 230).size(), 101);
}

TEST(TodoLists, TrimMyTodos) {
    QList<MirtMessageView> list;
    for (int i = 1; i <= 200; ++i) {
        list.append(todoMessage(QString::number(i), 1, u"2024-05-01T00:00:00Z"_s));
    }
    for (int i = 1001; i <= 1030; ++i) {
        list.append(todoMessage(QString::number(i), 1, u"2024-05-01T00:00:00Z"_s,
                                u"2024-05-02T00:00:"_s + QString::number(i - 1000).rightJustified(2, u'0') + u"Z"_s));
    }
    EXPECT_TRUE(sameData(mirtTrimMyTodos(list), list));

    auto moreOpen = list;
    moreOpen.append(todoMessage(u"201"_s, 1, u"2024-04-01T00:00:00Z"_s));
    auto out = mirtTrimMyTodos(moreOpen);
    EXPECT_EQ(out.size(), 230);
    EXPECT_FALSE(messageIds(out).contains(u"201"_s));  // the oldest open one goes

    auto moreDone = list;
    moreDone.append(todoMessage(u"999"_s, 1, u"2024-09-01T00:00:00Z"_s, u"2024-05-01T00:00:00Z"_s));
    out = mirtTrimMyTodos(moreDone);
    EXPECT_EQ(out.size(), 230);
    EXPECT_FALSE(messageIds(out).contains(u"999"_s));  // the least recently done goes, not the newest set
    EXPECT_EQ(out, mirtSortTodos(out));
}

}  // namespace
