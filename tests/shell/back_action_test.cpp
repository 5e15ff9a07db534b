// The window's back action over the routed pages, and the pages' visibility, offscreen.
#include "core/providers/mirt_back_button.h"
#include "core/storage/secure_token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "core/widgets/overlays/mirt_window_back.h"
#include "core/widgets/pages/mirt_back_guard.h"
#include "core/widgets/pages/mirt_full_page.h"
#include "core/widgets/pages/mirt_route_visibility.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/shell/main_shell.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/provider_container.h"
#include "platform/secure_storage/secure_store.h"
#include "routing/router_view.h"
#include "routing/viewer_route.h"
#include "shell_test_support.h"
#include "support/await.h"

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

namespace {

// The root view's arrangement without its other layers: the router view in a window, the
// back action installed as start-up installs it (the router's pop as the fallback).
struct BackActionFixture {
    std::unique_ptr<ProviderContainer> container;
    QWidget window;
    RouterView* view = nullptr;

    // The order matters: the overrides go into the container, the view is built on that container,
    // and the back action is installed on the view before anything is shown. The test body then
    // starts with an active window and no queued events.
    BackActionFixture() {
        std::vector<ProviderOverride> overrides;
        overrides.push_back(preferencesStoreProvider.overrideWithValue(std::make_shared<InMemoryPreferencesStore>()));
        overrides.push_back(mirtCallEnabledProvider.overrideWith([](Ref) { return true; }));
        // The chat repository is a plain null here, so the pages these tests open run without one.
        overrides.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        overrides.push_back(tokenStorageProvider.overrideWithValue(
            std::make_shared<SecureTokenStorage>(std::make_shared<InMemorySecureStore>())));
        // The session is handed over as data, not as loading, so the router has a signed-in user
        // from its first read.
        overrides.push_back(appRouterProvider.overrideWith(
            [](Ref ref) { return std::make_shared<AppRouter>(ref, AsyncValue<AuthState>::data(signedIn())); }));
        overrides.push_back(mirtBackButtonRouteOverride());
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        view = new RouterView(*container, container->read(appRouterProvider), &MainShell::create, &window);
        MirtWindowBackAction::install(view, container->read(mirtRootBackButtonDispatcherProvider));
        window.resize(1000, 700);
        view->resize(window.size());
        window.show();
        window.activateWindow();
        // QApplication::focusWidget() and hasFocus() depend on an active window. An ASSERT cannot
        // be used in a constructor, so a failure here is recorded and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        drainEvents();
    }
    // The view is deleted by hand although the window is its parent, so it goes while the
    // container it was built on still exists. Deleting a child also takes it off its parent, so
    // the window does not delete it again. Objects that were waiting in deleteLater() are then
    // flushed before the members are destroyed.
    ~BackActionFixture() {
        delete view;
        drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    Router& router() { return container->read(appRouterProvider)->router(); }
    QString location() { return router().current().fullLocation; }
    // Sends deferred deletions explicitly after the other events, because an object passed to
    // deleteLater() can otherwise wait until control returns to the event loop. Tests call this
    // between a navigation and a check that depends on old pages being gone or on back takers
    // having joined.
    void settle() {
        drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// One way to ask for back: the name goes into the failure trace, and send delivers the input to a
// given widget.
struct BackInput {
    const char* name;
    std::function<void(QWidget*)> send;
};

// The list is built once and shared, so each test that loops over it covers the same three inputs:
// two key clicks and one click of the mouse's back button.
const std::vector<BackInput>& backInputs() {
    static const std::vector<BackInput> inputs = {
        {"escape", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"alt+left", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Left, Qt::AltModifier); }},
        {"mouse back", [](QWidget* w) { QTest::mouseClick(w, Qt::BackButton); }},
    };
    return inputs;
}

// Picks the widget that would get a real key press. The focus widget is application-wide and may
// be null or belong to another window, and in both cases the fallback is used.
QWidget* backTarget(QWidget* fallback) {
    QWidget* focus = QApplication::focusWidget();
    return focus && focus->window() == fallback->window() ? focus : fallback;
}

TEST(BackAction, PlainPagePopsAndNothingHappensWithNothingToPop) {
    for (const auto& input : backInputs()) {
        SCOPED_TRACE(input.name);
        // A fresh fixture for each input, so the stack left by one cannot help the next.
        BackActionFixture f;
        f.router().push(u"/chats/5"_s);
        f.router().push(u"/search"_s);
        f.settle();
        // The location is read without settling, so the pop must be complete when the input call
        // returns. The stack runs /chats, /chats/5, /search: the first back gives /chats/5, the
        // second /chats, and the third finds nothing to pop.
        input.send(backTarget(f.view));
        EXPECT_EQ(f.location(), u"/chats/5"_s);
        input.send(backTarget(f.view));
        EXPECT_EQ(f.location(), u"/chats"_s);
        // A QPointer turns null when its page is destroyed. A raw pointer could still compare
        // equal if a rebuilt page were allocated at the same address.
        QPointer<QWidget> home = f.view->visiblePage();
        input.send(backTarget(f.view));
        f.settle();
        EXPECT_EQ(f.location(), u"/chats"_s);
        EXPECT_EQ(f.view->visiblePage(), home.data()) << "nothing rebuilt";
    }
}

TEST(BackAction, AltLeftOnAFocusedButtonGoesBackWherePlainLeftOnlyMovesFocus) {
    BackActionFixture f;
    f.router().push(u"/chats/5"_s);
    f.router().push(u"/friends/code"_s);
    f.settle();
    auto* button = f.view->visiblePage()->findChild<QAbstractButton*>(u"pageBackButton"_s);
    ASSERT_NE(button, nullptr);
    // hasFocus() is true only in the active window, so activation is ensured again after the
    // navigation.
    f.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window));
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());
    // QAbstractButton itself uses the arrow keys to move focus, so plain Left must leave the
    // location alone.
    QTest::keyClick(button, Qt::Key_Left);
    EXPECT_EQ(f.location(), u"/friends/code"_s);
    // The plain Left may have moved the focus away, so it is put back before the same key is sent
    // with Alt.
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(f.location(), u"/chats/5"_s);
}

TEST(BackAction, ARefusingPageRunsItsFlowAndStays) {
    for (const auto& input : backInputs()) {
        SCOPED_TRACE(input.name);
        BackActionFixture f;
        f.router().push(u"/search"_s);
        f.settle();
        QWidget* guarded = f.view->visiblePage();
        int asked = 0;
        // The callback's answer decides: true means the page kept the back action for itself,
        // false lets the router pop. Both variables are captured by reference, so the test can
        // change the answer while the taker lives.
        bool refuse = true;
        // As the meeting page does while a meeting runs: ask first ("離開會議？").
        auto* taker = new MirtRoutePageBackTaker(guarded, [&] {
            ++asked;
            return refuse;
        });
        f.router().push(u"/friends/code"_s);  // not seen: not asked
        f.settle();
        // The guarded page is covered by /friends/code, so this back pops the upper page and the
        // count stays 0.
        input.send(backTarget(f.view));
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(f.location(), u"/search"_s);
        // The page has only just become visible again, and its taker holds the back action only
        // after the events have been processed. Without settling, the isHeld() check could come
        // too early.
        f.settle();
        ASSERT_TRUE(taker->isHeld());

        input.send(backTarget(f.view));
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(f.location(), u"/search"_s);
        refuse = false;  // the flow said leave
        // The taker is asked again, not remembered as refusing: the count goes from 1 to 2, and
        // the false answer lets the router pop /search.
        input.send(backTarget(f.view));
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(f.location(), u"/chats"_s);
    }
}

TEST(BackAction, ASheetOrAFullWindowPageAboveTakesItFirst) {
    for (const auto& input : backInputs()) {
        // Three inputs times two kinds of layer make six runs, each with its own fixture.
        for (bool fullPage : {false, true}) {
            SCOPED_TRACE(std::string(input.name) + (fullPage ? " page" : " sheet"));
            BackActionFixture f;
            f.router().push(u"/search"_s);
            f.settle();
            QWidget* routed = f.view->visiblePage();
            // Despite its name this counts how often the page is asked. The comma expression adds
            // one and then returns false, so the page never holds back up.
            int refusals = 0;
            // Made while its page is already the visible one.
            new MirtRoutePageBackTaker(routed, [&] { return ++refusals, false; });
            f.settle();
            auto* content = new QLabel(u"內容"_s);
            // Both calls return a task that ends when the layer closes, so the test can send input
            // first and await the result afterwards.
            auto task = fullPage ? MirtFullPage::show(routed, content) : MirtBottomSheet::show(routed, content);
            f.settle();  // takers join after the frame
            input.send(backTarget(f.view));
            // Closing by back yields an empty result, and the routed page below stays where it
            // was.
            EXPECT_EQ(await(std::move(task)), std::nullopt);
            EXPECT_EQ(f.location(), u"/search"_s);
            EXPECT_EQ(refusals, 0) << "the layer above was asked alone";
            f.settle();
            // With the layer gone the routed page is next in line: it is asked once, answers
            // false, and the router pops to /chats.
            input.send(backTarget(f.view));
            EXPECT_EQ(refusals, 1);
            EXPECT_EQ(f.location(), u"/chats"_s);
        }
    }
}

TEST(BackAction, AnOpenDialogKeepsEscape) {
    BackActionFixture f;
    f.router().push(u"/search"_s);
    f.settle();
    // The dialog is already open when this returns; only its answer is awaited, at the end of the
    // test.
    auto answer = MirtConfirmDialog::confirm(f.view->visiblePage(),
                                             {u"刪除"_s, {}, u"刪除"_s, true, u"deleteConfirm"_s, {}, {}});
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(dialog);
    // QApplication::focusWidget() belongs to the active window, so the Escape below reaches the
    // dialog only once the dialog is active.
    ASSERT_TRUE(waitUntil([&] { return dialog->isActiveWindow(); }));
    QTest::mouseClick(dialog, Qt::BackButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Escape ends the dialog as dismissed, and the unchanged location shows that neither input
    // popped the page behind it.
    EXPECT_EQ(await(std::move(answer)), MirtDialogResult::dismissed);
    EXPECT_EQ(f.location(), u"/search"_s);
}

// Which pages were told what, in order.
class VisibilityLog : public QObject {
public:
    // A filter on the application object sees an event before its receiver does, so one log covers
    // pages that do not exist yet. Qt drops the filter when this object is destroyed.
    VisibilityLog() { qApp->installEventFilter(this); }
    std::vector<std::pair<QObject*, bool>> events;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The type check has to come before the cast, since every event of the application's main
        // thread passes through here.
        if (event->type() == MirtRouteVisibilityEvent::eventType()) {
            events.emplace_back(watched, static_cast<MirtRouteVisibilityEvent*>(event)->visible());
        }
        // False lets the event go on to its page; the log only watches.
        return false;
    }
};

TEST(RouteVisibility, FollowsPushesPopsBranchSwitchesAndSurvivesARemovalBelow) {
    BackActionFixture f;
    VisibilityLog log;
    QWidget* home = f.view->visiblePage();
    ASSERT_TRUE(home);
    // Clears the log, navigates and returns a copy of what was told. No events are processed in
    // between, so the pages must be told during the navigation call itself.
    const auto step = [&](const std::function<void()>& navigate) {
        log.events.clear();
        navigate();
        return log.events;
    };
    using Told = std::vector<std::pair<QObject*, bool>>;

    auto told = step([&] { f.router().push(u"/chats/5"_s); });
    QWidget* room = f.view->visiblePage();
    // The order counts as well as the content: the page that goes is told first, then the one that
    // comes.
    EXPECT_EQ(told, (Told{{home, false}, {room, true}}));

    told = step([&] { f.router().goBranch(1); });
    QWidget* todos = f.view->visiblePage();
    EXPECT_EQ(told, (Told{{room, false}, {todos, true}}));
    // Coming back to branch 0 tells the same room widget as before, so a branch's page must be
    // kept while another branch is shown.
    told = step([&] { f.router().goBranch(0); });
    EXPECT_EQ(told, (Told{{todos, false}, {room, true}}));

    told = step([&] { f.router().push(u"/search"_s); });
    QWidget* search = f.view->visiblePage();
    EXPECT_EQ(told, (Told{{room, false}, {search, true}}));
    told = step([&] { f.router().push(u"/friends/code"_s); });
    QWidget* code = f.view->visiblePage();
    EXPECT_EQ(told, (Told{{search, false}, {code, true}}));

    // The search page goes from below: the top page stays, built once and told nothing.
    QPointer<QWidget> searchGone = search;
    // The root stack holds /search and then /friends/code in push order, so front() is the covered
    // search page.
    told = step([&] { EXPECT_TRUE(f.router().remove(f.router().rootStack().front().entryId)); });
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(f.view->visiblePage(), code);
    // The removed page's widget may go through deleteLater(), so the null check needs the deferred
    // deletions to have run.
    f.settle();
    EXPECT_FALSE(searchGone);

    // With /search removed, one pop leads from the code page straight to the room.
    told = step([&] { f.router().pop(); });
    EXPECT_EQ(told, (Told{{code, false}, {room, true}}));
}

// The hold the full-window overlays keep: above what came before while held, gone on release
// and with the hold, and nothing held where the root cannot be read.
TEST(BackChildHold, TakesPriorityWhileHeldAndLeavesOnReleaseOrWithTheHold) {
    QStringList asked;
    // Each callback appends its name and then returns its answer, so the list shows who was asked
    // and in what order.
    auto root = std::make_shared<MirtRootBackButtonDispatcher>([&] { return asked.append(u"router"_s), true; });
    ProviderContainer container({mirtRootBackButtonDispatcherProvider.overrideWithValue(root)});
    auto earlier = root->createChild([&] { return asked.append(u"earlier"_s), false; });

    MirtBackChildHold hold;
    hold.hold(container, [&] { return asked.append(u"overlay"_s), true; });
    EXPECT_TRUE(hold.held());
    // A hold that is already held ignores this call: the dispatch below logs "overlay" and not
    // "second".
    hold.hold(container, [&] { return asked.append(u"second"_s), true; });  // one child only
    EXPECT_TRUE(root->dispatch());
    EXPECT_EQ(asked, QStringList{u"overlay"_s});

    hold.release();
    EXPECT_FALSE(hold.held());
    asked.clear();
    // After the release, "earlier" is asked first and answers false, so the dispatch goes on to
    // the router's fallback.
    root->dispatch();
    EXPECT_EQ(asked, (QStringList{u"earlier"_s, u"router"_s}));

    {
        MirtBackChildHold scoped;
        scoped.hold(container, [&] { return asked.append(u"scoped"_s), true; });
    }
    asked.clear();
    root->dispatch();
    EXPECT_EQ(asked, (QStringList{u"earlier"_s, u"router"_s}));

    // Reading this provider throws. The hold must absorb the error and stay unheld, so an overlay
    // can still open without a router.
    ProviderContainer failing({mirtRootBackButtonDispatcherProvider.overrideWith(
        [](Ref) -> std::shared_ptr<MirtRootBackButtonDispatcher> { throw MirtError(u"no router"_s); })});
    MirtBackChildHold none;
    none.hold(failing, [] { return true; });
    EXPECT_FALSE(none.held());
    container.dispose();
    failing.dispose();
}

}  // namespace

namespace {

// The friend pages wear the back guard: reached directly, back leads to the chat list; pushed
// over a page, back returns to it.
TEST(BackGuard, DirectPagesLeaveToChatsAndPushedOnesPop) {
    struct Case {
        const char* name;
        QStringList steps;  // "go:" or "push:" locations
        QString afterBack;
    };
    const Case cases[] = {
        {"requests reached directly", {u"go:/friends/requests"_s}, u"/chats"_s},
        {"add-friend link reached directly", {u"go:/friends/add?code=ABCD2345"_s}, u"/chats"_s},
        {"requests pushed over a room", {u"go:/chats/5"_s, u"push:/friends/requests"_s}, u"/chats/5"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackActionFixture f;
        QString target;
        for (const auto& step : c.steps) {
            // Takes everything after the first colon, so "push:/friends/requests" gives
            // "/friends/requests".
            target = step.section(u':', 1);
            if (step.startsWith(u"go:"_s)) f.router().go(target);
            else f.router().push(target);
        }
        f.settle();
        // Makes sure that no redirect changed the target, so the back below starts from the
        // intended page.
        ASSERT_EQ(f.location(), target);
        QTest::keyClick(backTarget(f.view), Qt::Key_Escape);
        f.settle();
        EXPECT_EQ(f.location(), c.afterBack);
    }
}

TEST(BackGuard, LeadingControlOnlyWhereNothingLiesBelow) {
    BackActionFixture f;
    f.router().go(u"/chats/5"_s);
    f.router().push(u"/friends/requests"_s);
    f.settle();
    // Something lies below the pushed page, so no control is made and the result is null.
    EXPECT_EQ(mirtBackLeading(*f.container, nullptr), nullptr);

    f.router().go(u"/friends/requests"_s);
    f.settle();
    // The control is made without a parent, so the test owns it and must delete it.
    std::unique_ptr<QAbstractButton> back(mirtBackLeading(*f.container, nullptr));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->objectName(), u"mirtBackLeading"_s);
    back->click();
    f.settle();
    EXPECT_EQ(f.location(), u"/chats"_s);
}

}  // namespace
