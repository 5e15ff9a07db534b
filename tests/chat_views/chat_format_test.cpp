/*
 * Checks the functions that turn chat data into what the user reads: room order and filters,
 * times, sizes, message snippets, system lines, error texts and presence. Many tests are tables of
 * input and expected text walked by one loop, so a new case is usually a new row. Small builders
 * make rooms and messages with just the fields a test needs. Tests that depend on local time run
 * in a fixture that pins the time zone of the whole process and puts it back afterwards. The snack
 * bar and presence tests create widgets, so a QApplication must exist before they run.
 */
#include "core/config/theme/app_theme.h"
#include "core/network/api_error.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/logic/chat_errors.h"
#include "features/chat/logic/search/chat_search.h"
#include "features/chat/models/mirt_sticker.h"
#include "features/chat/views/avatar/mirt_presence.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/mirt_error_text.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QTimeZone>
#include <QtWidgets/QWidget>

#include "support/printers.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// Both times stay unset unless given, so room(7) has neither a pin nor any activity and exercises
// the last tie-break.
MirtRoomView room(qint64 id, std::optional<QString> pinnedAt = {}, std::optional<QString> lastAt = {}) {
    MirtRoomView r;
    r.id = id;
    r.name = u"room "_s + QString::number(id);
    r.pinnedAt = std::move(pinnedAt);
    r.lastMessageAt = std::move(lastAt);
    return r;
}

// Keeps the list order, so comparing two results checks the sorting as well as the selection.
QList<qint64> ids(const QList<MirtRoomView>& rooms) {
    QList<qint64> out;
    for (const auto& r : rooms) out.append(r.id);
    return out;
}

// Text that does not parse, or whose top level is not an object, gives an empty object without an
// error. A typo in a literal therefore shows up as a wrong result further down, not here.
QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

// The creation time is fixed so that no result depends on the clock. Sender, meta, files and
// recall time keep their defaults, and each test sets the ones it is about.
MirtMessageView message(MirtMessageKind kind, QString text = {}) {
    MirtMessageView m;
    m.kind = kind;
    m.text = std::move(text);
    m.createdAt = u"2026-03-01T00:00:00Z"_s;
    return m;
}

// Local time is pinned to a zone with a clock change, so the day arithmetic is tested where it
// can go wrong.
class ChatFormatTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        // The value is copied before qputenv() runs, because changing the variable may invalidate
        // the pointer that getenv() returned.
        _oldTz = old ? QByteArray(old) : QByteArray();
        // Kept apart from the value, since a TZ that is set but empty must be restored as empty,
        // not removed.
        _hadTz = old != nullptr;
        qputenv("TZ", "Europe/Berlin");
        // The C library may keep using the zone it has already read. tzset() makes it read TZ
        // again, and TearDown() needs the same call after restoring the value.
        tzset();
    }
    void TearDown() override {
        if (_hadTz) qputenv("TZ", _oldTz);
        else qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray _oldTz;
    bool _hadTz = false;
};

}  // namespace

TEST(ChatFormat, RoomOrderPinsThenActivityThenId) {
    auto unparsablePin = room(9, u"not a time"_s, u"2026-01-09T00:00:00Z"_s);
    // This room has no lastMessageAt, so its activity has to come from the creation time of its
    // last message, 5 January. That places it just behind room 5, which was active on 6 January.
    auto viaMessage = room(4);
    viaMessage.lastMessage = message(MirtMessageKind::text);
    viaMessage.lastMessage->createdAt = u"2026-01-05T00:00:00Z"_s;
    const QList<MirtRoomView> rooms = {
        room(1),
        room(2, u"2026-01-01T00:00:00Z"_s, u"2026-01-01T00:00:00Z"_s),
        room(3, u"2026-01-01T00:00:00Z"_s, u"2026-01-02T00:00:00Z"_s),
        viaMessage,
        room(5, {}, u"2026-01-06T00:00:00Z"_s),
        unparsablePin,
        room(7),
        room(8, u"2026-01-01T00:00:00Z"_s, u"2026-01-02T00:00:00Z"_s),
    };
    // Rooms 8, 3 and 2 share one pin time, so activity decides: 8 and 3 (2 January) come before 2
    // (1 January), and the higher id wins the tie. Room 9 has the newest activity of all, yet its
    // unreadable pin does not lift it above the real ones. Then come 5 and 4 by activity, and 7
    // and 1, which have none, by falling id.
    EXPECT_EQ(ids(sortMirtRooms(rooms)), (QList<qint64>{8, 3, 2, 9, 5, 4, 7, 1}));
    EXPECT_EQ(ids(rooms).first(), 1);  // the argument is not changed
    // A list already in order comes back as it is, without copies of its rooms.
    const QList<MirtRoomView> sorted = sortMirtRooms(rooms);
    const QList<MirtRoomView> again = sortMirtRooms(sorted);
    EXPECT_EQ(ids(again), ids(sorted));
    // Equal pointers mean that both lists share one buffer. constData() is needed here because
    // data() on a shared list would detach it and make a copy.
    EXPECT_EQ(again.constData(), sorted.constData());
}

TEST(ChatFormat, CategoryAndNameFilters) {
    auto a = room(1);
    a.categoryId = 10;
    auto b = room(2);
    b.categoryId = 99;  // deleted category
    auto c = room(3);
    c.name = u"xabcx"_s;
    const QList<MirtRoomView> rooms = {a, b, c};
    // The categories that exist now. Room 2 refers to 99, which is not among them.
    const QSet<qint64> current = {10};
    EXPECT_EQ(ids(filterMirtRoomsByCategory(rooms, std::nullopt, current)), (QList<qint64>{1, 2, 3}));
    // The value -1 selects rooms without a category. Room 3 has none, and room 2 is counted with
    // them because its category no longer exists; otherwise it would be missing from both views.
    EXPECT_EQ(ids(filterMirtRoomsByCategory(rooms, -1, current)), (QList<qint64>{2, 3}));
    EXPECT_EQ(ids(filterMirtRoomsByCategory(rooms, 10, current)), (QList<qint64>{1}));
    // Room 2 still carries 99, but an id outside the current set matches nothing.
    EXPECT_TRUE(filterMirtRoomsByCategory(rooms, 99, current).isEmpty());
    // A query of nothing but white space counts as no filter and returns the same shared list, not
    // a rebuilt one with equal content.
    const auto same = filterMirtRooms(rooms, u"  \t"_s);
    EXPECT_TRUE(same.isSharedWith(rooms));
    // The query is trimmed and its case ignored, and it may match in the middle of a name: " ABC "
    // finds "xabcx".
    EXPECT_EQ(ids(filterMirtRooms(rooms, u" ABC "_s)), (QList<qint64>{3}));
    EXPECT_EQ(mirtCategoryName(10, {MirtRoomCategoryView{10, u"工作"_s, 0}}), u"工作"_s);
    EXPECT_EQ(mirtCategoryName(std::nullopt, {MirtRoomCategoryView{10, u"工作"_s, 0}}), std::nullopt);
}

TEST_F(ChatFormatTime, ListTimesAroundMidnightAndAcrossClockChange) {
    // 2026-03-29 is the spring change in Berlin: that day has 23 hours.
    const auto at = [](const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); };
    // The label depends on calendar days, not on elapsed hours: the clock time for the same day,
    // 昨天 for the day before, month/day within the year and the full date otherwise. The day before
    // is tested ahead of the year, so 31 December seen from 1 January is 昨天, while 30 December
    // gets its year.
    struct Case {
        const char* time;
        const char* now;
        QString expected;
    } cases[] = {
        {"2026-03-30T00:10:00+02:00", "2026-03-30T00:30:00+02:00", u"00:10"_s},
        {"2026-03-29T23:50:00+02:00", "2026-03-30T00:30:00+02:00", u"昨天"_s},
        // 23 hours and a bit ago, yet on the calendar day before: with the 23-hour day, now
        // minus 24 hours would land two days back.
        {"2026-03-29T00:20:00+01:00", "2026-03-30T00:30:00+02:00", u"昨天"_s},
        {"2026-03-28T23:59:00+01:00", "2026-03-30T00:30:00+02:00", u"3/28"_s},
        {"2025-12-31T23:00:00+01:00", "2026-01-01T08:00:00+01:00", u"昨天"_s},
        {"2025-12-30T23:00:00+01:00", "2026-01-01T08:00:00+01:00", u"2025/12/30"_s},
        {"2026-01-05T09:05:00Z", "2026-03-30T00:30:00+02:00", u"1/5"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mirtListTime(QString::fromLatin1(c.time), at(c.now)), c.expected) << c.time;
    }
    // A missing time and an unreadable one both give empty text, so a caller needs no check of its
    // own.
    EXPECT_EQ(mirtListTime(std::nullopt, at("2026-03-30T00:30:00Z")), u""_s);
    EXPECT_EQ(mirtListTime(u"nonsense"_s, at("2026-03-30T00:30:00Z")), u""_s);
}

TEST_F(ChatFormatTime, TimelineLabels) {
    const auto at = [](const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); };
    // Dividers follow calendar days too. 00:00 and 23:59 of one day both read 今天, while two
    // minutes across midnight already make 昨天. Older days carry the weekday, and the year is added
    // when it differs from the current one.
    const struct {
        const char* time;
        const char* now;
        QString divider;
    } dividers[] = {
        {"2026-03-05T00:00:00+01:00", "2026-03-05T23:59:00+01:00", u"今天"_s},
        {"2026-03-04T23:59:00+01:00", "2026-03-05T00:01:00+01:00", u"昨天"_s},
        {"2026-03-29T00:20:00+01:00", "2026-03-30T00:30:00+02:00", u"昨天"_s},
        {"2026-03-03T12:00:00+01:00", "2026-03-05T00:01:00+01:00", u"3月3日（週二）"_s},
        {"2023-12-31T12:00:00+01:00", "2026-03-05T00:01:00+01:00", u"2023年12月31日（週日）"_s},
        // The same day a year ago is no longer "today".
        {"2025-03-05T12:00:00+01:00", "2026-03-05T12:00:00+01:00", u"2025年3月5日（週三）"_s},
    };
    for (const auto& c : dividers) EXPECT_EQ(mirtDateDivider(at(c.time), at(c.now)), c.divider) << c.time;

    // Berlin is one hour ahead of UTC on 5 March, before the clock change, so 08:05Z is shown as
    // 09:05.
    EXPECT_EQ(mirtBubbleTime(u"2026-03-05T08:05:00Z"_s), u"09:05"_s);
    EXPECT_EQ(mirtBubbleTime(u"not a time"_s), u""_s);
    EXPECT_EQ(mirtBubbleTime(std::nullopt), u""_s);
    // 22:10Z is 23:10 in Berlin, still 31 December 2024. Seen from 2025, the year has to be shown;
    // in the next check both dates fall in 2025 and it is left out.
    EXPECT_EQ(mirtBubbleDateTime(u"2024-12-31T22:10:00Z"_s, at("2025-01-01T08:00:00+01:00")), u"2024/12/31 23:10"_s);
    EXPECT_EQ(mirtBubbleDateTime(u"2025-01-01T07:05:00Z"_s, at("2025-01-02T08:00:00+01:00")), u"1/1 08:05"_s);
    EXPECT_EQ(mirtBubbleDateTime(u"garbage"_s, at("2025-01-02T08:00:00+01:00")), u""_s);
}

TEST(ChatFormat, DurationsAndSizes) {
    // Rounding to the nearest second happens before the split into minutes: 59,500 ms becomes 60
    // seconds and then 1:00, not 0:60. Minutes do not turn into hours, so 3,723 seconds are 62:03.
    const std::pair<qint64, QString> durations[] = {
        {0, u"0:00"_s}, {1499, u"0:01"_s}, {1500, u"0:02"_s}, {59'500, u"1:00"_s}, {3'723'000, u"62:03"_s}};
    for (const auto& [ms, text] : durations) EXPECT_EQ(mirtDuration(ms), text) << ms;
    // Units change at multiples of 1024. 1536 bytes keep one decimal (1.5 KB) while 10240 bytes
    // show none (10 KB). GB is the largest unit, so 2 << 40 bytes read 2048 GB.
    const std::pair<qint64, QString> sizes[] = {
        {0, u"0 B"_s},         {1023, u"1023 B"_s},        {1024, u"1.0 KB"_s},
        {1536, u"1.5 KB"_s},   {10240, u"10 KB"_s},        {1048576, u"1.0 MB"_s},
        {5LL << 30, u"5.0 GB"_s}, {2LL << 40, u"2048 GB"_s}};
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(mirtFileSize(bytes), text) << bytes;
}

TEST(ChatFormat, Snippets) {
    auto recalled = message(MirtMessageKind::sticker);
    // A recall outranks the message kind: this sticker must give the recall line, not [貼圖].
    recalled.recalledAt = u"2026-03-01T00:00:00Z"_s;
    // The line break and the run of spaces collapse to one space and the end is trimmed, since a
    // snippet has to fit on one line.
    auto fileWithText = message(MirtMessageKind::file, u"hello\n   world "_s);
    auto fileOnly = message(MirtMessageKind::file);
    // No text was given, so the name of the first file follows the label instead.
    fileOnly.files.append(MirtFileRef{});
    fileOnly.files.first().name = u"報告.pdf"_s;
    auto system = message(MirtMessageKind::system);
    // A system message without text has its snippet built from the event in its meta, by the same
    // wording as mirtSystemText().
    system.meta = json(R"({"event":"room_archived"})");
    const std::pair<MirtMessageView, QString> cases[] = {
        {recalled, u"此訊息已收回"_s},
        {message(MirtMessageKind::sticker, u"ignored"_s), u"[貼圖]"_s},
        {fileWithText, u"[檔案] hello world"_s},
        {fileOnly, u"[檔案] 報告.pdf"_s},
        {message(MirtMessageKind::image), u"[圖片]"_s},
        {message(MirtMessageKind::text, u"  a \t b  "_s), u"a b"_s},
        {message(MirtMessageKind::unknown), u""_s},
        {system, u"此群組已封存"_s},
    };
    for (const auto& [m, text] : cases) EXPECT_EQ(mirtMessageSnippet(m), text);
}

TEST(ChatFormat, SystemTexts) {
    // Text that is not blank wins and is returned untouched, outer spaces included; blank text
    // falls back to a line built from the event. Blank names and titles drop out of that line, and
    // others are trimmed. For an ended call, 75 seconds give 1:15 but -5 gives no length at all,
    // and a missed call ignores both kind and length. An event that is not known still gets a
    // general line.
    struct Case {
        const char* meta;
        QString sender;
        QString text;
        QString expected;
    } cases[] = {
        {R"({"event":"room_archived"})", u"王小明"_s, u"   "_s, u"此群組已封存"_s},
        {R"({"event":"member_left"})", u"  "_s, {}, u"離開了群組"_s},
        {R"({"event":"member_added"})", u"王小明"_s, {}, u"王小明 邀請了新成員"_s},
        {R"({"event":"room_created"})", u"王小明"_s, u" 伺服器寫的 "_s, u" 伺服器寫的 "_s},
        {R"({"event":"meeting_scheduled","title":"週會"})", u"王小明"_s, {}, u"王小明 排定了會議「週會」"_s},
        {R"({"event":"meeting_ended","title":"週會"})", {}, {}, u"會議「週會」已結束"_s},
        {R"({"event":"meeting_summary","title":"  "})", {}, {}, u"會議的 AI 摘要已完成"_s},
        {R"({"event":"meeting_summary","title":" 週會 "})", {}, {}, u"會議「週會」的 AI 摘要已完成"_s},
        {R"({"event":"quillow_event","contextLabel":" 專案 A "})", {}, {}, u"專案 A"_s},
        {R"({"event":"quillow_event"})", {}, {}, u"Quillow 專案通知"_s},
        {R"({"event":"call_ended","status":"ringing"})", {}, {}, u"通話已結束"_s},
        {R"({"event":"call_ended","status":"ended","kind":"video","durationSec":75})", {}, {}, u"視訊通話 1:15"_s},
        {R"({"event":"call_ended","status":"ended","durationSec":-5})", {}, {}, u"語音通話已結束"_s},
        {R"({"event":"call_ended","status":"missed","kind":"video","durationSec":9})", {}, {}, u"未接來電"_s},
        {R"({"event":"call_ended","status":"declined"})", {}, {}, u"已拒接"_s},
        {R"({"event":"something_new"})", {}, {}, u"系統訊息"_s},
    };
    for (const auto& c : cases) {
        auto m = message(MirtMessageKind::system, c.text);
        m.senderName = c.sender;
        m.meta = json(c.meta);
        EXPECT_EQ(mirtSystemText(m), c.expected) << c.meta;
    }
}

TEST(ChatFormat, MeetingMetaReader) {
    // The reader accepts loosely typed fields: the number 123 becomes text, the string "90"
    // becomes a number, and 3.7 is cut to 3. A number is not accepted as a date, so scheduledAt
    // stays empty without making the whole parse fail.
    const auto meeting = MirtMeetingMessageMeta::tryParse(
        json(R"({"event":"meeting_ended","code":123,"durationSec":"90","participantCount":3.7,"scheduledAt":5})"));
    // Must stop the test on failure, because the lines below dereference the optional.
    ASSERT_TRUE(meeting);
    EXPECT_TRUE(meeting->ended);
    EXPECT_EQ(meeting->code, u"123"_s);
    EXPECT_EQ(meeting->durationSec, 90);
    EXPECT_EQ(meeting->participantCount, 3);
    EXPECT_EQ(meeting->scheduledAt, std::nullopt);
    EXPECT_EQ(MirtMeetingMessageMeta::tryParse(json(R"({"event":"room_created"})")), std::nullopt);
}

TEST(ChatErrorText, ByType) {
    const ApiRequest request;
    // Exception pointers let one table hold unrelated types, even an int and a null pointer.
    // Rejections show their own text, and an ApiError does so when it has one and otherwise falls
    // back to a line for its kind. The text of a plain MirtError is not shown, since it may hold
    // internal details.
    const std::pair<std::exception_ptr, QString> cases[] = {
        {std::make_exception_ptr(ChatSendRejected(u"訊息太長"_s)), u"訊息太長"_s},
        {std::make_exception_ptr(MirtUploadRejected(u"檔案是空的"_s)), u"檔案是空的"_s},
        {std::make_exception_ptr(MirtTodoBusy()), u"待辦正在更新，請稍候再試"_s},
        {std::make_exception_ptr(MirtStickerNotLoadedError()), u"我的貼圖尚未載入完成，請稍後再試"_s},
        {std::make_exception_ptr(ApiError(ApiErrorKind::connectionError, request, std::nullopt, {})),
         u"連線失敗，請稍後再試"_s},
        {std::make_exception_ptr(ApiError(ApiErrorKind::connectionError, request, std::nullopt,
                                          u"無法連線到伺服器"_s)),
         u"無法連線到伺服器"_s},
        {std::make_exception_ptr(MirtSearchUnavailable()), u"尚未登入"_s},
        {std::make_exception_ptr(MirtChatDisposed()), u"尚未登入"_s},
        {std::make_exception_ptr(MirtError(u"內部細節"_s)), u"請稍後再試"_s},
        {std::make_exception_ptr(42), u"請稍後再試"_s},
        {std::exception_ptr(), u"請稍後再試"_s},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(mirtErrorText(error), text);
}

TEST(ChatErrorText, SnackBarsReplaceAndSurviveTheirHost) {
    QWidget page;
    page.resize(400, 300);
    page.show();
    showMirtError(&page, u"移到分類"_s, std::make_exception_ptr(MirtTodoBusy()));
    // The second error takes the place of the first at once. If it queued instead, current() would
    // still show the first text and queuedCount() would be 1.
    showMirtError(&page, u"傳送"_s, std::make_exception_ptr(MirtSearchUnavailable()));
    auto* host = MirtSnackBarHost::of(&page);
    ASSERT_TRUE(host->current());
    // The action and the error text are joined: 傳送, then 失敗：, then the line for
    // MirtSearchUnavailable.
    EXPECT_EQ(host->current()->text(), u"傳送失敗：尚未登入"_s);
    EXPECT_TRUE(host->current()->isError());
    EXPECT_EQ(host->queuedCount(), 0);
    showMirtMessage(&page, u"已複製"_s);
    EXPECT_EQ(host->current()->text(), u"已複製"_s);
    EXPECT_FALSE(host->current()->isError());

    // A QPointer turns null when its object is destroyed, so work that ends after its page is gone
    // can still be handed the host. A raw pointer would dangle here.
    QPointer<MirtSnackBarHost> captured;
    {
        QWidget gone;
        captured = MirtSnackBarHost::of(&gone);
    }
    EXPECT_TRUE(captured.isNull());
    showMirtErrorOn(captured, u"旋轉"_s, std::make_exception_ptr(MirtTodoBusy()));  // nothing, no crash
}

TEST(ChatPresence, StatusLinesAndColours) {
    const auto status = [](MirtUserState state, QString text, bool online) {
        MirtUserStatus s;
        s.state = state;
        s.statusText = std::move(text);
        s.online = online;
        return s;
    };
    // A busy user's own text stands alone, while the work state is put in front of it. Without a
    // text, the online flag decides what is shown: busy but offline reads 離線.
    EXPECT_EQ(mirtStatusLine(status(MirtUserState::busy, u"開會中"_s, true)), u"開會中"_s);
    EXPECT_EQ(mirtStatusLine(status(MirtUserState::work, u"在公司"_s, false)), u"上班・在公司"_s);
    EXPECT_EQ(mirtStatusLine(status(MirtUserState::work, {}, false)), u"上班・離線"_s);
    EXPECT_EQ(mirtStatusLine(status(MirtUserState::busy, {}, false)), u"離線"_s);
    EXPECT_EQ(mirtStatusLine(status(MirtUserState::online, {}, true)), u"上線中"_s);

    MirtUserView user;
    user.id = 7;
    user.state = MirtUserState::leave;
    user.online = true;
    // With no entry in the map, the status comes from the fields of the user itself.
    EXPECT_EQ(mirtStatusOf(user, {}).presence(), MirtPresence::leave);
    MirtUserStatuses map;
    map.insert(7, status(MirtUserState::busy, {}, true));
    // An entry in the map outranks those fields: the same user goes from leave to busy.
    EXPECT_EQ(mirtStatusOf(user, map).presence(), MirtPresence::busy);

    QWidget w;
    EXPECT_EQ(mirtPresenceColor(&w, std::nullopt), std::nullopt);
    EXPECT_EQ(mirtPresenceColor(&w, MirtPresence::busy), QColor(0xE44258));
    EXPECT_EQ(mirtPresenceColor(&w, MirtPresence::fieldOffline), QColor(0x8B5CF6));
    // Compared with the theme and not with a literal, so the check holds whichever theme the
    // widget gets.
    EXPECT_EQ(mirtPresenceColor(&w, MirtPresence::offline), AppTheme::of(&w).colors.outline);
}
