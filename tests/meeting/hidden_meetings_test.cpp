// The per-user list of hidden ended meetings over an in-memory preferences store.
#include "features/meeting/list/mirt_hidden_meetings.h"
#include "support/console_capture.h"
#include "support/counting_preferences.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Reads work; every write fails.
struct RefusingPreferences final : PreferencesStore {
    std::optional<QVariant> value(const QString&) const override { return std::nullopt; }
    // The co_return after the throw is never reached, but it makes this function a coroutine: the
    // exception is held in the returned task and surfaces where that task is awaited, not at the
    // call itself.
    QCoro::Task<void> setValue(QString, QVariant) override {
        ++writes;
        throw MirtError(u"disk full"_s);
        co_return;
    }
    QCoro::Task<void> remove(QString) override { co_return; }
    QCoro::Task<void> clear() override { co_return; }
    int writes = 0;
};

// Numbers are padded to eight digits and the end time is fixed, so overlapping ranges give equal
// entries: hiddenEntries(0, 1) is "m00000000|2025-03-01T02:00:00Z".
QStringList hiddenEntries(int from, int count) {
    QStringList out;
    for (int i = from; i < from + count; ++i) out.append(u"m%1|2025-03-01T02:00:00Z"_s.arg(i, 8, 10, QChar(u'0')));
    return out;
}

MirtMeetingView endedMeeting(const QString& code, const QString& endedAt) {
    MirtMeetingView m;
    m.code = code;
    m.status = MirtMeetingStatus::ended;
    m.endedAt = endedAt;
    m.joinable = false;
    return m;
}

// The trailing 7 is the user id that the tests pass to MirtHiddenMeetings; the two must match for
// the seeded values to be read.
const QString kHiddenKey = u"mirt_meeting_hidden_v2_7"_s;

}  // namespace

TEST(HiddenMeetings, KeepsTheNewest500) {
    auto prefs = std::make_shared<CountingPreferences>();
    prefs->values.insert(kHiddenKey, hiddenEntries(0, 499));
    MirtHiddenMeetings hidden(7, prefs);
    ASSERT_EQ(hidden.state().size(), 499);
    // Entries 499, 500 and 501 join the stored 0 to 498, which makes 502. The two oldest, 0 and 1,
    // drop out and leave 2 to 501.
    hidden.hide(hiddenEntries(499, 3) + hiddenEntries(499, 1));  // a duplicate counts once
    QCoreApplication::processEvents();
    EXPECT_EQ(hidden.state(), hiddenEntries(2, 500));
    EXPECT_EQ(prefs->values.value(kHiddenKey).toStringList(), hiddenEntries(2, 500));
    EXPECT_EQ(prefs->writes, 1);
}

TEST(HiddenMeetings, WritesOnlyWhatChanges) {
    auto prefs = std::make_shared<CountingPreferences>();
    prefs->values.insert(kHiddenKey, hiddenEntries(0, 2));
    MirtHiddenMeetings hidden(7, prefs);
    hidden.hide(hiddenEntries(0, 2));
    hidden.hide({});
    hidden.unhide(hiddenEntries(5, 2));
    // Pending events run before the count is checked, so a write put off to the event loop would
    // still show up here.
    QCoreApplication::processEvents();
    EXPECT_EQ(prefs->writes, 0);
    // The range covers entries 1 to 3 but only 1 is stored; removing it is a real change, so one
    // write follows and entry 0 remains.
    hidden.unhide(hiddenEntries(1, 3));
    QCoreApplication::processEvents();
    EXPECT_EQ(prefs->writes, 1);
    EXPECT_EQ(prefs->values.value(kHiddenKey).toStringList(), hiddenEntries(0, 1));
}

TEST(HiddenMeetings, FollowsTheSignedInUser) {
    auto prefs = std::make_shared<CountingPreferences>();
    prefs->values.insert(kHiddenKey, hiddenEntries(0, 1));
    // Without a user id the stored list of user 7 is not picked up, and hiding changes the state
    // in memory without writing.
    MirtHiddenMeetings nobody(std::nullopt, prefs);
    EXPECT_TRUE(nobody.state().isEmpty());
    nobody.hide(hiddenEntries(9, 1));
    QCoreApplication::processEvents();
    EXPECT_EQ(nobody.state(), hiddenEntries(9, 1));
    EXPECT_EQ(prefs->writes, 0);
    MirtHiddenMeetings user(7, prefs);  // what the provider builds once user 7 signs in
    EXPECT_EQ(user.state(), hiddenEntries(0, 1));
    prefs->values.insert(kHiddenKey, 5);  // not a list of texts
    EXPECT_TRUE(MirtHiddenMeetings(7, prefs).state().isEmpty());
    prefs->failReads = true;
    EXPECT_TRUE(MirtHiddenMeetings(7, prefs).state().isEmpty());
    EXPECT_TRUE(MirtHiddenMeetings(7, nullptr).state().isEmpty());
}

TEST(HiddenMeetings, AFailedWriteIsReportedOnceAndKept) {
    ConsoleCapture console;
    auto prefs = std::make_shared<RefusingPreferences>();
    MirtHiddenMeetings hidden(7, prefs);
    hidden.hide(hiddenEntries(0, 1));
    QCoreApplication::processEvents();
    // The entry stays hidden in memory although the store refused it, and the single write counted
    // below shows that it was not tried again.
    EXPECT_EQ(hidden.state(), hiddenEntries(0, 1));
    EXPECT_EQ(prefs->writes, 1);
    EXPECT_EQ(console.lines.filter(u"已結束會議隱藏清單寫入失敗"_s).size(), 1) << console.lines.join(u'\n').toStdString();
}

TEST(HiddenMeetings, FiltersOnlyHideableMeetings) {
    const auto ended = endedMeeting(u"aaaaaaaaaa"_s, u"2025-03-01T02:00:00Z"_s);
    // Same code but a later end gives a different entry, so hiding the earlier end does not hide
    // this one.
    auto restarted = ended;
    restarted.endedAt = u"2025-03-02T02:00:00Z"_s;
    auto upcoming = endedMeeting(u"bbbbbbbbbb"_s, u"2025-03-01T02:00:00Z"_s);
    upcoming.joinable = true;
    upcoming.durationMin = 60;  // ended, still joinable with a planned length
    // Shares code and end time with the ended meeting, so its entry is in the hidden list too;
    // only its status keeps it shown.
    auto live = ended;
    live.status = MirtMeetingStatus::live;
    const QStringList hidden{mirtMeetingHiddenEntry(ended), mirtMeetingHiddenEntry(upcoming), mirtMeetingHiddenEntry(live)};
    EXPECT_EQ(mirtMeetingHiddenEntry(ended), u"aaaaaaaaaa|2025-03-01T02:00:00Z"_s);
    EXPECT_EQ(mirtMeetingHiddenEntry(MirtMeetingView{}), u"|"_s);
    EXPECT_TRUE(mirtMeetingHideable(ended));
    EXPECT_FALSE(mirtMeetingHideable(upcoming));
    EXPECT_FALSE(mirtMeetingHideable(live));
    // The upcoming meeting's own entry is in the list as well, yet it stays, because an entry only
    // counts for a meeting that is hideable now.
    EXPECT_EQ(mirtMeetingsWithoutHidden({ended, restarted, upcoming, live}, hidden),
              (QList<MirtMeetingView>{restarted, upcoming, live}));
    EXPECT_EQ(mirtMeetingsWithoutHidden({ended}, {}), QList<MirtMeetingView>{ended});
}
