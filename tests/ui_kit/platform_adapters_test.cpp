/*
 * Checks the platform adapters from two sides: through fakes swapped in by a provider override,
 * and through the real Qt set that MirtPlatformAdapters::qt() builds. Adapter calls that take time
 * return tasks, which the tests run to their end with await, while stream listeners store the
 * latest value in a local for the next expectation to read. The file drop tests instead send
 * hand-built drag events to a bare widget and log the callbacks in order. Audio and window
 * activation depend on the machine and its window system, so those tests compare, skip or wait.
 */
#include "core/media/mirt_media_module.h"
#include "core/widgets/adapters/file_drop_target.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "foundation/state/provider_container.h"
#include "support/await.h"
#include "support/fake_platform_adapters.h"

#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtGui/QDropEvent>
#include <QtMultimedia/QMediaDevices>
#include <QtMultimedia/QAudioDevice>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(UrlOpenerTest, ContentAddressesOpenOnlyWithWebAndMailSchemes) {
    struct Case {
        QString url;
        bool opens;
    };
    const std::vector<Case> cases = {
        {u"https://example.com/a?b=1"_s, true},
        {u"HTTP://example.com"_s, true},
        {u"mailto:someone@example.com"_s, true},
        {u"mailto:"_s, false},
        {u"https://"_s, false},
        {u"javascript:alert(1)"_s, false},
        {u"file:///etc/passwd"_s, false},
        {u"ftp://example.com/x"_s, false},
        {u"velkin://room/1"_s, false},
        {u"example.com"_s, false},
    };
    FakeUrlOpener opener;
    for (const auto& c : cases) {
        const QUrl url(c.url);
        EXPECT_EQ(mirtIsContentUrl(url), c.opens) << c.url.toStdString();
        EXPECT_EQ(await(opener.openContent(url)), c.opens) << c.url.toStdString();
    }
    // Three of the ten addresses are allowed, so a refused address must not reach the list of
    // opened ones.
    EXPECT_EQ(opener.opened.size(), 3);
    opener.answer = false;  // the system had no handler
    EXPECT_FALSE(await(opener.openContent(QUrl(u"https://example.com"_s))));
}

TEST(PlatformAdaptersTest, TheProviderCanBeReplacedByTheTwins) {
    FakePlatform fakes;
    // The text goes in through the fake and is read back through the provider, which shows that
    // both ends hold the same clipboard.
    fakes.clipboard->setText(u"複製的文字"_s);
    ProviderContainer container({mirtPlatformAdaptersProvider.overrideWithValue(fakes.adapters())});
    auto adapters = container.read(mirtPlatformAdaptersProvider);
    EXPECT_EQ(adapters->clipboard->text(), u"複製的文字"_s);
    auto recorder = adapters->makeRecorder();
    ASSERT_EQ(fakes.recorders->size(), 1u);
    EXPECT_TRUE(await(recorder->start(u"/tmp/x.m4a"_s, {})));
    EXPECT_EQ(await(recorder->stop()), std::optional<QString>(u"/tmp/x.m4a"_s));

    // Starts as true, so only a delivered false can change it. No events run between set and the
    // check, so the change has to arrive within the call.
    bool last = true;
    auto sub = adapters->foreground->changes().listen([&](bool v) { last = v; });
    fakes.foreground->set(false);
    EXPECT_FALSE(last);
    EXPECT_FALSE(adapters->foreground->isForeground());
}

class FileDropTest : public ::testing::Test {
protected:
    FileDropTest() {
        target.resize(200, 200);
        target.show();
        new MirtFileDropTarget(&target, {[this] { events.append(u"enter"_s); },
                                         [this] { events.append(u"exit"_s); },
                                         [this](const QStringList& paths) {
                                             events.append(u"drop:"_s + paths.join(u'|'));
                                         }});
    }
    // Sends one drag event and returns whether the target accepted it. sendEvent delivers before
    // it returns, so the mime data can live on the stack. DragEnter has its own event class; any
    // other type passed here is sent as a drop.
    bool send(QEvent::Type type, const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        if (type == QEvent::DragEnter) {
            QDragEnterEvent e(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
            QApplication::sendEvent(&target, &e);
            return e.isAccepted();
        }
        QDropEvent e(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(&target, &e);
        return e.isAccepted();
    }
    QWidget target;
    QStringList events;
};

TEST_F(FileDropTest, LocalFilesEnterAndDropOthersAreRefused) {
    // Without a single local file the drag is refused, and the enter callback must stay silent
    // too.
    EXPECT_FALSE(send(QEvent::DragEnter, {QUrl(u"https://example.com/a.png"_s)}));
    EXPECT_TRUE(events.isEmpty());

    // One local file is enough for the whole drag to be accepted. The drop then hands over only
    // the local paths in their order, here two of the three URLs.
    const QList<QUrl> files = {QUrl::fromLocalFile(u"/tmp/甲.png"_s), QUrl(u"https://example.com/x"_s),
                               QUrl::fromLocalFile(u"/tmp/b.pdf"_s)};
    EXPECT_TRUE(send(QEvent::DragEnter, files));
    QDragLeaveEvent leave;
    QApplication::sendEvent(&target, &leave);
    EXPECT_TRUE(send(QEvent::DragEnter, files));
    EXPECT_TRUE(send(QEvent::Drop, files));
    // The first enter is paired with the leave, the second with the drop; a drop adds no exit of
    // its own.
    EXPECT_EQ(events, (QStringList{u"enter"_s, u"exit"_s, u"enter"_s, u"drop:/tmp/甲.png|/tmp/b.pdf"_s}));
}

TEST(QtAdaptersTest, AudioWithoutDevicesDegradesQuietly) {
    // The media module loads and sees what Qt Multimedia sees.
    const auto* media = mirtMediaModule();
    ASSERT_NE(media, nullptr);
    // Compared with Qt's own device lists instead of a fixed answer, so the check holds with or
    // without audio hardware.
    EXPECT_EQ(media->hasAudioOutput(), !QMediaDevices::audioOutputs().isEmpty());
    EXPECT_EQ(media->hasAudioInput(), !QMediaDevices::audioInputs().isEmpty());
    auto adapters = MirtPlatformAdapters::qt();
    auto player = adapters->makePlayer();
    MirtPlayerState state = MirtPlayerState::stopped;
    auto sub = player->states().listen([&](MirtPlayerState s) { state = s; });
    player->pause();  // nothing to pause: no change
    EXPECT_EQ(state, MirtPlayerState::stopped);
    auto recorder = adapters->makeRecorder();
    // GTEST_SKIP returns from the test, so what follows runs only where both device lists are
    // empty.
    if (!QMediaDevices::audioOutputs().isEmpty() || !QMediaDevices::audioInputs().isEmpty()) {
        GTEST_SKIP() << "this machine has audio devices";
    }
    player->play(QUrl(u"https://example.com/voice.m4a"_s));
    // The failure comes through the state stream before play returns, as no event loop runs in
    // between.
    EXPECT_EQ(state, MirtPlayerState::failed);
    QTemporaryDir dir;
    EXPECT_FALSE(await(recorder->hasPermission(false)));
    EXPECT_FALSE(await(recorder->start(dir.filePath(u"v.m4a"_s), {})));
    // A recording that could not start has no file to hand back, so stop answers nothing rather
    // than the path given to start.
    EXPECT_EQ(await(recorder->stop()), std::nullopt);
}

TEST(QtAdaptersTest, DatePickerAnswersThePickedDateOrNothing) {
    QWidget parent;
    parent.show();
    auto picker = MirtPlatformAdapters::qt()->dateTimePicker;
    // Looks through the visible top-level windows, first at the window itself and then at its
    // descendants, because a picker is not reached through the parent passed to it. The cast on
    // the null gives every return the same type, which the lambda's deduced return type needs.
    const auto find = [](const QString& key) {
        for (auto* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) continue;
            if (top->objectName() == key) return top;
            if (auto* w = top->findChild<QWidget*>(key)) return w;
        }
        return static_cast<QWidget*>(nullptr);
    };
    // The task is kept and not awaited yet: the calendar is already on screen when the call
    // returns, and the answer comes only after the click below.
    auto task = picker->pickDate(&parent, QDate(2026, 3, 4), QDate(2026, 1, 1), QDate(2026, 12, 31));
    auto* calendar = qobject_cast<QCalendarWidget*>(find(u"datePickerCalendar"_s));
    ASSERT_TRUE(calendar);
    EXPECT_EQ(calendar->minimumDate(), QDate(2026, 1, 1));
    // 6 May lies within the allowed year and differs from the initial 4 March, so the answer can
    // come only from this selection.
    calendar->setSelectedDate(QDate(2026, 5, 6));
    QTest::mouseClick(qobject_cast<QPushButton*>(find(u"datePickerAction"_s)), Qt::LeftButton);
    EXPECT_EQ(await(std::move(task)), std::optional<QDate>(QDate(2026, 5, 6)));
    drainEvents();

    auto cancelled = picker->pickTime(&parent, QTime(10, 30));
    // Escape closes the picker without an answer, so the initial 10:30 must not come back as if it
    // had been picked.
    QTest::keyClick(find(u"timePicker"_s), Qt::Key_Escape);
    EXPECT_EQ(await(std::move(cancelled)), std::nullopt);
    drainEvents();
}

}  // namespace

namespace {

TEST(AppLifecycleTest, AnActiveAnInactiveAndAMinimisedWindow) {
    const auto adapters = MirtPlatformAdapters::qt();
    const auto& lifecycle = adapters->lifecycle;
    ASSERT_TRUE(lifecycle);
    QWidget window;
    window.setObjectName(u"lifecycleWindow"_s);
    window.resize(200, 120);
    window.show();
    QApplication::setActiveWindow(&window);
    // Activation reaches the application through events, so each state is waited for. The steps
    // build on each other, hence ASSERT: a state that is not reached ends the test.
    ASSERT_TRUE(waitUntil([&] { return lifecycle->state() == MirtAppLifecycleState::resumed; }));

    QApplication::setActiveWindow(nullptr);
    // The window is still visible here and only lacks activation, which keeps inactive apart from
    // the hidden state that minimising brings.
    ASSERT_TRUE(waitUntil([&] { return lifecycle->state() == MirtAppLifecycleState::inactive; }));

    window.showMinimized();
    ASSERT_TRUE(waitUntil([&] { return lifecycle->state() == MirtAppLifecycleState::hidden; }));

    window.showNormal();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(waitUntil([&] { return lifecycle->state() == MirtAppLifecycleState::resumed; }));
}

}  // namespace
