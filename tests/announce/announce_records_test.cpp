// The announcement records and the pure rules over them, as tables of cases.
#include "features/announce/mirt_announce_texts.h"
#include "features/announce/models/mirt_announce.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Text that fails to parse, or that holds something other than an object, comes back from
// QJsonDocument as an empty object. A typo in a case therefore reads like {} instead of stopping
// the test, which matters for rows that expect 0 or an empty value.
QJsonObject announceObject(const char* json) { return QJsonDocument::fromJson(json).object(); }

MirtAnnounceTarget target(qint64 id, const QString& name) { return {id, name}; }

// The match is on case and on type: "SENT" and the number 1 both read as unknown, just like the
// literal "unknown". The undefined value is what QJsonObject gives for a key that is not there, so
// that row covers a record without a status, while the null row covers an explicit null.
TEST(AnnounceRecords, StatusReadsOnlyExactWireNames) {
    const std::pair<QJsonValue, MirtAnnounceStatus> cases[] = {
        {u"pending"_s, MirtAnnounceStatus::pending},   {u"sent"_s, MirtAnnounceStatus::sent},
        {u"rejected"_s, MirtAnnounceStatus::rejected}, {u"cancelled"_s, MirtAnnounceStatus::cancelled},
        {u"failed"_s, MirtAnnounceStatus::failed},     {u"unknown"_s, MirtAnnounceStatus::unknown},
        {u"SENT"_s, MirtAnnounceStatus::unknown},      {1, MirtAnnounceStatus::unknown},
        {QJsonValue(), MirtAnnounceStatus::unknown},   {QJsonValue(QJsonValue::Undefined), MirtAnnounceStatus::unknown},
    };
    for (const auto& [json, status] : cases) {
        EXPECT_EQ(mirtAnnounceStatusParse(json), status) << json.toVariant().toString().toStdString();
    }
    EXPECT_EQ(mirtAnnounceStatusLabel(MirtAnnounceStatus::failed), u"發送失敗"_s);
    EXPECT_EQ(mirtAnnounceStatusLabel(MirtAnnounceStatus::unknown), u"未知狀態"_s);
}

// A JSON number loses its fraction, so 7.9 gives 7, but a string has to be a whole number: "7"
// gives 7 while "7.5" and "x" give 0. The 1e300 row matters because converting a double that does
// not fit into qint64 is undefined in C++, so the range has to be tested before the conversion.
TEST(AnnounceRecords, ListResPendingCount) {
    const std::pair<const char*, qint64> cases[] = {
        {R"({"pendingCount": "7"})", 7}, {R"({"pendingCount": 7.9})", 7}, {R"({"pendingCount": "x"})", 0},
        {R"({})", 0},                    {R"({"pendingCount": "7.5"})", 0}, {R"({"pendingCount": 1e300})", 0},
    };
    for (const auto& [json, count] : cases) {
        EXPECT_EQ(MirtAnnounceListRes::fromJson(announceObject(json)).pendingCount, count) << json;
    }
    // Entries that are no objects are skipped; a list that is no list reads empty.
    const auto res = MirtAnnounceListRes::fromJson(announceObject(R"({"announcements": [{"id": 1}, 2, null, {"id": "3"}]})"));
    // Stops the test here if the count is off, because the next line indexes the list. Of the four
    // entries 1, 2, null and "3", the two objects survive, and the string id "3" lands at index 1
    // as the number 3.
    ASSERT_EQ(res.announcements.size(), 2);
    EXPECT_EQ(res.announcements[1].id, 3);
    EXPECT_TRUE(MirtAnnounceListRes::fromJson(announceObject(R"({"announcements": {"id": 1}})")).announcements.isEmpty());
}

TEST(AnnounceRecords, ViewReadsLeniently) {
    const auto full = MirtAnnounceView::fromJson(announceObject(R"({
        "id": "42", "org": "dunmar", "orgName": "", "text": "hi",
        "rooms": [{"id": 3, "name": "A"}, {"id": "4"}, "x", {"name": "no id"}, {"id": 5.7}],
        "users": {"id": 1}, "status": "rejected", "submitter": {"id": 7, "name": "Mei"},
        "reviewer": {"id": 8}, "reason": "too long", "createdAt": "2026-01-02T03:04:05Z",
        "reviewedAt": "x", "sentAt": "y"})"));
    // The id of the announcement itself may come as a string, so "42" reads as 42. The ids inside
    // rooms are held to a stricter rule below.
    EXPECT_EQ(full.id, 42);
    // An empty orgName counts as none, so the name is looked up from the org key instead.
    EXPECT_EQ(full.orgName, u"敦瑪科技社會企業"_s);
    // Two of five entries remain. The string id "4" is dropped here although a string is accepted
    // for the announcement's own id, and so are the bare "x" and the entry without an id. 5.7 is
    // cut to 5, and its missing name becomes an empty one.
    EXPECT_EQ(full.rooms, (QList<MirtAnnounceTarget>{target(3, u"A"_s), target(5, {})}));
    EXPECT_TRUE(full.users.isEmpty());
    EXPECT_EQ(full.status, MirtAnnounceStatus::rejected);
    EXPECT_EQ(full.submitter, target(7, u"Mei"_s));
    EXPECT_EQ(full.reviewer, target(8, {}));
    EXPECT_EQ(full.reason, u"too long"_s);
    // The time stays the text that was received; it is not parsed into a date.
    EXPECT_EQ(full.createdAt, u"2026-01-02T03:04:05Z"_s);

    // A non-empty orgName wins even when the org key is known, as the "assoc" row with its own
    // name shows. An empty name or one of the wrong type falls back to the key, and a key that is
    // not known leaves the name empty.
    const std::pair<const char*, QString> orgs[] = {
        {R"({"orgName": "", "org": "assoc"})", u"台灣沐芮動物協會"_s},
        {R"({"org": "nobody"})", QString()},
        {R"({"orgName": "自訂", "org": "assoc"})", u"自訂"_s},
        {R"({"orgName": 5, "org": "dunmar"})", u"敦瑪科技社會企業"_s},
    };
    for (const auto& [json, name] : orgs) EXPECT_EQ(MirtAnnounceView::fromJson(announceObject(json)).orgName, name) << json;

    // 0 stands for an id that could not be read: a string with trailing letters, a boolean and a
    // missing key all end there. No row raises an error, so a caller has to treat 0 as no id.
    const std::pair<const char*, qint64> ids[] = {{R"({"id": 9.9})", 9}, {R"({"id": "12"})", 12}, {R"({"id": "1x"})", 0},
                                                  {R"({"id": true})", 0}, {R"({})", 0}};
    for (const auto& [json, id] : ids) EXPECT_EQ(MirtAnnounceView::fromJson(announceObject(json)).id, id) << json;

    const auto empty = MirtAnnounceView::fromJson({});
    EXPECT_EQ(empty.status, MirtAnnounceStatus::unknown);
    EXPECT_FALSE(empty.submitter);
    EXPECT_FALSE(empty.reason);
}

// Whole objects are compared, so a superfluous key such as an empty roomIds or a false publishNow
// would fail the test as surely as a wrong value. The text is trimmed on the way out: "  hello \n"
// is sent as "hello".
TEST(AnnounceRecords, CreateBodyLeavesOutEmptyParts) {
    MirtAnnounceCreateReq usersOnly{u"dunmar"_s, u"  hello \n"_s, {}, {5, 6}, false};
    EXPECT_EQ(usersOnly.toJson(), announceObject(R"({"org": "dunmar", "text": "hello", "userIds": [5, 6]})"));
    MirtAnnounceCreateReq roomsNow{u"assoc"_s, u"x"_s, {1}, {}, true};
    EXPECT_EQ(roomsNow.toJson(), announceObject(R"({"org": "assoc", "text": "x", "roomIds": [1], "publishNow": true})"));
}

TEST(AnnounceRules, ValidationTakesTheFirstBrokenRule) {
    // Exactly at the limit, in characters that take one UTF-16 unit each. The row that adds one
    // more character is the first length to be refused.
    const QString max(kMirtAnnounceMaxText, u'字');
    // Code points, not UTF-16 units: 5000 characters outside the basic plane pass.
    QString astral;
    // Each of these characters takes two UTF-16 units, so the finished string has a size() of
    // 10000 while its length by code points is 5000. A rule built on size() would refuse it.
    for (int i = 0; i < kMirtAnnounceMaxText; ++i) astral += QString::fromUcs4(U"😀", 1);
    // rooms and users are numbers of chosen targets, not ids. An empty message means that the
    // input passes.
    struct Case {
        std::optional<QString> org;
        int rooms;
        QString text;
        int users;
        std::optional<QString> message;
    };
    // The first row breaks several rules at once and gets the message about the organisation; the
    // row with 51 groups and 301 users gets the one about groups. Spaces at the ends are not
    // counted: two, 5000 characters and two more make 5004 code points, and still pass. Both
    // limits are inclusive, so 50 groups with 300 users are accepted.
    const Case cases[] = {
        {std::nullopt, 0, {}, 0, u"請選擇發佈名義"_s},
        {u"other"_s, 1, u"x"_s, 0, u"請選擇發佈名義"_s},
        {u"dunmar"_s, 1, u"  \n\t "_s, 0, u"請輸入公告內容"_s},
        {u"dunmar"_s, 1, max, 0, std::nullopt},
        {u"dunmar"_s, 1, u"  "_s + astral + u"  "_s, 0, std::nullopt},
        {u"dunmar"_s, 1, max + u"字"_s, 0, u"公告內容不可超過 5000 字"_s},
        {u"assoc"_s, 0, u"x"_s, 0, u"請至少選擇一個群組或私訊對象"_s},
        {u"assoc"_s, 50, u"x"_s, 300, std::nullopt},
        {u"assoc"_s, 51, u"x"_s, 0, u"群組最多只能選 50 個"_s},
        {u"assoc"_s, 51, u"x"_s, 301, u"群組最多只能選 50 個"_s},
        {u"assoc"_s, 0, u"x"_s, 301, u"私訊對象最多只能選 300 位"_s},
    };
    for (const auto& c : cases) {
        // Prints the size of the text instead of the text, since some rows hold thousands of
        // characters.
        EXPECT_EQ(mirtAnnounceValidate(c.org, c.rooms, c.text, c.users), c.message)
            << c.org.value_or(u"-"_s).toStdString() << " " << c.rooms << " " << c.users << " " << c.text.size();
    }
    EXPECT_EQ(mirtAnnounceTextLength(u"  "_s), 0);
    EXPECT_EQ(mirtAnnounceTextLength(astral), kMirtAnnounceMaxText);
}

TEST(AnnounceRules, ResultText) {
    // One view serves all the rows. Both fields that the rows vary are assigned on every pass, so
    // no reason is left over from the row before.
    MirtAnnounceView v;
    // The reason counts for a failed announcement only: it is trimmed and appended, and a blank or
    // missing one gives the hint to retry instead. Pending and rejected give no text at all, even
    // with a reason set.
    const std::tuple<MirtAnnounceStatus, std::optional<QString>, std::optional<QString>> cases[] = {
        {MirtAnnounceStatus::sent, std::nullopt, u"公告已發出"_s},
        {MirtAnnounceStatus::failed, u" 沒有網路 "_s, u"公告發送失敗：沒有網路"_s},
        {MirtAnnounceStatus::failed, u"  "_s, u"公告發送失敗，可到審核分頁重試"_s},
        {MirtAnnounceStatus::failed, std::nullopt, u"公告發送失敗，可到審核分頁重試"_s},
        {MirtAnnounceStatus::pending, u"x"_s, std::nullopt},
        {MirtAnnounceStatus::rejected, u"x"_s, std::nullopt},
    };
    for (const auto& [status, reason, text] : cases) {
        v.status = status;
        v.reason = reason;
        EXPECT_EQ(mirtAnnounceResultText(v), text);
    }
}

TEST(AnnounceRules, TargetsText) {
    MirtAnnounceView v;
    v.rooms = {target(1, u"A"_s), target(2, u"B"_s), target(3, u"C"_s), target(4, u"D"_s), target(5, u"E"_s)};
    v.users = {target(6, u"F"_s)};
    // At most three names are written out. The number after them is the total and not the rest:
    // five groups read as A, B, C and 5, not 2. A single user is named without a number.
    EXPECT_EQ(mirtAnnounceTargetsText(v), u"群組：A、B、C 等 5 個；私訊：F"_s);
    v.rooms = {target(1, u"A"_s), target(12, {}), target(3, u"C"_s)};
    v.users = {};
    // Exactly three targets fit without a number. A target without a name is shown by its id, here
    // #12, and an empty list of users leaves out its whole part along with the separator.
    EXPECT_EQ(mirtAnnounceTargetsText(v), u"群組：A、#12、C"_s);
    v.rooms = {};
    v.users = {target(1, u"a"_s), target(2, u"b"_s), target(3, u"c"_s), target(4, u"d"_s)};
    // Users follow the same limit of three but are counted with another measure word than groups.
    EXPECT_EQ(mirtAnnounceTargetsText(v), u"私訊：a、b、c 等 4 人"_s);
    EXPECT_EQ(mirtAnnounceTargetsText(MirtAnnounceView{}), QString());
}

TEST(AnnounceRules, EligibleRoomsKeepOrderAndDropTheRest) {
    // Starts from a default room and sets just id and type, so each room below differs from an
    // eligible one in a single respect.
    const auto room = [](qint64 id, MirtRoomType type) {
        MirtRoomView r;
        r.id = id;
        r.type = type;
        return r;
    };
    // A group in every other way, so its absence from the result can come only from the archive
    // time.
    auto archived = room(2, MirtRoomType::group);
    archived.archivedAt = u"2026-01-01T00:00:00Z"_s;
    auto bug = room(4, MirtRoomType::group);
    // Again a group that is not archived; a bug report attached to it is enough to drop it.
    bug.bugReport = QJsonObject{{u"projectId"_s, 1}};
    const QList<MirtRoomView> rooms{room(9, MirtRoomType::group), archived, room(3, MirtRoomType::direct), bug,
                                    room(5, MirtRoomType::quillow), room(1, MirtRoomType::group)};
    QList<qint64> ids;
    for (const auto& r : mirtAnnounceEligibleRooms(rooms)) ids.append(r.id);
    // 9 comes before 1 because the order of the input is kept; sorting by id would fail here.
    EXPECT_EQ(ids, (QList<qint64>{9, 1}));
}

TEST(AnnounceRules, ReadOnlyTextNamesTheOrganisation) {
    MirtRoomView room;
    room.name = u"公司公告"_s;
    // The name is taken from the organisation's key when that key is known. For an unknown key, or
    // a room with no organisation, the room's own name steps in.
    const std::pair<std::optional<QString>, QString> cases[] = {
        {u"dunmar"_s, u"此為 敦瑪科技社會企業 的公告，無法回覆"_s},
        {u"Velkin"_s, u"此為 公司公告 的公告，無法回覆"_s},
        {std::nullopt, u"此為 公司公告 的公告，無法回覆"_s},
    };
    for (const auto& [org, text] : cases) {
        // Assigned afresh on each pass, so the row without an organisation does not inherit the
        // one before it.
        room.official = org ? std::optional<MirtRoomOfficial>(MirtRoomOfficial{*org}) : std::nullopt;
        EXPECT_EQ(mirtAnnounceReadOnlyText(room), text);
    }
    room.name.clear();
    room.official.reset();
    // The last step of the fallback: with neither an organisation nor a room name, a general word
    // fills the gap, so the sentence is never left without a subject.
    EXPECT_EQ(mirtAnnounceReadOnlyText(room), u"此為 機構 的公告，無法回覆"_s);
}

}  // namespace
