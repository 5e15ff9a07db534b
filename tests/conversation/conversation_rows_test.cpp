/*
 * Checks how chat messages, given oldest first, become day rows and message rows, how those rows
 * are updated in place, and how a list model carries keyed rows through changes. The helpers at
 * the top turn local clock times into wire strings and messages, and shrink the resulting rows to
 * a short letter string that a table of cases can compare. Times depend on the process time zone,
 * which the fixture sets before a test body runs and puts back afterwards. The remaining tests
 * call pure functions for the subtitle, the read label and avatar taps, so they need no fixture.
 */
#include "core/widgets/lists/list_roles.h"
#include "features/chats/conversation/timeline/conversation_list_model.h"
#include "features/chats/conversation/timeline/conversation_rows.h"

#include <QtCore/QTimeZone>
#include <QtTest/QAbstractItemModelTester>

#include "support/printers.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// A local wall-clock time as the server writes it (UTC, milliseconds), with extra microsecond
// digits when given.
QString wire(int day, int h, int m, int s = 0, QString micros = {}) {
    // The zone is looked up on each call, so in a fixture test this must run after SetUp has
    // changed TZ. With Asia/Taipei, eight hours ahead of UTC, wire(10, 10, 5) gives
    // 2026-03-10T02:05:00.000Z.
    const QDateTime local(QDate(2026, 3, day), QTime(h, m, s), QTimeZone::systemTimeZone());
    QString text = local.toUTC().toString(Qt::ISODateWithMs);
    // The text already ends in three millisecond digits before the Z, so three more make
    // microseconds: "001" turns .000Z into .000001Z. A QDateTime holds milliseconds only, which is
    // why the digits are spliced in as text.
    if (!micros.isEmpty()) text.replace(u"Z"_s, micros + u"Z"_s);
    return text;
}

// An empty sender stands for a message without one, and createdAt is passed on unchecked, so tests
// can hand in text that is no time at all. Going through fromServer gives the tests messages built
// by the same conversion as a server view.
ChatMessage msg(QString id, std::optional<qint64> sender, QString createdAt,
                MirtMessageKind kind = MirtMessageKind::text) {
    MirtMessageView v;
    v.id = std::move(id);
    v.roomId = 1;
    v.senderId = sender;
    v.kind = kind;
    v.createdAt = std::move(createdAt);
    return ChatMessage::fromServer(v);
}

// The rows as text: "D" for a day row, "S" for a message that starts a run, "c" for one that
// continues it.
QString shape(const QList<MirtConversationRow>& rows) {
    QString out;
    // isDay is asked first, so groupStart counts only for message rows.
    for (const auto& r : rows) out += r.isDay() ? u'D' : (r.groupStart ? u'S' : u'c');
    return out;
}

// Local time is pinned to a zone east of UTC, so a local midnight is not a UTC one.
class ConversationRows : public ::testing::Test {
protected:
    void SetUp() override {
        // getenv returns a pointer into the environment, which a later change to TZ may
        // invalidate, so the value is copied into a QByteArray before qputenv runs.
        const char* old = std::getenv("TZ");
        _hadTz = old != nullptr;
        _oldTz = old ? QByteArray(old) : QByteArray();
        qputenv("TZ", "Asia/Taipei");
        // Makes the C library read TZ again; without it, local time conversions could go on using
        // the zone loaded earlier.
        tzset();
    }
    void TearDown() override {
        // A variable that was unset is removed rather than set to an empty string, since the two
        // can mean different zones.
        if (_hadTz) qputenv("TZ", _oldTz);
        else qunsetenv("TZ");
        tzset();
    }

    QDateTime now = QDateTime(QDate(2026, 3, 11), QTime(9, 0), QTimeZone::systemTimeZone());

private:
    QByteArray _oldTz;
    bool _hadTz = false;
};

TEST_F(ConversationRows, RunsBreakOnDaySystemSenderAndGapsOverFiveMinutes) {
    struct Case {
        const char* name;
        QList<ChatMessage> messages;
        QString shape;
    };
    // Built inside the test body, so the wire times use the pinned zone. The midnight case has
    // messages two minutes apart, at 15:59 and 16:01 UTC on the same UTC date: only a comparison
    // of local dates yields the second D. In the microsecond case the gap is 5:00.000001, which a
    // comparison in whole milliseconds would take for exactly five minutes and continue.
    const QList<Case> cases = {
        {"exactly five minutes continues",
         {msg(u"1"_s, 7, wire(10, 10, 0)), msg(u"2"_s, 7, wire(10, 10, 5))}, u"DSc"_s},
        {"one microsecond more breaks",
         {msg(u"1"_s, 7, wire(10, 10, 0)), msg(u"2"_s, 7, wire(10, 10, 5, 0, u"001"_s))}, u"DSS"_s},
        {"microseconds on both sides still compare",
         {msg(u"1"_s, 7, wire(10, 10, 0, 0, u"500"_s)), msg(u"2"_s, 7, wire(10, 10, 5, 0, u"500"_s))},
         u"DSc"_s},
        {"local midnight makes a day row and a run",
         {msg(u"1"_s, 7, wire(10, 23, 59)), msg(u"2"_s, 7, wire(11, 0, 1))}, u"DSDS"_s},
        {"a system message breaks the run on both sides",
         {msg(u"1"_s, 7, wire(10, 10, 0)), msg(u"2"_s, std::nullopt, wire(10, 10, 1), MirtMessageKind::system),
          msg(u"3"_s, 7, wire(10, 10, 2))},
         u"DSSS"_s},
        {"another sender starts a run", {msg(u"1"_s, 7, wire(10, 10, 0)), msg(u"2"_s, 8, wire(10, 10, 1))},
         u"DSS"_s},
        {"two missing senders count as one",
         {msg(u"1"_s, std::nullopt, wire(10, 10, 0)), msg(u"2"_s, std::nullopt, wire(10, 10, 1))}, u"DSc"_s},
        // Each message is compared with the one before it only, so the day after it goes unseen.
        {"an unparsable time adds no day row and continues on both sides",
         {msg(u"1"_s, 7, wire(10, 10, 0)), msg(u"2"_s, 7, u"yesterday"_s), msg(u"3"_s, 7, wire(11, 10, 0))},
         u"DScc"_s},
        {"the first message always opens a day", {msg(u"1"_s, 7, u"garbage"_s)}, u"DS"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shape(mirtBuildConversationRows(c.messages, true, now)), c.shape) << c.name;
    }
}

TEST_F(ConversationRows, DayLabelsNamesAndLivePolls) {
    const QList<ChatMessage> messages = {msg(u"1"_s, 7, wire(10, 23, 59)), msg(u"2"_s, 7, wire(11, 8, 0)),
                                         msg(u"3"_s, 7, u"bad"_s)};
    // Five rows are expected: day, message 1, day, message 2, message 3. The last has an
    // unreadable time, so it continues the run of message 2 and shows no name. The size is
    // asserted first because the indexing below would be out of range on a shorter list.
    const auto group = mirtBuildConversationRows(messages, true, now);
    ASSERT_EQ(group.size(), 5);
    EXPECT_EQ(group[0].dayLabel, u"昨天"_s);
    EXPECT_EQ(group[2].dayLabel, u"今天"_s);
    EXPECT_TRUE(group[1].showName && group[3].showName && !group[4].showName);
    // A direct room never names the sender.
    for (const auto& r : mirtBuildConversationRows(messages, false, now)) EXPECT_FALSE(r.showName);
    // The first message's unparsable time dates its day row by now.
    EXPECT_EQ(mirtBuildConversationRows({msg(u"1"_s, 7, u"bad"_s)}, true, now)[0].dayLabel, u"今天"_s);

    // A live poll is dated and grouped by its latest activity.
    auto poll = msg(u"2"_s, 7, wire(10, 10, 1), MirtMessageKind::poll);
    MirtPollView p;
    p.question = u"午餐？"_s;
    // By its creation time the poll comes one minute after message 1 and would continue that run,
    // giving DSc. The activity time moves it to the next local day, so it gets its own day row and
    // starts a run.
    p.activityAt = wire(11, 8, 0);
    poll.message.poll = p;
    const auto withPoll = mirtBuildConversationRows({msg(u"1"_s, 7, wire(10, 10, 0)), poll}, true, now);
    EXPECT_EQ(shape(withPoll), u"DSDS"_s);
    EXPECT_EQ(withPoll[2].dayLabel, u"今天"_s);
}

// Growing at the newest end adds rows only for the new messages; anything else builds them all
// again. Either way the rows are those of a full build.
TEST_F(ConversationRows, UpdatedRowsEqualAFullBuild) {
    // Touches each rule that starts or continues a run, so an update can begin at any kind of
    // boundary. A full build has the shape DSSDSScSSSccS. Message 10 falls on a new day but gets
    // no day row, because message 9 before it has no readable time.
    const QList<ChatMessage> history = {
        msg(u"1"_s, 7, wire(9, 23, 50)),
        msg(u"2"_s, 7, wire(9, 23, 58)),                                 // 8 minutes on: a new run
        msg(u"3"_s, 7, wire(10, 0, 1)),                                  // local midnight
        msg(u"4"_s, 7, wire(10, 0, 6, 0, u"001"_s)),                     // a microsecond past 5 min
        msg(u"5"_s, 7, wire(10, 0, 7)),
        msg(u"6"_s, std::nullopt, wire(10, 0, 8), MirtMessageKind::system),
        msg(u"7"_s, 7, wire(10, 0, 9)),
        msg(u"8"_s, 8, wire(10, 0, 10)),
        msg(u"9"_s, 8, u"bad"_s),
        msg(u"10"_s, 8, wire(11, 8, 0)),                                 // today
        msg(u"11"_s, 7, wire(11, 8, 1)),
    };
    // A default QDateTime is invalid, so leaving out the last argument means the fixture's now.
    const auto full = [&](const QList<ChatMessage>& messages, bool group = true, QDateTime at = {}) {
        return mirtBuildConversationRows(messages, group, at.isValid() ? at : now);
    };
    // From every earlier length, in one step and one message at a time.
    for (qsizetype k = 0; k <= history.size(); ++k) {
        MirtConversationRowsBuild build;
        // Starts the build with the first k messages; k = 0 covers starting from nothing, and k
        // equal to the full size covers an update that brings nothing new.
        mirtUpdateConversationRows(build, history.first(k), true, now);
        // Copied before the jump to the full history, so both paths leave from the same state of k
        // messages.
        auto stepped = build;
        mirtUpdateConversationRows(build, history, true, now);
        EXPECT_EQ(build.rows, full(history)) << "from " << k;
        // Adds one message per update, so each new message is joined to a last row that an earlier
        // update left behind.
        for (qsizetype n = k + 1; n <= history.size(); ++n) {
            mirtUpdateConversationRows(stepped, history.first(n), true, now);
        }
        EXPECT_EQ(stepped.rows, full(history)) << "stepped from " << k;
    }

    // Changes the text of message 5 and keeps its id, so a check of ids alone would miss the edit.
    const auto edited = [&] {
        auto list = history;
        list[4].message.text = u"改過"_s;
        return list;
    }();
    // Swaps messages 7 and 8. The length, the first message and the last message stay the same, so
    // only a look at the middle can tell.
    const auto reordered = [&] {
        auto list = history;
        list.swapItemsAt(6, 7);
        return list;
    }();
    // The messages stay equal while their day labels go stale, so the update has to take the date
    // into account as well as the list.
    const QDateTime tomorrow = now.addDays(1);
    struct Case {
        const char* name;
        QList<ChatMessage> next;
        bool group;
        QDateTime at;
    };
    // The first case is both longer and edited: growth alone must not pass for a plain append, or
    // the old text of message 5 would stay in its row.
    const QList<Case> cases = {
        {"an older message changed while a new one came", edited + QList{msg(u"12"_s, 7, wire(11, 8, 2))}, true, now},
        {"the oldest messages left (a trim)", history.mid(5), true, now},
        {"older messages came before", QList{msg(u"0"_s, 7, wire(8, 9, 0))} + history, true, now},
        {"two messages swapped places", reordered, true, now},
        {"the newest message left", history.first(history.size() - 1), true, now},
        {"the room kind changed", history, false, now},
        {"the local day turned: today and yesterday move", history, true, tomorrow},
        {"nothing changed", history, true, now},
    };
    for (const auto& c : cases) {
        // A fresh build for each case, so every change is applied to rows made from the full
        // history and not to what the previous case left.
        MirtConversationRowsBuild build;
        mirtUpdateConversationRows(build, history, true, now);
        mirtUpdateConversationRows(build, c.next, c.group, c.at);
        EXPECT_EQ(build.rows, full(c.next, c.group, c.at)) << c.name;
    }
}

TEST(ConversationSubtitle, TypingMembersAndPresence) {
    MirtRoomView group;
    group.type = MirtRoomType::group;
    MirtRoomView direct;
    direct.type = MirtRoomType::direct;
    // The peer id matches the key 5 in the presence and typing maps below, which is how the direct
    // room finds its peer's status.
    direct.peerId = 5;
    MirtUserStatus online;
    online.userId = 5;
    online.online = true;
    online.state = MirtUserState::online;
    auto withText = online;
    withText.statusText = u"開會中"_s;
    struct Case {
        const char* name;
        MirtRoomView room;
        MirtTypingNames typing;
        MirtUserStatuses presence;
        QString expected;
    };
    group.memberCount = 12;
    auto empty = group;
    empty.memberCount = 0;
    // Typists without a name are left out when others have one, and become a general phrase when
    // nobody does. Two names are written out; with three, the first two are followed by the total,
    // 3. A direct room whose peer has no status gets an empty subtitle, not an offline text.
    const QList<Case> cases = {
        {"members", group, {}, {}, u"12 位成員"_s},
        {"no member count", empty, {}, {}, u"0 位成員"_s},
        {"nameless typists", group, {{1, u""_s}}, {}, u"有人正在輸入…"_s},
        {"two names and a nameless one", group, {{1, u"安娜"_s}, {2, u""_s}, {3, u"Ben"_s}}, {},
         u"安娜、Ben 正在輸入…"_s},
        {"three names", group, {{1, u"安娜"_s}, {2, u"Ben"_s}, {3, u"Cleo"_s}}, {},
         u"安娜、Ben 等 3 人 正在輸入…"_s},
        {"typing wins in a direct room", direct, {{5, u"Ben"_s}}, {{5, online}}, u"Ben 正在輸入…"_s},
        {"peer without a status", direct, {}, {}, u""_s},
        {"peer online", direct, {}, {{5, online}}, u"上線中"_s},
        {"peer online with a status text", direct, {}, {{5, withText}}, u"上線中・開會中"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mirtConversationSubtitle(c.room, c.typing, c.presence), c.expected) << c.name;
    }
}

TEST(ConversationRules, ReadLabelsAndTappableAvatars) {
    MirtMessageView mine;
    mine.id = u"10"_s;
    mine.senderId = 1;
    // For message 10 the marks 10, 12 and 11 count as read and 9 does not, which gives 3. Ids are
    // strings but must compare as numbers: as text, "9" sorts after "10" and the count would be 4.
    const MirtReadMarks reads = {{2, u"10"_s}, {3, u"12"_s}, {4, u"11"_s}, {5, u"9"_s}};
    EXPECT_EQ(mirtReadLabel(mine, true, true, reads), u"已讀 3"_s);
    EXPECT_EQ(mirtReadLabel(mine, true, false, reads), u"已讀"_s);
    EXPECT_EQ(mirtReadLabel(mine, false, true, reads), std::nullopt);
    auto unsent = mine;
    // A message with no id yet has nothing a read mark could be compared with, so it gets no
    // label.
    unsent.id.clear();
    EXPECT_EQ(mirtReadLabel(unsent, true, true, reads), std::nullopt);
    // When no mark reaches the message there is no label at all, rather than a count of zero.
    EXPECT_EQ(mirtReadLabel(mine, true, true, {{2, u"9"_s}}), std::nullopt);

    MirtMessageView other;
    other.senderId = 7;
    // This base passes every condition for a group. The variants below are copies with one field
    // changed, so a false result points to that one condition.
    MirtAvatarTapInputs staffGroup;
    staffGroup.myId = 1;
    staffGroup.isStaff = true;
    staffGroup.memberIds = {1, 7};
    auto left = staffGroup;
    left.memberIds = {1};
    auto guest = staffGroup;
    guest.isStaff = false;
    auto blocked = staffGroup;
    blocked.blocked = {7};
    auto quillow = staffGroup;
    quillow.quillowRoom = true;
    auto signedOut = staffGroup;
    signedOut.myId.reset();
    MirtAvatarTapInputs directCallable;
    // Neither staff rights nor a member list is set here: in a direct room the tap depends on
    // whether a call can start.
    directCallable.myId = 1;
    directCallable.isDirect = true;
    directCallable.canStartCallNow = true;
    auto directBusy = directCallable;
    directBusy.canStartCallNow = false;
    auto fromQuillow = other;
    fromQuillow.origin = MirtMessageOrigin::quillow;
    auto own = other;
    own.senderId = 1;
    struct Case {
        const char* name;
        MirtMessageView message;
        MirtAvatarTapInputs in;
        bool expected;
    };
    const QList<Case> cases = {
        {"staff, current member", other, staffGroup, true},
        {"staff, member who left", other, left, false},
        {"not staff", other, guest, false},
        {"blocked sender", other, blocked, false},
        {"companion room", other, quillow, false},
        {"companion message", fromQuillow, staffGroup, false},
        {"signed out", other, signedOut, false},
        {"own message", own, staffGroup, false},
        {"direct, a call could start", other, directCallable, true},
        {"direct, no call now", other, directBusy, false},
    };
    for (const auto& c : cases) EXPECT_EQ(mirtAvatarTappable(c.message, c.in), c.expected) << c.name;
}

TEST(ConversationListModel, RowsKeepTheirPlacesThroughInsertsRemovalsAndMoves) {
    MirtConversationListModel model;
    // Checks the model's consistency as its signals arrive and aborts on a failure, so a wrong row
    // range in a begin or end call stops the test even where the keys come out right.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto items = [](QStringList keys) {
        QList<MirtConversationListModel::Item> out;
        for (const auto& k : keys) out.append({k, MirtConversationRow{}});
        return out;
    };
    // Reads the keys back through the model, so the list ends with topKey, a row the model adds
    // itself and setItems is never given.
    const auto keys = [&] {
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r) out.append(model.index(r, 0).data(MirtListRole::key).toString());
        return out;
    };
    // Each signal is logged as "first-last", with row numbers as they are at that moment, not as
    // in the final list.
    QStringList inserted, removed;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int a, int b) {
        inserted.append(u"%1-%2"_s.arg(a).arg(b));
    });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int a, int b) {
        removed.append(u"%1-%2"_s.arg(a).arg(b));
    });

    model.setItems(items({u"3"_s, u"2"_s, u"1"_s}));
    EXPECT_EQ(keys(), (QStringList{u"3"_s, u"2"_s, u"1"_s, MirtConversationListModel::topKey}));
    // A new message at the bottom and an older page at the top, one removal between.
    inserted.clear();
    // From 3, 2, 1, key 2 leaves at row 1, which shows the removal comes before the insertion in
    // front; otherwise it would have been row 2. Then 4 enters at row 0 and 0 at row 3, just above
    // topKey.
    model.setItems(items({u"4"_s, u"3"_s, u"1"_s, u"0"_s}));
    EXPECT_EQ(keys(), (QStringList{u"4"_s, u"3"_s, u"1"_s, u"0"_s, MirtConversationListModel::topKey}));
    EXPECT_EQ(removed, QStringList{u"1-1"_s});
    EXPECT_EQ(inserted, (QStringList{u"0-0"_s, u"3-3"_s}));
    // A reorder keeps every row.
    inserted.clear();
    removed.clear();
    // Swaps two keys that are both kept. Removing and inserting them would give the same order but
    // lose the rows' identity, and with it any persistent index.
    model.setItems(items({u"3"_s, u"4"_s, u"1"_s, u"0"_s}));
    EXPECT_EQ(keys(), (QStringList{u"3"_s, u"4"_s, u"1"_s, u"0"_s, MirtConversationListModel::topKey}));
    EXPECT_TRUE(inserted.isEmpty() && removed.isEmpty());
    // A burst of new messages in front comes in as one run; a kept row shows its new content.
    int changedRows = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& a, const QModelIndex& b) { changedRows = b.row() - a.row() + 1; });
    auto burst = items({u"9"_s, u"8"_s, u"7"_s, u"3"_s, u"4"_s, u"1"_s, u"0"_s});
    // Key 3 sits at index 3 behind the three new keys. Its key is unchanged, so the model has to
    // compare the content to notice the edit.
    burst[3].row->message.message.text = u"改過"_s;
    model.setItems(burst);
    EXPECT_EQ(keys(), (QStringList{u"9"_s, u"8"_s, u"7"_s, u"3"_s, u"4"_s, u"1"_s, u"0"_s,
                                   MirtConversationListModel::topKey}));
    EXPECT_EQ(inserted, QStringList{u"0-2"_s});
    EXPECT_TRUE(removed.isEmpty());
    EXPECT_EQ(model.index(3, 0).data(Qt::DisplayRole).toString(), u"改過"_s);
    EXPECT_EQ(changedRows, 1);  // only the edited row
    // An empty list removes all the given rows and leaves topKey in place.
    model.setItems({});
    EXPECT_EQ(keys(), QStringList{MirtConversationListModel::topKey});
}

}  // namespace
