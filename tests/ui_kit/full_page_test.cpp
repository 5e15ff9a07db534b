// Full-window pages: results, stacking with sheets, the back action, removal from below and
// the "anything above" query.
#include "core/providers/mirt_back_button.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "core/widgets/overlays/mirt_window_back.h"
#include "core/widgets/pages/mirt_full_page.h"
#include "kit_test_support.h"

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A page's or a sheet's content: a field to hold focus and a button answering with value.
QWidget* fullPageContent(const QString& name, int value) {
    auto* w = new QWidget;
    w->setObjectName(name);
    auto* layout = new QVBoxLayout(w);
    auto* field = new QLineEdit;
    field->setObjectName(name + u"Field"_s);
    layout->addWidget(field);
    auto* done = new QPushButton(u"完成"_s);
    done->setObjectName(name + u"Done"_s);
    // The layer is looked up at the click, not bound here, so the same content works in a page and
    // in a sheet: of() gives null for the kind the button isn't in, and that branch is skipped.
    QObject::connect(done, &QPushButton::clicked, done, [done, value] {
        if (auto* page = MirtFullPage::of(done)) page->finish(value);
        if (auto* sheet = MirtBottomSheet::of(done)) sheet->finish(value);
    });
    layout->addWidget(done);
    return w;
}

// How an opened layer came back, and how often.
struct LayerOutcome {
    int completions = 0;
    // Empty both while the layer is open and after it closed without a result; completions tells
    // the two apart, so tests wait on the count before reading this.
    std::optional<QVariant> value;
};

// Both parameters are taken by value, so they live in the coroutine frame while it is suspended in
// co_await, long after record() has returned.
QCoro::Task<void> fullPageRecord(QCoro::Task<std::optional<QVariant>> task, std::shared_ptr<LayerOutcome> out) {
    out->value = co_await std::move(task);
    ++out->completions;
}

// QCoro starts the coroutine at the call and lets it run on after its returned task is dropped, so
// nothing awaits it here. The caller and the coroutine share the outcome, which stays valid
// whichever ends first.
std::shared_ptr<LayerOutcome> record(QCoro::Task<std::optional<QVariant>> task) {
    auto out = std::make_shared<LayerOutcome>();
    fullPageRecord(std::move(task), out);
    return out;
}

class FullPageTest : public KitWindowTest {
protected:
    // Focus checks need an active window, so the constructor waits for activation; inner fills the
    // window and serves as the ordinary content the layers open over.
    FullPageTest() {
        inner->setGeometry(window.rect());
        inner->show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // The window's back action as the root view installs it, with a fallback that counts pops.
    void installBackAction() {
        dispatcher = std::make_shared<MirtRootBackButtonDispatcher>([this] {
            // Returning true reports the back action as handled. A count still at 0 after a back
            // input means that the input did not get this far.
            ++pops;
            return true;
        });
        MirtWindowBackAction::install(inner, dispatcher);
    }
    // Looks through the window's whole object tree, so a closed page may still be found until its
    // deferred delete has run; null after that.
    MirtFullPage* page(const QString& key) const { return window.findChild<MirtFullPage*>(key); }

    QWidget* inner = new QWidget(&window);
    std::shared_ptr<MirtRootBackButtonDispatcher> dispatcher;
    int pops = 0;
};

TEST_F(FullPageTest, TheResultReachesTheOpenerAndThePageCoversTheWindowAboveASheet) {
    auto sheet = record(MirtBottomSheet::show(inner, fullPageContent(u"sheet"_s, 1)));
    // The opener is a button inside the sheet, so this also shows that a page opened from a layer
    // covers the full window rather than the sheet's area.
    auto viewer = record(MirtFullPage::show(window.findChild<QPushButton*>(u"sheetDone"_s),
                                            fullPageContent(u"viewer"_s, 5), {u"imageViewer"_s}));
    auto* shown = page(u"imageViewer"_s);
    ASSERT_TRUE(shown && shown->isVisible());
    EXPECT_EQ(shown->geometry(), window.rect());
    // Opened from the sheet, it lies above it.
    EXPECT_TRUE(shown->isAncestorOf(window.childAt(window.rect().center())));
    EXPECT_TRUE(shown->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == shown);

    QTest::mouseClick(window.findChild<QPushButton*>(u"viewerDone"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return viewer->completions == 1; }));
    EXPECT_EQ(viewer->value, std::optional<QVariant>(5));
    EXPECT_EQ(sheet->completions, 0);
    EXPECT_TRUE(MirtBottomSheet::of(window.findChild<QPushButton*>(u"sheetDone"_s))->isVisible());
    flushDeletes();
    EXPECT_EQ(page(u"imageViewer"_s), nullptr);
    MirtBottomSheet::of(window.findChild<QPushButton*>(u"sheetDone"_s))->finish(std::nullopt);
}

TEST_F(FullPageTest, TheBackActionClosesTheLayersTopFirstThenFallsThrough) {
    struct Input {
        const char* name;
        std::function<void(QWidget*)> send;
    };
    const std::vector<Input> inputs = {
        {"escape", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"alt+left", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Left, Qt::AltModifier); }},
        {"mouse back", [](QWidget* w) { QTest::mouseClick(w, Qt::BackButton); }},
    };
    installBackAction();
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        pops = 0;
        auto sheet = record(MirtBottomSheet::show(inner, fullPageContent(u"sheet"_s, 1)));
        auto lower = record(MirtFullPage::show(inner, fullPageContent(u"lower"_s, 2), {u"lowerPage"_s}));
        auto upper = record(MirtFullPage::show(inner, fullPageContent(u"upper"_s, 3), {u"upperPage"_s}));
        drainEvents();  // takers join after the frame that opened them
        auto focused = [] { return QApplication::focusWidget() ? QApplication::focusWidget() : nullptr; };

        window.findChild<QLineEdit*>(u"lowerField"_s)->setFocus();  // as if the user had been typing
        // The upper page gets the input while the covered one holds the focus. It must close
        // alone, complete without a value, and leave the focus inside the lower page.
        input.send(page(u"upperPage"_s));
        ASSERT_TRUE(waitUntil([&] { return upper->completions == 1; }));
        EXPECT_FALSE(upper->value);
        EXPECT_EQ(lower->completions, 0);
        ASSERT_TRUE(focused());
        EXPECT_TRUE(page(u"lowerPage"_s)->isAncestorOf(focused()) || focused() == page(u"lowerPage"_s));

        input.send(focused());
        ASSERT_TRUE(waitUntil([&] { return lower->completions == 1; }));
        EXPECT_EQ(sheet->completions, 0);
        // Once both pages are gone the focus may be nowhere; the window itself then takes the
        // input.
        input.send(focused() ? focused() : &window);
        ASSERT_TRUE(waitUntil([&] { return sheet->completions == 1; }));
        EXPECT_EQ(pops, 0);
        input.send(inner);
        EXPECT_EQ(pops, 1) << "with no layer left, the router's turn";
        // The next round reuses the object names, so this round's layers must be deleted or
        // findChild() could return an old one.
        flushDeletes();
    }
}

TEST_F(FullPageTest, APageThatTakesTheBackActionStaysAndRunsItsFlow) {
    // The first round goes through the installed window action; the second runs after that action
    // was deleted, so the page has to handle Escape by itself.
    for (bool withDispatcher : {true, false}) {
        SCOPED_TRACE(withDispatcher ? "window back action" : "its own Escape");
        if (withDispatcher) installBackAction();
        auto editor = record(MirtFullPage::show(inner, fullPageContent(u"editor"_s, 1), {u"editorPage"_s}));
        int asked = 0;
        // True means the page took the action: it stays open and the fallback isn't reached.
        // Replaced below by a handler returning false, which lets the same key close the page
        // without a value.
        page(u"editorPage"_s)->setBackHandler([&] {
            ++asked;
            return true;  // "discard the changes?" first
        });
        drainEvents();
        QTest::keyClick(page(u"editorPage"_s), Qt::Key_Escape);
        // Exactly one call: the key must not reach the handler both through the page and through
        // the window action.
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(page(u"editorPage"_s)->isVisible());
        EXPECT_EQ(pops, 0);
        page(u"editorPage"_s)->setBackHandler([] { return false; });
        QTest::keyClick(page(u"editorPage"_s), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return editor->completions == 1; }));
        EXPECT_FALSE(editor->value);
        flushDeletes();
        // Leaves the second round without a window action. In that round findChild() finds none,
        // and deleting null does nothing.
        delete window.findChild<MirtWindowBackAction*>();
    }
}

TEST_F(FullPageTest, APageRemovedFromBelowLeavesWhatLiesAboveInPlace) {
    installBackAction();
    auto lower = record(MirtFullPage::show(inner, fullPageContent(u"lower"_s, 1), {u"lowerPage"_s}));
    auto upper = record(MirtFullPage::show(inner, fullPageContent(u"upper"_s, 2), {u"upperPage"_s}));
    window.findChild<QLineEdit*>(u"upperField"_s)->setFocus();
    page(u"lowerPage"_s)->finish(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return lower->completions == 1; }));
    EXPECT_TRUE(page(u"upperPage"_s)->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), window.findChild<QLineEdit*>(u"upperField"_s));
    EXPECT_EQ(upper->completions, 0);

    // A dialog opened from inside the page below stays open and focused when that page goes.
    flushDeletes();
    ASSERT_EQ(page(u"lowerPage"_s), nullptr);
    auto* below = new MirtFullPage(inner, fullPageContent(u"base"_s, 3), {u"basePage"_s});
    auto base = record(below->open());
    window.findChild<QLineEdit*>(u"upperField"_s)->setFocus();
    // The opener is a button inside the base page, so that page must last as long as the dialog
    // does.
    auto answer = MirtConfirmDialog::confirm(window.findChild<QPushButton*>(u"baseDone"_s),
                                             {u"刪除"_s, u"確定刪除？"_s, u"刪除"_s, true, u"deleteConfirm"_s, {}, {}});
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitUntil([&] { return dialog->isActiveWindow(); }));
    QPointer<MirtFullPage> baseGuard(below);
    below->finish(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return base->completions == 1; }));
    // Runs the pending deletes on purpose: the closed page must survive them while the dialog is
    // open.
    flushDeletes();
    ASSERT_TRUE(baseGuard) << "kept, hidden, while its dialog is open";
    EXPECT_FALSE(baseGuard->isVisible());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isActiveWindow());
    EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
    EXPECT_TRUE(page(u"upperPage"_s)->isVisible());

    QTest::mouseClick(dialog->findChild<QPushButton*>(u"deleteConfirmCancel"_s), Qt::LeftButton);
    EXPECT_EQ(await(std::move(answer)), MirtDialogResult::no);
    // The page goes some time after its dialog has closed, so the condition itself delivers
    // deferred deletes on each try until the guard turns null.
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !baseGuard;
    }));
    page(u"upperPage"_s)->finish(std::nullopt);
}

TEST_F(FullPageTest, TheAnythingAboveQuery) {
    auto sheetBelow = record(MirtBottomSheet::show(inner, fullPageContent(u"under"_s, 0)));
    auto opened = record(MirtFullPage::show(inner, fullPageContent(u"main"_s, 1), {u"mainPage"_s}));
    MirtFullPage* subject = page(u"mainPage"_s);
    EXPECT_FALSE(subject->hasAnythingAbove()) << "a sheet opened earlier lies below";

    auto sheet = record(MirtBottomSheet::show(subject, fullPageContent(u"sheetAbove"_s, 2)));
    EXPECT_TRUE(subject->hasAnythingAbove());
    MirtBottomSheet::of(window.findChild<QPushButton*>(u"sheetAboveDone"_s))->finish(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return sheet->completions == 1; }));
    EXPECT_FALSE(subject->hasAnythingAbove());

    auto other = record(MirtFullPage::show(subject, fullPageContent(u"other"_s, 3), {u"otherPage"_s}));
    EXPECT_TRUE(subject->hasAnythingAbove());
    EXPECT_FALSE(page(u"otherPage"_s)->hasAnythingAbove());
    page(u"otherPage"_s)->finish(std::nullopt);
    // Checked without waiting: a finished page stops counting at once, even though its deferred
    // delete hasn't been flushed.
    EXPECT_FALSE(subject->hasAnythingAbove());

    auto answer = MirtConfirmDialog::confirm(subject, {u"離開"_s, {}, u"離開"_s, false, u"leaveConfirm"_s, {}, {}});
    EXPECT_TRUE(subject->hasAnythingAbove());
    qobject_cast<QDialog*>(QApplication::activeModalWidget())->reject();
    // reject() stands for closing without an answer and gives dismissed, unlike the cancel button,
    // which gives no.
    EXPECT_EQ(await(std::move(answer)), MirtDialogResult::dismissed);
    EXPECT_FALSE(subject->hasAnythingAbove());
    subject->finish(std::nullopt);
    MirtBottomSheet::of(window.findChild<QPushButton*>(u"underDone"_s))->finish(std::nullopt);
}

TEST_F(FullPageTest, ASecondFinishOrALateResultChangesNothing) {
    installBackAction();
    auto opened = record(MirtFullPage::show(inner, fullPageContent(u"once"_s, 1), {u"oncePage"_s}));
    QPointer<MirtFullPage> shown = page(u"oncePage"_s);
    drainEvents();
    // The first result wins: 4 reaches the opener, while 9 here and the 1 from the late button
    // click are dropped.
    shown->finish(4);
    shown->finish(9);
    // The content answers late, after its page was closed, and the back action comes too.
    QTest::mouseClick(window.findChild<QPushButton*>(u"onceDone"_s), Qt::LeftButton);
    QTest::keyClick(inner, Qt::Key_Escape);
    EXPECT_EQ(pops, 1) << "the closed page no longer takes the back action";
    ASSERT_TRUE(waitUntil([&] { return opened->completions == 1; }));
    EXPECT_EQ(opened->value, std::optional<QVariant>(4));
    flushDeletes();
    EXPECT_FALSE(shown);
    EXPECT_EQ(opened->completions, 1);
}

TEST_F(FullPageTest, TakersJoinTheBackActionOnlyAfterTheFrameThatOpenedThem) {
    installBackAction();
    auto sheet = record(MirtBottomSheet::show(inner, fullPageContent(u"fresh"_s, 1)));
    // Without a drain the sheet hasn't joined, so the fallback takes this call and pops goes to 1.
    // After drainEvents() the same call closes the sheet and pops stays at 1.
    dispatcher->dispatch();  // still inside the frame that built the sheet
    EXPECT_EQ(pops, 1);
    EXPECT_EQ(sheet->completions, 0);
    drainEvents();
    dispatcher->dispatch();
    ASSERT_TRUE(waitUntil([&] { return sheet->completions == 1; }));
    EXPECT_EQ(pops, 1);
}

}  // namespace
