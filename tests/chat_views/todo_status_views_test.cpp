#include "core/widgets/key_finder.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/cards/mirt_bug_status_badge.h"
#include "features/chat/views/cards/mirt_todo_views.h"
#include "features/chat/views/conn_status_bar.h"
#include "features/chat/views/message/mirt_upload_progress_bar.h"
#include "foundation/state/provider_container.h"
#include "foundation/stream/stream.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/printers.h"

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct Assignee {
    qint64 id;
    QString name;
    bool done;
};

// A ticked assignee gets a completion time and an unticked one nullopt; that time is the only
// trace of the tick in the message.
MirtMessageView todoMessage(MirtTodoDoneMode mode, const QList<Assignee>& assignees) {
    MirtMessageView m;
    m.id = u"m1"_s;
    MirtTodoView todo;
    todo.setAt = u"2026-01-01T00:00:00Z"_s;
    todo.doneMode = mode;
    for (const auto& a : assignees) {
        todo.assignees.append({a.id, a.name, a.done ? std::optional<QString>(u"2026-01-02T00:00:00Z"_s) : std::nullopt});
    }
    m.todo = todo;
    return m;
}

// Ids 1 and 3 have ticked, which gives the 2/5 below, and both are among the three names that get
// shown.
const QList<Assignee> kFive = {{1, u"王小明"_s, true}, {2, u"陳美玲"_s, false}, {3, u"林志豪"_s, true},
                               {4, u"張雅婷"_s, false}, {5, u"李大華"_s, false}};

TEST(TodoAssigneeLine, NamesTicksAndProgressFollowTheDoneMode) {
    struct Case {
        const char* name;
        MirtTodoDoneMode mode;
        QList<Assignee> assignees;
        QString names;
        QString spoken;  // empty: the drawn text
        QString progress;
    };
    // At most three names are written out, followed by the total. Ticks and progress appear only
    // where each person must finish; if anyone may finish, the same five people show neither. The
    // spoken form replaces the ✓ sign with words and stays empty when there is no tick to explain.
    const Case cases[] = {
        {"each must finish, two of five ticked", MirtTodoDoneMode::all, kFive,
         u"・負責：✓王小明、陳美玲、✓林志豪 等 5 人"_s,
         u"・負責：王小明（已勾選）、陳美玲、林志豪（已勾選） 等 5 人"_s, u"（2/5 人完成）"_s},
        {"anyone may finish", MirtTodoDoneMode::any, kFive, u"・負責：王小明、陳美玲、林志豪 等 5 人"_s, {}, {}},
        {"two, nobody ticked", MirtTodoDoneMode::all, {{1, u"王小明"_s, false}, {2, u"陳美玲"_s, false}},
         u"・負責：王小明、陳美玲"_s, {}, u"（0/2 人完成）"_s},
        {"no assignees", MirtTodoDoneMode::all, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created without a parent. The last check finds it below the line, which therefore
        // deletes it along with itself.
        auto* lead = new QLabel(u"待辦"_s);
        lead->setObjectName(u"todoStateLabel"_s);
        MirtTodoAssigneeLine line({todoMessage(c.mode, c.assignees), QFont(), Qt::black, u"・負責："_s, lead, 1});
        EXPECT_EQ(line.namesText(), c.names);
        EXPECT_EQ(line.namesAccessibleName(), c.spoken);
        EXPECT_EQ(line.progressText(), c.progress);
        EXPECT_EQ(line.findChild<QLabel*>(u"todoStateLabel"_s), lead);
    }
}

TEST(TodoAssigneeLine, ProgressWrapsBelowAndLongNamesEndInOneLine) {
    QList<Assignee> longNames = kFive;
    longNames[0].name = u"一位名字非常非常非常非常非常非常長的負責人"_s;
    // The final argument limits the lines the names may take: 1 here, and no limit for the second
    // line further down.
    MirtTodoAssigneeLine line({todoMessage(MirtTodoDoneMode::all, longNames), QFont(), Qt::black, u"・負責："_s,
                               nullptr, 1});
    line.resize(2000, line.heightForWidth(2000));
    line.show();
    const int oneLine = line.heightForWidth(2000);
    // Narrow, the names stay on one line (cut with "…") and the progress moves below them.
    const int narrow = line.heightForWidth(160);
    EXPECT_GT(narrow, oneLine);
    // Two rows are expected, names and progress; three or more would mean that the names had
    // wrapped as well.
    EXPECT_LT(narrow, oneLine * 3);
    // Without a limit the names themselves wrap.
    MirtTodoAssigneeLine open({todoMessage(MirtTodoDoneMode::all, longNames), QFont(), Qt::black, u"・負責："_s,
                               nullptr, std::nullopt});
    EXPECT_GT(open.heightForWidth(160), narrow);
}

// The tooltip is shared by the whole application, so it is hidden after each test to keep it out
// of the next one.
class TodoToggleHintTest : public ::testing::Test {
protected:
    ~TodoToggleHintTest() override {
        QToolTip::hideText();
        drainEvents();
    }
};

TEST_F(TodoToggleHintTest, AClickOnABoxTheUserMayNotTickExplainsWhy) {
    struct Case {
        const char* name;
        MirtTodoDoneMode mode;
        std::optional<qint64> me;
        std::optional<QString> hint;
    };
    // User 2 is one of the five assignees and user 9 is not. For an outsider the wording depends
    // on the done mode.
    const Case cases[] = {
        {"an assignee may tick", MirtTodoDoneMode::all, 2, std::nullopt},
        {"not assigned, each must finish", MirtTodoDoneMode::all, 9, u"這則待辦需由每位負責人各自勾選完成"_s},
        {"not assigned, anyone", MirtTodoDoneMode::any, 9, u"只有負責人可以勾選完成"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* box = new QCheckBox;
        // The box is disabled exactly when a hint is expected. A disabled box ignores clicks, so
        // the widget around it has to notice them.
        box->setEnabled(!c.hint);
        auto* hint = new MirtTodoToggleHint(todoMessage(c.mode, kFive), c.me, box);
        layout->addWidget(hint);
        window.show();
        EXPECT_EQ(hint->hint(), c.hint);
        // Removes the tooltip of the previous case, so a visible one can only come from the click
        // below.
        QToolTip::hideText();
        drainEvents();
        QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_EQ(QToolTip::isVisible(), c.hint.has_value());
        if (c.hint) {
            EXPECT_EQ(QToolTip::text(), *c.hint);
            EXPECT_FALSE(box->isChecked());
        }
    }
}

// A container whose connection state the test sends.
class ConnStatusBarTest : public ::testing::Test {
protected:
    // The provider's stream is replaced by the one in states, so the bar sees only what send()
    // pushes. Zero margins let the bar span the full window width, which a test compares.
    ConnStatusBarTest()
        : container({mirtConnStateProvider.overrideWith([this](Ref) { return states.stream(); })}) {
        window.resize(400, 200);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        bar = new ConnStatusBar(container, clock, &window);
        layout->addWidget(bar);
        layout->addStretch();
        window.show();
    }
    // The bar was built on the container, so it goes before the container is disposed. Left to the
    // window, it would be deleted only after this body.
    ~ConnStatusBarTest() override {
        delete bar;
        container.dispose();
    }
    // Events are drained so that the state has reached the bar before the caller looks at it.
    void send(MirtConnState state) {
        states.add(state);
        drainEvents();
    }
    // Moves the clock by the full length of the size change, so the bar stands at its final
    // height.
    void settle() {
        clock.advance(ConnStatusBar::kResizeMs);
        drainEvents();
    }

    // Members are destroyed in reverse order, so the window goes before the container, and the
    // container before the stream and the clock.
    FakeClock clock;
    StreamController<MirtConnState> states;
    ProviderContainer container;
    QWidget window;
    ConnStatusBar* bar = nullptr;
};

TEST_F(ConnStatusBarTest, EachStateHasItsTextColoursAndMark) {
    EXPECT_EQ(bar->height(), 0) << "before the first state";
    const auto& c = AppTheme::of(bar).colors;
    struct Case {
        MirtConnState state;
        QString text;
        QColor background;
        QColor foreground;
        bool cloudOff;
    };
    // Connected comes last on purpose: the bar then has to close from the fully open offline
    // strip.
    const Case cases[] = {
        {MirtConnState::connecting, u"連線中…"_s, c.secondaryContainer, c.onSecondaryContainer, false},
        {MirtConnState::reconnecting, u"連線中斷，重新連線中…"_s, c.tertiaryContainer, c.onTertiaryContainer, false},
        {MirtConnState::offline, u"目前離線，訊息會在連線後送出"_s, c.errorContainer, c.onErrorContainer, true},
        {MirtConnState::connected, {}, {}, {}, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text.toStdString());
        send(k.state);
        settle();
        EXPECT_EQ(bar->text(), k.text);
        EXPECT_EQ(bar->accessibleName(), k.text);
        const auto strip = mirtConnStrip(k.state, c);
        if (k.text.isEmpty()) {
            EXPECT_EQ(strip, std::nullopt);
            EXPECT_EQ(bar->height(), 0);
            // A closed bar has no strip, so there is nothing to sample or look up.
            continue;
        }
        ASSERT_TRUE(strip);
        EXPECT_EQ(*strip, (MirtConnStrip{k.text, k.background, k.foreground, k.cloudOff}));
        EXPECT_GT(bar->height(), 0);
        EXPECT_EQ(bar->width(), window.width());
        // Drawn in the state's colours, across the whole width.
        const QImage drawn = bar->grab().toImage();
        // Samples two pixels in from each edge at half height: x = 2 and x = 397 in the 400 px
        // window.
        EXPECT_EQ(drawn.pixelColor(2, bar->height() / 2), k.background);
        EXPECT_EQ(drawn.pixelColor(drawn.width() - 3, bar->height() / 2), k.background);
        auto* label = qobject_cast<QLabel*>(mirtFindKey(u"connStatusText"_s, bar).widget.data());
        ASSERT_TRUE(label);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), k.foreground);
    }
}

TEST_F(ConnStatusBarTest, SizeChangesTakeTwoHundredMillisecondsAtAnEvenPace) {
    send(MirtConnState::connected);
    EXPECT_EQ(bar->height(), 0);
    send(MirtConnState::offline);
    // The target is known as soon as the state arrives, while the height itself still stands at 0.
    const int full = bar->targetHeight();
    ASSERT_GT(full, 10);
    EXPECT_EQ(bar->height(), 0);
    clock.advance(96);
    drainEvents();
    // An even pace means 96 of 200 ms gives 48 % of the height: with a target of 30 px that is 14,
    // within 2 px. A pace that eases in or out would miss one of the checkpoints.
    EXPECT_NEAR(bar->height(), full * 96 / 200, 2);
    // Centred: the strip shows its middle while it opens.
    auto* strip = mirtFindKey(u"connStatusStrip"_s, bar).widget.data();
    ASSERT_TRUE(strip);
    // The strip's centre stays on the centre of the opening, so equal parts are cut off above and
    // below.
    EXPECT_NEAR(strip->geometry().center().y(), bar->height() / 2, 1);
    clock.advance(104);
    drainEvents();
    EXPECT_EQ(bar->height(), full);
    EXPECT_EQ(clock.pendingTimers(), 0) << "nothing runs once the offline strip has opened";

    // Connected again: the text goes at once and the strip closes over the same time.
    send(MirtConnState::connected);
    // Checked before the clock moves, so the text must vanish while the strip still has its
    // height.
    EXPECT_EQ(bar->text(), QString());
    clock.advance(100);
    drainEvents();
    EXPECT_NEAR(bar->height(), full / 2, 2);
    clock.advance(100);
    drainEvents();
    EXPECT_EQ(bar->height(), 0);
}

TEST_F(ConnStatusBarTest, TheMarkTurnsOnlyWhileOnScreen) {
    send(MirtConnState::reconnecting);
    // Ends the size change first, since its timer would otherwise be counted together with that of
    // the mark.
    settle();
    EXPECT_EQ(clock.pendingTimers(), 1) << "the turning mark";
    window.hide();
    drainEvents();
    EXPECT_EQ(clock.pendingTimers(), 0) << "a hidden bar keeps no frame timer";
    window.show();
    drainEvents();
    // Showing the window again must restart the mark without a new state arriving.
    EXPECT_EQ(clock.pendingTimers(), 1);
    send(MirtConnState::offline);
    settle();
    EXPECT_EQ(clock.pendingTimers(), 0) << "the offline mark stands still";
}

TEST(UploadProgressBarLife, GoingDuringTheHideDelayLeavesNoTimerOrListener) {
    FakeClock clock;
    MirtUploadProgressSource source{std::nullopt};
    auto* bar = new MirtUploadProgressBar(clock, 5, [] { return 1; });
    EXPECT_EQ(clock.pendingTimers(), 0) << "no hide timer before any upload";
    bar->attach(&source, nullptr);
    source.set(MirtUploadProgress{u"c1"_s, 5, 1, 1, 100});
    // Taking the progress away does not hide the bar at once but starts the hide delay, seen as
    // the one pending timer.
    source.set(std::nullopt);
    EXPECT_EQ(clock.pendingTimers(), 1);
    // Deleted in the middle of the delay, when the bar has both a timer on the clock and a
    // listener on the source to give back.
    delete bar;
    EXPECT_EQ(clock.pendingTimers(), 0);
    // A later upload reaches no listener of the gone bar.
    source.set(MirtUploadProgress{u"c2"_s, 5, 1, 1, 10});
    // Runs past the delay, so a timer left behind would fire here on the deleted bar.
    clock.advance(MirtUploadProgressBar::kHideDelayMs);
}

TEST(BugStatusBadge, ToneAndColoursFollowTheStatus) {
    struct Case {
        std::optional<qint64> statusId;
        bool withdrawn;
        MirtBugStatusTone tone;
        QString text;
    };
    // The label is the same in each row, so the tone can only follow the id. Unlisted and absent
    // ids are neutral. Withdrawn overrides both: id 3 would be success, yet the badge turns
    // neutral and shows its own text in place of the label.
    const Case cases[] = {
        {3, false, MirtBugStatusTone::success, u"已解決"_s},
        {7, false, MirtBugStatusTone::error, u"已解決"_s},
        {2, false, MirtBugStatusTone::warning, u"已解決"_s},
        {9, false, MirtBugStatusTone::warning, u"已解決"_s},
        {6, false, MirtBugStatusTone::info, u"已解決"_s},
        {10, false, MirtBugStatusTone::info, u"已解決"_s},
        {4, false, MirtBugStatusTone::neutral, u"已解決"_s},
        {std::nullopt, false, MirtBugStatusTone::neutral, u"已解決"_s},
        {3, true, MirtBugStatusTone::neutral, u"已撤回"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statusId ? *c.statusId : -1);
        MirtBugReportCard card;
        card.statusId = c.statusId;
        card.statusLabel = u"已解決"_s;
        card.withdrawn = c.withdrawn;
        const MirtBugStatusBadge badge(card, AppTheme::light());
        EXPECT_EQ(badge.objectName(), u"bugReportStatus"_s);
        EXPECT_EQ(badge.tone(), c.tone);
        EXPECT_EQ(badge.text(), c.text);
    }

    const auto light = AppTheme::light();
    const auto dark = AppTheme::dark();
    struct Colours {
        MirtBugStatusTone tone;
        QColor base;
    };
    const Colours bases[] = {
        {MirtBugStatusTone::success, QColor(0x4CAF50)}, {MirtBugStatusTone::warning, QColor(0xFF9800)},
        {MirtBugStatusTone::info, QColor(0x2196F3)},    {MirtBugStatusTone::error, light.colors.error},
        {MirtBugStatusTone::neutral, light.colors.outline},
    };
    // Three base colours are fixed, while error and neutral are taken from the theme passed in.
    for (const auto& b : bases) EXPECT_EQ(mirtBugStatusBadgeColors(b.tone, light).base, b.base);
    // Orange: 15 % fill in light, 25 % in dark, the border at half; text darkened 30 % in light,
    // half-way to white in dark.
    const auto onLight = mirtBugStatusBadgeColors(MirtBugStatusTone::warning, light);
    const auto onDark = mirtBugStatusBadgeColors(MirtBugStatusTone::warning, dark);
    // Stored alpha is rounded, so the shares are compared with a small tolerance instead of
    // exactly.
    EXPECT_NEAR(onLight.background.alphaF(), 0.15, 0.01);
    EXPECT_NEAR(onDark.background.alphaF(), 0.25, 0.01);
    EXPECT_NEAR(onLight.border.alphaF(), 0.5, 0.01);
    // Each channel of FF 98 00 times 0.7: 255 gives 179 (B3), 152 gives 106 (6A), and 0 stays 0.
    EXPECT_EQ(onLight.text, QColor(0xB3, 0x6A, 0x00));
    // Each channel goes half the way to 255: 152 becomes 204 (CC) and 0 becomes 128 (80), both
    // rounded up, while FF is there already.
    EXPECT_EQ(onDark.text, QColor(0xFF, 0xCC, 0x80));
}

}  // namespace
