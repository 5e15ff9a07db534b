// The call entry points of a conversation over a scripted controller: the header's call buttons
// in each case, the live call's banner, the finished call's card with its call-back, and the
// start and join failures shown only while their view is.
#include "call_views_rig.h"

#include "features/call/views/call_record_card.h"
#include "features/call/views/mirt_active_call_banner.h"
#include "features/call/views/mirt_call_buttons.h"
#include "features/call/views/mirt_start_call.h"
#include "foundation/async/completer.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/text/text.h"

#include <QtWidgets/QToolButton>

using namespace Qt::StringLiterals;

namespace call_entry_points_test {

// Adds what the entry points need to the rig: states with a live call in a room, a way to put a
// view on the page, lookups by key and a card factory. The views become children of the shared
// page, so the rig's teardown deletes whatever a test leaves there.
class CallEntryPointsTest : public CallViewsRig {
protected:
    // The page is shown before a test adds its views, because Qt reports a child of a hidden
    // window as not visible and the visibility checks would then mean nothing.
    void SetUp() override {
        CallViewsRig::SetUp();
        page.show();
    }
    // Replaces the single participant that call() sets with `people` ids counted from 2, so the
    // default gives 2, 3 and 4. That count is what the join and banner texts print as 3 人.
    MirtCallView live(qint64 id, qint64 roomId, MirtCallKind kind, MirtCallStatus status, QString caller = u"Ben"_s,
                      int people = 3) {
        auto c = call(id, roomId, kind, status, std::move(caller));
        c.participants.clear();
        for (int i = 0; i < people; ++i) c.participants.append(i + 2);
        return c;
    }
    // Files the call under its room id, the key the tests use for calls. `current` stays unset, so
    // the call is going on in the room but this user is not in it.
    MirtCallState withLive(const MirtCallView& c) {
        MirtCallState s;
        s.calls.insert(c.roomId, c);
        return s;
    }
    // Qt's addWidget makes the page the parent and so the owner of w; a test may still delete it
    // early. Draining runs the work a view queued while it was built, before the test looks at it.
    template <class W>
    W* add(W* w) {
        page.layout()->addWidget(w);
        drainEvents();
        return w;
    }
    // Keeps the order of `keys`, so an expected list has to follow the order of buttonKeys.
    QStringList shownOf(const QStringList& keys) {
        QStringList out;
        for (const auto& k : keys) {
            if (shown(k)) out.append(k);
        }
        return out;
    }
    // Reads the accessible name, not Qt's toolTip property. A missing widget gives an empty
    // string, so a match with a real text also proves that the widget is there.
    QString tooltipOf(const QString& key) {
        auto* w = widget(key);
        return w ? w->accessibleName() : QString();
    }
    // False for a missing widget as well as for a disabled one; where the difference matters,
    // another check has to show that the widget is there.
    bool enabled(const QString& key) {
        auto* w = widget(key);
        return w && w->isEnabled();
    }
    // Call id 41 makes the card's key callRecord_41 whatever the arguments, so a test deletes one
    // card before it clicks on the next. The duration is set just for an ended call: 75 seconds,
    // which the title shows as 1:15.
    CallRecordCard* card(MirtCallStatus status, MirtCallKind kind, bool group, bool canCall = true,
                         qint64 roomId = 3) {
        MirtCallEndedMeta m;
        m.callId = 41;
        m.kind = kind;
        m.status = status;
        m.durationSec = status == MirtCallStatus::ended ? 75 : 0;
        return add(new CallRecordCard(m, u"10:30"_s, roomId, canCall, group, container->handle()));
    }
    const QStringList buttonKeys{u"callReturnButton"_s, u"callJoinButton"_s, u"callConnectingIndicator"_s,
                                 u"callVoiceButton"_s, u"callVideoButton"_s};
};

// One set of buttons for room 3 goes through all the cases, so each case also proves that the
// buttons of the one before are gone. The starting room decides the compact form: 3 shows the
// connecting indicator, 8 shows nothing.
TEST_F(CallEntryPointsTest, HeaderButtonsInEachCase) {
    auto* buttons = add(new MirtCallButtons(*container, 3, false));
    struct Case {
        const char* name;
        MirtCallState state;
        bool compact;
        std::optional<qint64> starting;
        QStringList shown;
    };
    MirtCallState mine;
    mine.current = call(5, 3, MirtCallKind::voice, MirtCallStatus::active);
    mine.connState = MirtCallConnState::connected;
    MirtCallState dialling;
    dialling.connState = MirtCallConnState::connecting;
    const std::vector<Case> cases = {
        {"idle", MirtCallState{}, false, {}, {u"callVoiceButton"_s, u"callVideoButton"_s}},
        {"in this room", mine, false, {}, {u"callReturnButton"_s}},
        {"a live call", withLive(live(9, 3, MirtCallKind::video, MirtCallStatus::active)), false, {},
         {u"callJoinButton"_s}},
        {"compact, idle", MirtCallState{}, true, {}, {}},
        {"compact, dialling here", dialling, true, 3, {u"callConnectingIndicator"_s}},
        {"compact, dialling elsewhere", dialling, true, 8, {}},
        {"dialling elsewhere", dialling, false, 8, {u"callVoiceButton"_s, u"callVideoButton"_s}},
    };
    for (const auto& c : cases) {
        // The dialling room is set as a start begins to connect, never while it already does.
        publish(MirtCallState{});
        fake->starting = c.starting;
        buttons->setCompact(c.compact);
        publish(c.state);
        EXPECT_EQ(shownOf(buttonKeys), c.shown) << c.name;
    }
    // While a call connects every start and join waits.
    EXPECT_FALSE(enabled(u"callVoiceButton"_s));
    // The last case left a call connecting for room 8, so the voice button shows but is disabled.
    // Clicking it must leave no entry in the log, which is checked as empty below.
    click(u"callVoiceButton"_s);
    auto connectingWithLive = withLive(live(9, 3, MirtCallKind::video, MirtCallStatus::active));
    connectingWithLive.connState = MirtCallConnState::connecting;
    publish(connectingWithLive);
    EXPECT_EQ(tooltipOf(u"callJoinButton"_s), u"加入通話（3 人）"_s);
    EXPECT_FALSE(enabled(u"callJoinButton"_s));
    EXPECT_EQ(fake->log, QStringList{});

    // The log was empty until here, so comparing it whole checks the order and that each click
    // made one request. The idle state in between is needed because the start buttons are hidden
    // while the room has a live call to join.
    publish(withLive(live(9, 3, MirtCallKind::video, MirtCallStatus::active)));
    click(u"callJoinButton"_s);
    publish(MirtCallState{});
    click(u"callVideoButton"_s);
    publish(mine);
    click(u"callReturnButton"_s);
    drainEvents();
    EXPECT_EQ(fake->log, (QStringList{u"join 9"_s, u"start 3 video"_s, u"expand"_s}));

    // The override reads this flag when the provider is evaluated, so changing the field has no
    // effect until the provider is invalidated.
    callsEnabled = false;
    container->invalidate(mirtCallEnabledProvider);
    publish(MirtCallState{});
    EXPECT_EQ(shownOf(buttonKeys), QStringList{}) << "calls off";
}

TEST_F(CallEntryPointsTest, BannerTextsRefreshAndOneJoinForTwoTaps) {
    auto* banner = add(new MirtActiveCallBanner(*container, 3));
    drainEvents();
    EXPECT_EQ(fake->count(u"refreshActive 3"_s), 1) << "asked once, after it was built";
    EXPECT_FALSE(banner->isVisible());

    // A ringing call is described by who started it, with 有人 standing in for an empty name; once
    // active, the text gives the number of people instead.
    publish(withLive(live(9, 3, MirtCallKind::video, MirtCallStatus::ringing, QString())));
    ASSERT_TRUE(shown(u"activeCallBanner"_s));
    EXPECT_EQ(tooltipOf(u"activeCallText"_s), u"有人 發起了視訊通話"_s);
    publish(withLive(live(9, 3, MirtCallKind::video, MirtCallStatus::ringing, u"Ben"_s)));
    EXPECT_EQ(tooltipOf(u"activeCallText"_s), mirtSafeDisplayText(u"Ben"_s) + u" 發起了視訊通話"_s);
    publish(withLive(live(9, 3, MirtCallKind::video, MirtCallStatus::active)));
    EXPECT_EQ(tooltipOf(u"activeCallText"_s), u"進行中的視訊通話（3 人）"_s);

    // The hold keeps the first join pending until `held` completes, so the second click lands
    // while it is in flight and must not send another request.
    Completer<void> held;
    fake->holds.emplace(u"join"_s, held);
    click(u"activeCallJoin"_s);
    click(u"activeCallJoin"_s);
    drainEvents();
    EXPECT_EQ(fake->count(u"join 9"_s), 1);
    EXPECT_TRUE(banner->joining());
    EXPECT_FALSE(enabled(u"activeCallJoin"_s));
    held.complete();
    drainEvents();
    EXPECT_FALSE(banner->joining());
    EXPECT_TRUE(enabled(u"activeCallJoin"_s));

    banner->setRoomId(4);
    drainEvents();
    EXPECT_EQ(fake->count(u"refreshActive 4"_s), 1) << "asked again for the new room";
    EXPECT_FALSE(banner->isVisible());
}

TEST_F(CallEntryPointsTest, AJoinFailingAfterTheBannerClosedShowsNothing) {
    add(new MirtActiveCallBanner(*container, 3));
    publish(withLive(live(9, 3, MirtCallKind::voice, MirtCallStatus::active)));
    fake->failures[u"join"_s] = std::make_exception_ptr(MirtError(u"x"_s));
    click(u"activeCallJoin"_s);
    drainEvents();
    EXPECT_EQ(snack(), u"加入通話失敗：請稍後再試"_s) << "shown while the banner is";

    // Clearing the first message lets the empty snack at the end mean that the second failure
    // added none. The banner has to close before `held` completes, or this would repeat the
    // visible case above.
    MirtSnackBarHost::of(&page)->hideCurrent();
    Completer<void> held;
    fake->holds.emplace(u"join"_s, held);
    click(u"activeCallJoin"_s);
    drainEvents();
    publish(MirtCallState{});  // the call ended meanwhile: the banner closes
    ASSERT_FALSE(shown(u"activeCallBanner"_s));
    held.complete();
    drainEvents();
    EXPECT_EQ(fake->count(u"join 9"_s), 2);
    EXPECT_EQ(snack(), QString());
}

// A call that was not answered puts its outcome in the title and its kind in the subtitle, and
// alerts. An ended one puts kind and duration in the title, so 75 seconds reads 1:15 and the
// subtitle keeps just the time.
TEST_F(CallEntryPointsTest, RecordCardsReadAndColourByHowTheCallEnded) {
    struct Case {
        MirtCallStatus status;
        MirtCallKind kind;
        QString title;
        QString subtitle;
        bool alert;
        QString tooltip;
    };
    const std::vector<Case> cases = {
        {MirtCallStatus::missed, MirtCallKind::voice, u"未接來電"_s, u"語音通話・10:30"_s, true, u"回撥"_s},
        {MirtCallStatus::declined, MirtCallKind::video, u"已拒接"_s, u"視訊通話・10:30"_s, true, u"視訊回撥"_s},
        {MirtCallStatus::ended, MirtCallKind::video, u"視訊通話 1:15"_s, u"10:30"_s, false, u"視訊回撥"_s},
    };
    for (const auto& c : cases) {
        auto* record = card(c.status, c.kind, false);
        EXPECT_EQ(record->objectName(), u"callRecord_41"_s);
        EXPECT_EQ(record->title(), c.title);
        EXPECT_EQ(record->subtitle(), c.subtitle);
        EXPECT_EQ(record->alert(), c.alert);
        EXPECT_EQ(tooltipOf(u"callRecordCallBack"_s), c.tooltip);
        delete record;
    }
}

TEST_F(CallEntryPointsTest, GroupCallBackAsksFirstAndDirectStartsAtOnce) {
    auto* group = card(MirtCallStatus::missed, MirtCallKind::video, true);
    click(u"callRecordCallBack"_s);
    // Opening and closing are waited for, so the empty log is checked after the dialog has gone
    // and not while the cancel is still under way.
    ASSERT_TRUE(waitUntil([] { return bool(mirtFindKey(u"callRecordConfirm"_s)); }));
    EXPECT_TRUE(mirtFindKey(u"callRecordConfirmOk"_s));
    auto hit = mirtFindKey(u"callRecordConfirmCancel"_s);
    ASSERT_TRUE(hit);
    QTest::mouseClick(hit.widget, Qt::LeftButton, {}, hit.center());
    ASSERT_TRUE(waitUntil([] { return !mirtFindKey(u"callRecordConfirm"_s); }));
    drainEvents();
    EXPECT_EQ(fake->log, QStringList{}) << "取消 starts nothing";

    click(u"callRecordCallBack"_s);
    ASSERT_TRUE(waitUntil([] { return bool(mirtFindKey(u"callRecordConfirmOk"_s)); }));
    hit = mirtFindKey(u"callRecordConfirmOk"_s);
    QTest::mouseClick(hit.widget, Qt::LeftButton, {}, hit.center());
    ASSERT_TRUE(waitUntil([&] { return fake->count(u"start 3 video"_s) == 1; }));
    // The next card has the same key, so this one has to go first for the click on callRecord_41
    // to reach the direct card.
    delete group;

    card(MirtCallStatus::ended, MirtCallKind::voice, false);
    fake->failures[u"start"_s] = std::make_exception_ptr(MirtError(u"x"_s));
    click(u"callRecord_41"_s);  // the whole card
    drainEvents();
    EXPECT_FALSE(mirtFindKey(u"callRecordConfirm"_s));
    EXPECT_EQ(fake->count(u"start 3 voice"_s), 1);
    EXPECT_EQ(snack(), u"撥打通話失敗：請稍後再試"_s);
}

TEST_F(CallEntryPointsTest, WithTheCurrentCallInTheRoomOnlyReturnShows) {
    add(new MirtCallButtons(*container, 3, false));
    add(new MirtActiveCallBanner(*container, 3));
    auto* record = card(MirtCallStatus::ended, MirtCallKind::voice, false);
    EXPECT_TRUE(record->callBackOffered());

    // The same call 5 is both the room's live call and the current one. The header and banner must
    // recognise it as this user's own and not offer to join it.
    MirtCallState mine = withLive(live(5, 3, MirtCallKind::voice, MirtCallStatus::active));
    mine.current = mine.calls.value(3);
    mine.connState = MirtCallConnState::connected;
    publish(mine);
    EXPECT_EQ(shownOf(buttonKeys), QStringList{u"callReturnButton"_s});
    EXPECT_FALSE(shown(u"activeCallBanner"_s));
    EXPECT_FALSE(shown(u"callRecordCallBack"_s));
    EXPECT_FALSE(record->callBackOffered());

    // Someone else's live call in the room, or any call connecting, holds the call-back back too.
    publish(withLive(live(6, 3, MirtCallKind::voice, MirtCallStatus::active)));
    EXPECT_FALSE(record->callBackOffered());
    MirtCallState connecting;
    connecting.connState = MirtCallConnState::connecting;
    publish(connecting);
    EXPECT_FALSE(record->callBackOffered());
    publish(MirtCallState{});
    EXPECT_TRUE(record->callBackOffered());
    EXPECT_TRUE(shown(u"callRecordCallBack"_s));
    // A room where calls are not allowed never offers it.
    EXPECT_FALSE(card(MirtCallStatus::ended, MirtCallKind::voice, false, false)->callBackOffered());
}

TEST_F(CallEntryPointsTest, AStartFailingAfterItsViewWentShowsNothing) {
    auto* buttons = add(new MirtCallButtons(*container, 3, false));
    Completer<void> held;
    fake->holds.emplace(u"start"_s, held);
    fake->failures[u"start"_s] = std::make_exception_ptr(MirtError(u"x"_s));
    click(u"callVoiceButton"_s);
    drainEvents();
    // The order is the point: the start is pending when its buttons are deleted, and it finishes
    // afterwards, so its outcome arrives with no view left to show it.
    delete buttons;
    held.complete();
    drainEvents();
    EXPECT_EQ(fake->count(u"start 3 voice"_s), 1);
    EXPECT_EQ(snack(), QString());
}

}  // namespace call_entry_points_test
