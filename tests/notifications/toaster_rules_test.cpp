// The desktop toaster's pure parts: whether a message raises a notification, and the counter of
// messages that come in quick succession.
#include "features/notifications/toaster/desktop_toast_rules.h"
#include "features/notifications/toaster/mirt_toast_counter.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Feeds fixed values to a pure decision function and to a small counter, with no window, server or
// real clock involved. Helper functions build a neutral message and room, and each variation
// changes a copy in one respect, so a failing row points at one rule. The decision is checked
// through a table whose rows name their case, while the counter is checked as one running sequence
// in which each expected number depends on the calls before it.
constexpr qint64 kMe = 1;

MirtMessageView ruleMessage(qint64 roomId, std::optional<qint64> sender) {
    MirtMessageView m;
    m.id = u"100"_s;
    m.roomId = roomId;
    // Taken as an optional because a message can lack a sender, which is a case of its own in the
    // table.
    m.senderId = sender;
    m.senderName = u"Ben"_s;
    m.text = u"hi"_s;
    m.createdAt = u"2026-01-01T00:00:00Z"_s;
    return m;
}

MirtRoomView ruleRoom(qint64 id, MirtRoomType type) {
    MirtRoomView r;
    r.id = id;
    r.type = type;
    r.name = u"Team"_s;
    return r;
}

TEST(DesktopToastRules, EachRule) {
    const QDateTime now = QDateTime::fromString(u"2026-01-01T00:00:00Z"_s, Qt::ISODate);
    auto plain = ruleMessage(7, 2);
    auto noSender = ruleMessage(7, std::nullopt);
    auto mine = ruleMessage(7, kMe);
    auto system = ruleMessage(7, 2);
    // The sender stays user 2, so it is the kind alone that keeps this message quiet.
    system.kind = MirtMessageKind::system;
    auto recalled = ruleMessage(7, 2);
    recalled.recalledAt = u"2026-01-01T00:00:00Z"_s;
    auto mentionMe = ruleMessage(7, 2);
    mentionMe.mentions = {MirtMention(MirtMentionUser{kMe, u"安娜"_s})};
    auto mentionOther = ruleMessage(7, 2);
    mentionOther.mentions = {MirtMention(MirtMentionUser{3, u"Cleo"_s})};
    auto mentionAll = ruleMessage(7, 2);
    mentionAll.mentions = {MirtMention(MirtMentionAll{u"所有人"_s})};
    auto group = ruleRoom(7, MirtRoomType::group);
    auto muted = group;
    // Far beyond the test's now, so the mute is still running; the function gets now as an
    // argument and needs no clock.
    muted.mutedUntil = u"9999-12-31T23:59:59.000Z"_s;
    auto mentionMode = group;
    mentionMode.notifyMode = MirtNotifyMode::mention;
    auto direct = ruleRoom(7, MirtRoomType::direct);
    auto mutedDirect = direct;
    mutedDirect.mutedUntil = u"9999-12-31T23:59:59.000Z"_s;

    const struct {
        const char* name;
        bool foreground;
        // Holds user ids: the blocked row lists 2, the sender of the plain message.
        MirtBlockedIds blocked;
        // Applies to a group without a mode of its own. A plain group message is hidden under a
        // mention default, while a direct room or an unknown one still shows it.
        std::optional<MirtNotifyMode> defaultMode;
        // Counts only together with foreground. For a message in room 7, focus on 7 hides it in
        // front but not in the background, and focus on 8 hides nothing.
        std::optional<qint64> focused;
        MirtMessageView message;
        // Left empty for a room that is not known, which then has neither a mute nor a mode to
        // silence the message.
        std::optional<MirtRoomView> room;
        bool show;
    } cases[] = {
        {"a plain message", false, {}, MirtNotifyMode::all, std::nullopt, plain, group, true},
        {"no sender", false, {}, MirtNotifyMode::all, std::nullopt, noSender, group, false},
        {"the user's own", false, {}, MirtNotifyMode::all, std::nullopt, mine, group, false},
        {"a system message", false, {}, MirtNotifyMode::all, std::nullopt, system, group, false},
        {"a recalled one", false, {}, MirtNotifyMode::all, std::nullopt, recalled, group, false},
        {"a blocked sender", false, {2}, MirtNotifyMode::all, std::nullopt, plain, group, false},
        {"muted", false, {}, MirtNotifyMode::all, std::nullopt, plain, muted, false},
        {"muted, mentioning the user", false, {}, MirtNotifyMode::all, std::nullopt, mentionMe, muted, true},
        {"muted, mentioning everyone", false, {}, MirtNotifyMode::all, std::nullopt, mentionAll, muted, true},
        {"muted, mentioning another", false, {}, MirtNotifyMode::all, std::nullopt, mentionOther, muted, false},
        {"room in mention mode", false, {}, MirtNotifyMode::all, std::nullopt, plain, mentionMode, false},
        {"default mention mode", false, {}, MirtNotifyMode::mention, std::nullopt, plain, group, false},
        {"a direct room in default mention mode", false, {}, MirtNotifyMode::mention, std::nullopt, plain, direct, true},
        {"a muted direct room", false, {}, MirtNotifyMode::all, std::nullopt, plain, mutedDirect, false},
        {"an unknown room is never quiet", false, {}, MirtNotifyMode::mention, std::nullopt, plain, std::nullopt, true},
        {"in front, the open room", true, {}, MirtNotifyMode::all, 7, plain, group, false},
        {"in front, another room open", true, {}, MirtNotifyMode::all, 8, plain, group, true},
        {"in the background, the open room", false, {}, MirtNotifyMode::all, 7, plain, group, true},
    };
    for (const auto& c : cases) {
        // A mention gets through a mute when it names user 1 or everyone; naming user 3 leaves the
        // room silent.
        EXPECT_EQ(shouldShowDesktopToast(c.foreground, c.blocked, c.defaultMode, c.focused, c.message,
                                         kMe, now, c.room),
                  c.show)
            << c.name;
    }
}

TEST(ToastCounter, CountsWithinTwentySecondsOfTheLast) {
    FakeClock clock;
    MirtToastCounter counter;
    // Times are given as offsets from a clock that is not advanced, so the calls can also go
    // backwards.
    const auto at = [&](qint64 seconds) { return clock.now().addSecs(seconds); };
    EXPECT_EQ(counter.add(5, at(0)), 1);
    EXPECT_EQ(counter.add(5, at(5)), 2);
    EXPECT_EQ(counter.add(5, at(10)), 3);
    EXPECT_EQ(counter.add(6, at(10)), 1);  // each room its own
    // Measured from the last message at 10 and not from the first of the run, so the run ends and
    // the count starts at 1.
    EXPECT_EQ(counter.add(5, at(35)), 1);  // 25 s after the last: a new run
    EXPECT_EQ(counter.add(5, at(30)), 2);  // an earlier time counts as within
    // Measured from 30, the time of the latest call, although 35 had been seen before it.
    EXPECT_EQ(counter.add(5, at(49)), 3);  // 19 s after the last
    // The limit itself is outside the run: 69 - 49 = 20 starts over, where 19 above still counted.
    EXPECT_EQ(counter.add(5, at(69)), 1);  // exactly 20 s
    counter.reset(5);
    // One second after the last message this would have been 2, so the 1 shows that the reset took
    // effect.
    EXPECT_EQ(counter.add(5, at(70)), 1);
}

}  // namespace
