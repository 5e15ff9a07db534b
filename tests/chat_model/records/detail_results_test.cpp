#include "features/chat/models/protocol/mirt_chat_models.h"

#include "fixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Each table entry names its type under "record" and carries the input under "value". The value is
// handed on as it is, so a row may also hold something other than an object.
QJsonValue readResult(const QJsonValue& json) {
    const auto o = json.toObject();
    const auto what = o.value(u"record"_s).toString();
    const auto v = o.value(u"value"_s);
    if (what == u"page"_s) return readBack(MirtMessagesRes::fromJson(v));
    if (what == u"message"_s) return readBack(MirtMessageRes::fromJson(v));
    if (what == u"send"_s) return readBack(MirtSendRes::fromJson(v));
    if (what == u"upload"_s) return readBack(MirtUploadRes::fromJson(v));
    if (what == u"ticket"_s) return readBack(MirtTicketRes::fromJson(v));
    if (what == u"read"_s) return readBack(MirtReadRes::fromJson(v));
    if (what == u"search"_s) return readBack(MirtSearchRes::fromJson(v));
    if (what == u"pins"_s) return readBack(MirtPinsRes::fromJson(v));
    if (what == u"todos"_s) return readBack(MirtMyTodosRes::fromJson(v));
    if (what == u"detail"_s) return readBack(MirtRoomDetailRes::fromJson(v));
    // FAIL would not compile here, since it returns without a value. ADD_FAILURE records the
    // problem, and the null result lets the function finish, so a misspelt record name is
    // reported.
    ADD_FAILURE() << "unknown record";
    return {};
}

TEST(ChatResults, ReadingTable) { expectReadTable("results_cases.json", &readResult); }

TEST(ChatResults, APageWithOneBadMessageFailsAsAWhole) {
    // The exception is caught by hand because its content matters: it names the inner record and
    // field at fault, not the page that contained them.
    try {
        MirtMessagesRes::fromJson(loadFixture("messages_page_bad.json"));
        FAIL() << "the page must fail";
    } catch (const MirtJsonError& e) {
        EXPECT_EQ(e.record(), u"MirtMessageView"_s);
        EXPECT_EQ(e.field(), u"createdAt"_s);
    }
}

TEST(ChatResults, DefaultsAndRoundTrips) {
    // Absent messages give an empty page, not an error.
    const auto page = MirtMessagesRes::fromJson(jsonObject(R"({"hasMore":true})"));
    EXPECT_TRUE(page.messages.isEmpty());
    EXPECT_TRUE(page.hasMore);
    // The answer has no duplicate flag, which is read as false.
    const auto sent = MirtSendRes::fromJson(
        jsonObject(R"({"message":{"id":"1","roomId":1,"kind":"text","createdAt":"t"}})"));
    EXPECT_FALSE(sent.duplicate);
    EXPECT_EQ(MirtSendRes::fromJson(mirtToJsonValue(sent.toJson())), sent);
    const auto todos = MirtMyTodosRes::fromJson(jsonObject(R"({"rooms":[{"id":3.5}]})"));
    // The id 3.5 is cut to 3 and the absent name becomes an empty text; the entry is kept.
    EXPECT_EQ(todos.rooms, (QList<MirtTodoRoomName>{{3, u""_s}}));
    EXPECT_EQ(mirtJsonText(todos.toJson()), QByteArray(R"({"open":[],"done":[],"rooms":[{"id":3,"name":""}]})"));
}

TEST(RoomDetail, OnlyARoomWritesEmptyListsAndNullRights) {
    const auto detail = MirtRoomDetailRes::fromJson(jsonObject(R"({"room":{"id":3,"type":"group"}})"));
    EXPECT_TRUE(detail.members.isEmpty());
    // The rights have three states. Nullopt means that the answer did not say, which differs from
    // false, and it is written as null below.
    EXPECT_EQ(detail.canAddMembers, std::nullopt);
    const auto text = mirtJsonText(detail.toJson());
    // Only the end is compared, starting at the brace that closes the room, so the room's own
    // fields do not affect this check.
    EXPECT_TRUE(text.endsWith(R"(},"members":[],"pins":[],"todos":[],"externalMembers":[],)"
                              R"("canAddMembers":null,"directLocked":null,"canEditInfo":null})"))
        << text.constData();
    EXPECT_EQ(MirtRoomDetailRes::fromJson(mirtToJsonValue(detail.toJson())), detail);
}

TEST(RoomDetail, Members) {
    const auto bare = MirtMemberView::fromJson(jsonObject(R"({"id":5})"));
    // Setting nothing but the id proves that the reader's defaults match those of a newly made
    // record.
    MirtMemberView expected;
    expected.id = 5;
    EXPECT_EQ(bare, expected);
    // The default is the text "0", not a number and not an empty text.
    EXPECT_EQ(bare.lastReadId, u"0"_s);
    EXPECT_EQ(mirtJsonText(bare.toJson()),
              QByteArray(R"({"id":5,"name":"","email":"","avatar":null,"state":"online",)"
                         R"("statusText":"","online":false,"role":"member","isGuest":false,)"
                         R"("lastReadId":"0","isStaff":null,"canBeAdmin":null})"));
    // A known state is taken over; an unknown one falls back to online, and an unknown role to
    // member.
    EXPECT_EQ(MirtMemberView::fromJson(jsonObject(R"({"id":5,"state":"busy"})")).state, MirtUserState::busy);
    EXPECT_EQ(MirtMemberView::fromJson(jsonObject(R"({"id":5,"state":"gone"})")).state, MirtUserState::online);
    EXPECT_EQ(MirtMemberView::fromJson(jsonObject(R"({"id":5,"role":"admin"})")).role, MirtMemberRole::admin);
    EXPECT_EQ(MirtMemberView::fromJson(jsonObject(R"({"id":5,"role":"boss"})")).role, MirtMemberRole::member);

    const auto admin = MirtMemberView::fromJson(jsonObject(
        R"({"id":5,"name":"林","email":"l@example.org","avatar":"/a.png","state":"away",)"
        R"("statusText":"午休","online":true,"role":"admin","isGuest":true,"lastReadId":"9","isStaff":true})"));
    // user() keeps the seven fields that describe the person. Role, guest and staff flags and the
    // read position belong to the membership and are left out.
    EXPECT_EQ(admin.user(), (MirtUserView{5, u"林"_s, u"l@example.org"_s, u"/a.png"_s,
                                          MirtUserState::away, u"午休"_s, true}));
    // Even an empty object reads as a default external member, with no required field.
    EXPECT_EQ(MirtExternalMember::fromJson(QJsonObject()), MirtExternalMember{});
}

}  // namespace
