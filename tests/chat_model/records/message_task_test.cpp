/*
 * Covers the records used when a chat message is turned into a task: the boards, groups and
 * members to choose from, and the answer that comes back. Readers accept small deviations such as
 * fractional ids but throw MirtJsonError on missing or wrongly typed required fields. The parsed
 * answer then feeds the notice shown to the user, so the notice cases start from JSON too.
 */
#include "features/chat/models/protocol/mirt_message_task.h"

#include "fixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(MessageToTask, BoardsGroupsAndMembers) {
    // Fractions are dropped, so 3.9 becomes 3.
    EXPECT_EQ(MirtTaskBoard::fromJson(jsonValue(R"({"id":3.9,"name":"專案"})")),
              (MirtTaskBoard{3, u"專案"_s}));
    EXPECT_EQ(MirtTaskBoard::fromJson(jsonValue(R"({"id":3})")).name, u""_s);
    EXPECT_EQ(MirtTaskGroup::fromJson(jsonValue(R"({"id":4,"name":null})")), (MirtTaskGroup{4, u""_s}));
    // A member's null name stays nullopt, whereas a board or group turns it into empty text.
    EXPECT_EQ(MirtTaskBoardMember::fromJson(jsonValue(R"({"id_usr":12.0,"name":null})")),
              (MirtTaskBoardMember{12, std::nullopt}));
    EXPECT_EQ(MirtTaskBoardMember::fromJson(jsonValue(R"({"id_usr":12,"name":"Amy"})")).name, u"Amy"_s);
    for (const auto* bad : {R"({"name":"x"})", R"({"id":null})", R"({"id":"3"})", R"({"id":3,"name":5})"}) {
        EXPECT_THROW(MirtTaskBoard::fromJson(jsonValue(bad)), MirtJsonError) << bad;
    }
    EXPECT_THROW(MirtTaskBoardMember::fromJson(jsonValue(R"({"id":12})")), MirtJsonError);
    EXPECT_THROW(MirtTaskBoardMember::fromJson(jsonValue(R"({"id_usr":1,"name":false})")), MirtJsonError);
}

TEST(MessageToTask, AnswerAndNotice) {
    const auto read = [](const char* json) { return MirtMessageToTaskRes::fromJson(jsonValue(json)); };
    const auto plain = read(R"({"taskId":1,"boardId":2,"url":"/t/1"})");
    EXPECT_EQ(plain, (MirtMessageToTaskRes{u"/t/1"_s, false, 0}));
    EXPECT_EQ(mirtMessageToTaskNotice(plain), u"已傳入札沃"_s);
    // An existing task wins: the two skipped files are not mentioned.
    EXPECT_EQ(mirtMessageToTaskNotice(read(
                  R"({"taskId":1,"boardId":2,"url":"u","existed":true,"skippedFiles":2})")),
              u"這則已傳入過札沃"_s);
    // 3.7 is reported as 3 files, and a null attachedFiles is accepted.
    EXPECT_EQ(mirtMessageToTaskNotice(read(
                  R"({"taskId":1,"boardId":2,"url":"u","skippedFiles":3.7,"attachedFiles":null})")),
              u"已傳入札沃，3 個附件未帶入"_s);

    // Optional fields may be absent, but a wrong type still throws; existed does not take 1 for
    // true.
    for (const auto* bad : {
             R"({"boardId":2,"url":"u"})",
             R"({"taskId":"1","boardId":2,"url":"u"})",
             R"({"taskId":1,"boardId":null,"url":"u"})",
             R"({"taskId":1,"boardId":2})",
             R"({"taskId":1,"boardId":2,"url":null})",
             R"({"taskId":1,"boardId":2,"url":"u","attachedFiles":"2"})",
             R"({"taskId":1,"boardId":2,"url":"u","skippedFiles":"2"})",
             R"({"taskId":1,"boardId":2,"url":"u","existed":1})",
             R"([])",
         }) {
        EXPECT_THROW(read(bad), MirtJsonError) << bad;
    }
}

}  // namespace
