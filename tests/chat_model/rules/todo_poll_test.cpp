/*
 * Checks how to-do and poll records are read from JSON and written back. Reading fills in defaults
 * for missing or unusable values, and writing is compared as exact text, which fixes the key order
 * as well. Round trips compare records instead, and larger sets of cases come from fixture files.
 */
#include "features/chat/models/mirt_todo_poll.h"

#include "fixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(TodoPoll, EmptyObjectsReadTheDefaultsAndWriteEveryKey) {
    const auto todo = MirtTodoView::fromJson(QJsonObject());
    EXPECT_EQ(todo, MirtTodoView{});
    // The to-do's empty fields are written as null instead of being left out, so a reader finds
    // the full set of keys.
    EXPECT_EQ(mirtJsonText(todo.toJson()),
              QByteArray(R"({"setAt":"","setBy":null,"doneAt":null,"doneBy":null,"assignees":[],)"
                         R"("doneMode":"any"})"));
    const auto poll = MirtPollView::fromJson(QJsonObject());
    EXPECT_EQ(poll, MirtPollView{});
    EXPECT_EQ(mirtJsonText(poll.toJson()),
              QByteArray(R"({"question":"","multi":false,"allowAdd":false,"deadline":null,)"
                         R"("closedAt":null,"closedBy":null,"closed":false,"creatorId":null,)"
                         R"("ver":0,"options":[],"voterCount":null,"activityAt":null})"));
}

TEST(TodoPoll, ReadingTable) {
    // Each row names the record type that should read its value. The result is turned back into
    // JSON for the comparison with the table.
    expectReadTable("todo_poll_cases.json", [](const QJsonValue& json) -> QJsonValue {
        const auto o = json.toObject();
        const auto what = o.value(u"record"_s).toString();
        const auto value = o.value(u"value"_s);
        if (what == u"todo"_s) return readBack(MirtTodoView::fromJson(value));
        if (what == u"poll"_s) return readBack(MirtPollView::fromJson(value));
        if (what == u"input"_s) return readBack(MirtPollInput::fromJson(value));
        // A misspelt record name in the table fails the test instead of passing as an empty
        // result.
        ADD_FAILURE() << "unknown record";
        return {};
    });
}

TEST(TodoPoll, ReadingDetails) {
    EXPECT_EQ(MirtTodoView::fromJson(jsonObject(R"({"doneMode":"all"})")).doneMode,
              MirtTodoDoneMode::all);
    // An unknown word and a value of the wrong type both fall back to any; the rest of the record
    // is still read.
    EXPECT_EQ(MirtTodoView::fromJson(jsonObject(R"({"doneMode":"most"})")).doneMode,
              MirtTodoDoneMode::any);
    EXPECT_EQ(MirtTodoView::fromJson(jsonObject(R"({"doneMode":3})")).doneMode,
              MirtTodoDoneMode::any);
    // 7.0 is a whole number and is accepted as id 7, and the missing name becomes an empty string.
    const auto voter = MirtPollVoter::fromJson(jsonObject(R"({"id":7.0})"));
    EXPECT_EQ(voter.id, 7);
    EXPECT_EQ(voter.name, u""_s);
    EXPECT_TRUE(MirtPollOption::fromJson(jsonObject(R"({"id":"o1"})")).voters.isEmpty());
}

// Unlike MirtPollView, which writes a null deadline, the input omits the key until a deadline is
// set.
TEST(TodoPoll, PollInputLeavesOutAMissingDeadline) {
    const auto without = MirtPollInput::fromJson(jsonObject(R"({"question":"午餐？","options":["麵","飯"]})"));
    EXPECT_EQ(mirtJsonText(without.toJson()),
              QByteArray(R"({"question":"午餐？","options":["麵","飯"],"multi":false,"allowAdd":false})"));
    auto with = without;
    with.deadline = u"2024-06-01T12:00:00Z"_s;
    EXPECT_EQ(mirtJsonText(with.toJson()),
              QByteArray(R"({"question":"午餐？","options":["麵","飯"],"multi":false,)"
                         R"("allowAdd":false,"deadline":"2024-06-01T12:00:00Z"})"));
    EXPECT_EQ(MirtPollInput::fromJson(mirtToJsonValue(with.toJson())), with);
    EXPECT_EQ(MirtPollInput::fromJson(mirtToJsonValue(without.toJson())), without);
}

TEST(TodoPoll, RoundTripOfAFullPoll) {
    const auto poll = MirtPollView::fromJson(loadFixture("poll_full.json"));
    EXPECT_EQ(poll.options.size(), 2);
    EXPECT_EQ(poll.options[0].voters[1].name, u"李小華"_s);
    // Records are compared, not text, so the layout and key order of the fixture don't matter.
    EXPECT_EQ(MirtPollView::fromJson(mirtToJsonValue(poll.toJson())), poll);
}

}  // namespace
