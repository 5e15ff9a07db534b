/*
 * Exercises a side pane whose width is changed by keys, mouse drags and an accessibility action,
 * and is kept in a preferences store. PaneFixture builds a container around the store and then a
 * shown pane; its helpers send input to the pane's handle and drain the event loop. The tests
 * compare two numbers that may differ: the width on display, which is limited by the space
 * available, and the stored width, which changes only on a commit. The expected values rest on a
 * default of 340, a step of 20 and a minimum of 240.
 */
#include "core/widgets/resizable_side_pane.h"
#include "core_test_support.h"
#include "shell_test_support.h"
#include "support/await.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QAccessible>
#include <QtGui/QMouseEvent>
#include <QtGui/QPointingDevice>
#include <QtWidgets/QApplication>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

const QString kKey = u"chat_list_pane_width"_s;

// A store whose writes fail.
class FailingStore final : public PreferencesStore {
public:
    std::optional<QVariant> value(const QString&) const override { return std::nullopt; }
    // The co_return after the throw makes this a coroutine, so the exception is kept in the task
    // and reaches whoever awaits it instead of leaving the call itself.
    QCoro::Task<void> setValue(QString, QVariant) override {
        throw MirtError(u"disk full"_s);
        co_return;
    }
    QCoro::Task<void> remove(QString) override { co_return; }
    QCoro::Task<void> clear() override { co_return; }
};

struct PaneFixture {
    // Members are destroyed in reverse order, so the pane goes before the container it was given
    // by reference.
    std::shared_ptr<PreferencesStore> store;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<ResizableSidePane> pane;

    explicit PaneFixture(std::shared_ptr<PreferencesStore> s = std::make_shared<InMemoryPreferencesStore>(),
                         int width = 1000)
        : store(std::move(s)) {
        std::vector<ProviderOverride> overrides;
        overrides.push_back(preferencesStoreProvider.overrideWithValue(store));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        open(width);
    }
    void open(int width) {
        pane = std::make_unique<ResizableSidePane>(
            *container, ResizableSidePane::Options{.storageKey = kKey}, new QWidget, new QWidget);
        pane->resize(width, 600);
        pane->show();
    }
    QWidget* handle() const { return pane->findChild<QWidget*>(ResizableSidePane::handleName); }
    void key(Qt::Key k) {
        QTest::keyClick(handle(), k);
        drainEvents();
    }
    std::optional<double> stored() const { return store->getDouble(kKey); }
    // A mouse drag on the handle through the given offsets from the press, sent straight to the
    // handle (which moves with the width) as a mouse's events.
    void drag(std::initializer_list<int> offsets) {
        const QPointF start(500, 300);
        auto send = [this](QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
            // The local position is the same in each event, so only the global one tells how far
            // the mouse has gone.
            QMouseEvent event(type, QPointF(4, 300), global, global, Qt::LeftButton, buttons, {},
                              QPointingDevice::primaryPointingDevice());
            QApplication::sendEvent(handle(), &event);
        };
        send(QEvent::MouseButtonPress, start, Qt::LeftButton);
        for (int dx : offsets) send(QEvent::MouseMove, start + QPointF(dx, 0), Qt::LeftButton);
        // The release repeats the last offset, so the list must not be empty; {6, 3} ends 3 pixels
        // from the press.
        send(QEvent::MouseButtonRelease, start + QPointF(*(std::end(offsets) - 1), 0), {});
        drainEvents();
    }
};

TEST(ResizableSidePane, LimitsFollowTheAvailableWidth) {
    PaneFixture f;
    EXPECT_EQ(f.pane->maxFor(840), 479);
    EXPECT_EQ(f.pane->maxFor(1000), 560);
    EXPECT_EQ(f.pane->maxFor(500), 240);
    f.pane->resize(500, 600);
    EXPECT_EQ(f.pane->displayWidth(), 240);
    // 240 and 259 make 499, which leaves one of the 500 pixels to neither widget.
    EXPECT_EQ(f.pane->child()->width(), 259);
    EXPECT_EQ(f.pane->side()->width(), 240);
}

TEST(ResizableSidePane, StoredWidthIsShownLimitedAndKeptUntilACommit) {
    auto store = std::make_shared<InMemoryPreferencesStore>();
    await(store->setDouble(kKey, 100));
    PaneFixture f(store);
    EXPECT_EQ(f.pane->displayWidth(), 240);
    EXPECT_EQ(f.stored(), 100);
}

TEST(ResizableSidePane, KeysStepAndReset) {
    auto store = std::make_shared<InMemoryPreferencesStore>();
    await(store->setDouble(kKey, 500));
    PaneFixture f(store, 840);
    EXPECT_EQ(f.pane->displayWidth(), 479);
    // 479 is on display while 500 is stored. A step that changes nothing must not write, or the
    // stored 500 would be lost.
    f.key(Qt::Key_Right);  // already at the maximum
    EXPECT_EQ(f.stored(), 500);
    // The step counts from the width on display, 479 - 20 = 459, not from the stored 500.
    f.key(Qt::Key_Left);
    EXPECT_EQ(f.stored(), 459);
    EXPECT_EQ(f.pane->displayWidth(), 459);

    // Only the Return pass starts from another width, 459. For Enter and Home the pane already
    // shows 340, so there the removed key is what proves the reset.
    for (auto k : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Home}) {
        await(store->setDouble(kKey, 340));  // a reset removes the key even at the default
        f.key(k);
        EXPECT_EQ(f.pane->displayWidth(), 340);
        EXPECT_EQ(f.stored(), std::nullopt);
    }
}

TEST(ResizableSidePane, DragsCommitFromFourPixelsAfterTheSlop) {
    PaneFixture f;
    f.drag({4});  // within the slop: no drag at all
    EXPECT_EQ(f.stored(), std::nullopt);
    f.drag({6, 3});  // started, but ends 3 pixels away
    EXPECT_EQ(f.stored(), std::nullopt);
    EXPECT_EQ(f.pane->displayWidth(), 340);
    // The width follows the distance from the press, not from where the slop was passed: 340 + 4 =
    // 344.
    f.drag({6, 4});
    EXPECT_EQ(f.stored(), 344);
    // 344 + 500 = 844 is cut to 560, the maximum at this width, and the cut value is what gets
    // stored.
    f.drag({500});  // past the maximum
    EXPECT_EQ(f.stored(), 560);
    EXPECT_EQ(f.pane->displayWidth(), 560);

    QTest::mouseDClick(f.handle(), Qt::LeftButton, {}, QPoint(4, 300));
    drainEvents();
    EXPECT_EQ(f.pane->displayWidth(), 340);
    EXPECT_EQ(f.stored(), std::nullopt);
}

TEST(ResizableSidePane, WidthSurvivesARestart) {
    // Declared first so that the directory, which is deleted with this object, outlives both
    // stores.
    QTemporaryDir dir;
    const QString ini = dir.filePath(u"prefs.ini"_s);
    {
        PaneFixture f(std::make_shared<QSettingsPreferencesStore>(ini));
        f.key(Qt::Key_Right);
        f.key(Qt::Key_Right);
    }
    PaneFixture again(std::make_shared<QSettingsPreferencesStore>(ini));
    EXPECT_EQ(again.pane->displayWidth(), 380);
}

TEST(ResizableSidePane, AFailedWriteIsReportedAndTheWidthStays) {
    ReporterCapture console;
    PaneFixture f(std::make_shared<FailingStore>());
    f.key(Qt::Key_Right);
    ASSERT_TRUE(waitUntil([&] { return !console.starting(u"[ErrorReporter]"_s).isEmpty(); }));
    EXPECT_TRUE(console.starting(u"[ErrorReporter]"_s).first().contains(u"側欄寬度寫入失敗"_s));
    // The step from 340 to 360 stays on display although the store threw.
    EXPECT_EQ(f.pane->displayWidth(), 360);
}

TEST(ResizableSidePane, AccessibleValueAndActions) {
    PaneFixture f;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(f.handle());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text(QAccessible::Name), ResizableSidePane::handleLabel);
    ASSERT_TRUE(a->valueInterface());
    EXPECT_EQ(a->valueInterface()->currentValue().toString(), u"340"_s);
    a->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    drainEvents();
    EXPECT_EQ(a->text(QAccessible::Value), u"360"_s);
    EXPECT_EQ(f.stored(), 360);
}

}  // namespace
