/*
 * Runs whole screenshot sessions through the controller, with the window, capturer, clipboard,
 * decoder and clock replaced by fakes. A test adjusts the fakes, calls build() to wire them up,
 * starts a session with begin() or openOverlay(), ends it with finish() or cancel(), and checks
 * what was logged, shown or sent. The fakes and the phase changes write to one shared log, which
 * is what lets their order be compared. Time moves only through clock.advance() and the fakes
 * finish at once, so a result can be read straight after the call that causes it.
 */
#include "features/screenshot/session/screenshot_controller.h"

#include "features/chat/models/chat_message.h"
#include "features/screenshot/app_visibility.h"
#include "features/screenshot/screenshot_providers.h"
#include "features/screenshot/screenshot_targets.h"
#include "features/screenshot/session/screenshot_session_providers.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "support/await.h"
#include "support/console_capture.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

namespace {

// Everything the session does, in order, with the fake clock's time where it matters.
struct ShotLog {
    QStringList calls;
    // Null until SetUp sets it; at() dereferences it, so no fake may log a time before then.
    FakeClock* clock = nullptr;
    qint64 startMs = 0;
    // Milliseconds since startMs. A test that runs several sessions moves startMs forward so that
    // each one counts from 0.
    QString at() const { return QString::number(clock->nowMs() - startMs); }
};

// Each method writes its log entry first and completes without suspending. An entry therefore
// shows that the call was made, even where it then fails.
class FakeShotWindow final : public ScreenshotWindow {
public:
    explicit FakeShotWindow(std::shared_ptr<ShotLog> log) : _log(std::move(log)) {}
    // Visible, not minimised, in the foreground: a session started from the app's own open window.
    WindowSnapshot snap{true, false, true};
    bool failShowOverlay = false;

    QCoro::Task<WindowSnapshot> snapshot() override {
        _log->calls.append(u"snapshot"_s);
        co_return snap;
    }
    QCoro::Task<void> hide() override {
        // The time is logged because the capture has to wait after this call until the window is
        // off the screen.
        _log->calls.append(u"hide@"_s + _log->at());
        co_return;
    }
    QCoro::Task<std::vector<PixelRect>> monitors() override {
        _log->calls.append(u"monitors"_s);
        // The same rectangle as the fake capture, in desktop coordinates. Moved to the capture's
        // corner it must become 0, 0, 8 × 6.
        co_return std::vector<PixelRect>{PixelRect{10, 20, 8, 6}};
    }
    QCoro::Task<void> enterOverlay(PixelRect capture) override {
        _log->calls.append(u"enterOverlay "_s + capture.toString());
        co_return;
    }
    QCoro::Task<void> showOverlay() override {
        _log->calls.append(u"showOverlay"_s);
        if (failShowOverlay) throw MirtError(u"no window"_s);
        co_return;
    }
    QCoro::Task<void> restore(WindowRestorePlan plan) override {
        // The flags print as 1 and 0, giving entries such as "restore self=1 previous=0".
        _log->calls.append(u"restore self=%1 previous=%2"_s.arg(plan.focusSelf).arg(plan.focusPrevious));
        co_return;
    }

private:
    std::shared_ptr<ShotLog> _log;
};

class FakeShotCapturer final : public ScreenCapturer {
public:
    explicit FakeShotCapturer(std::shared_ptr<ShotLog> log) : _log(std::move(log)) {}
    std::optional<QString> refuse;  // a ScreenshotUnavailable with this text

    QCoro::Task<CapturedScreen> capture() override {
        _log->calls.append(u"capture@"_s + _log->at());
        if (refuse) throw ScreenshotUnavailable(*refuse);
        CapturedScreen shot;
        shot.rect = PixelRect{10, 20, 8, 6};
        // 8 × 6 pixels at four bytes, 192 in all. The length must fit the rectangle, or the
        // decoder refuses the capture.
        shot.bytes = QByteArray(8 * 6 * 4, char(0x7f));
        co_return shot;
    }

private:
    std::shared_ptr<ShotLog> _log;
};

class FakeShotClipboard final : public ScreenshotClipboard {
public:
    explicit FakeShotClipboard(std::shared_ptr<ShotLog> log) : _log(std::move(log)) {}
    // Holds successful writes only; a failed attempt shows in the log but not here.
    QList<QByteArray> written;
    bool fail = false;

    QCoro::Task<void> writePng(QByteArray png) override {
        _log->calls.append(u"clipboard"_s);
        if (fail) throw MirtError(u"clipboard busy"_s);
        written.append(png);
        co_return;
    }

private:
    std::shared_ptr<ShotLog> _log;
};

// A conversation pane as the registry sees it.
struct FakeShotPane {
    bool active = true;
    bool canSend = true;
    // Rooms are told apart by this id, so a second pane in the same test needs another number.
    qint64 room = 7;
    bool refuse = false;
    QList<ChatLocalAttachment> sent;
    std::shared_ptr<ScreenshotTarget> target = std::make_shared<ScreenshotTarget>();

    // The callbacks read the pane's fields at the time they are called, so a test can change
    // canSend or refuse while the overlay is open. They capture this: a pane must not be copied or
    // moved, and its target must not be called after the pane is gone.
    FakeShotPane() {
        target->isActive = [this] { return active; };
        target->roomId = [this] { return room; };
        target->canSend = [this] { return canSend; };
        target->roomName = [] { return u"設計部"_s; };
        target->send = [this](ChatLocalAttachment a) { return send(this, std::move(a)); };
    }
    static QCoro::Task<void> send(FakeShotPane* self, ChatLocalAttachment a) {
        // Thrown before the attachment is recorded, so sent lists only what was delivered.
        if (self->refuse) throw ScreenshotSendRefused();
        self->sent.append(a);
        co_return;
    }
};

// Decodes on the calling thread without suspending, which lets a hot-key session reach the overlay
// inside the call that starts it.
QCoro::Task<QImage> shotDecodeNow(CapturedScreen capture) { co_return decodeScreenshotBgraNow(capture); }

// Decodes once the gate opens, into pixels that say when the last image over them goes.
QCoro::Task<QImage> shotDecodeLate(Completer<void> gate, std::shared_ptr<bool> released) {
    co_await gate;
    // Zeroed pixels for 8 × 6 at four bytes each. QImage doesn't own a buffer passed in this way,
    // so it has to be freed by the cleanup function below.
    auto* pixels = new uchar[8 * 6 * 4]();
    auto* flag = new std::shared_ptr<bool>(std::move(released));
    // QImage's cleanup function is a plain function pointer with a single void* argument, so the
    // buffer and the flag travel together in one pair.
    auto* info = new std::pair<uchar*, std::shared_ptr<bool>*>(pixels, flag);
    co_return QImage(pixels, 8, 6, 8 * 4, QImage::Format_RGB32,
                     [](void* data) {
                         // Runs when the last image sharing the pixels is destroyed. The flag is
                         // set first, then the buffer, the flag's holder and the pair are freed;
                         // the test still has its own reference to the bool.
                         auto* p = static_cast<std::pair<uchar*, std::shared_ptr<bool>*>*>(data);
                         **p->second = true;
                         delete[] p->first;
                         delete p->second;
                         delete p;
                     },
                     info);
}

// Sets the flag only after the session has run to its end; a session that throws leaves it false.
QCoro::Task<void> shotRun(QCoro::Task<void> session, std::shared_ptr<bool> done) {
    co_await std::move(session);
    *done = true;
}

class ScreenshotControllerTest : public ::testing::Test {
protected:
    // The fakes exist before build(), so a test can set a refusal or a snapshot on them first. The
    // clock is linked to the log here, before a fake can ask for the time.
    void SetUp() override {
        ASSERT_TRUE(tempDir.isValid());
        log->clock = &clock;
        log->startMs = clock.nowMs();
        window = std::make_shared<FakeShotWindow>(log);
        capturer = std::make_shared<FakeShotCapturer>(log);
        clipboard = std::make_shared<FakeShotClipboard>(log);
    }

    // Puts the fakes in place of the real providers and starts listening to the controller. The
    // decoder and the ringing flag are read here once, so they must be set before the call; fields
    // of the fakes can still change afterwards.
    void build(bool ringing = false) {
        std::vector<ProviderOverride> o;
        o.push_back(screenshotWindowProvider.overrideWithValue(window));
        o.push_back(screenCapturerProvider.overrideWithValue(capturer));
        o.push_back(screenshotClipboardProvider.overrideWithValue(clipboard));
        o.push_back(screenshotClockProvider.overrideWithValue(&clock));
        o.push_back(screenshotIncomingCallProvider.overrideWithValue(ringing));
        o.push_back(screenshotImageDecoderProvider.overrideWithValue(
            decoder ? decoder : ScreenshotImageDecoder(&shotDecodeNow)));
        // The lambdas take shared copies and not the fixture itself, so they write to the same
        // lists the test reads.
        auto shared = this->log;
        o.push_back(screenshotBringToFrontProvider.overrideWithValue(ScreenshotBringToFront([shared]() -> QCoro::Task<void> {
            shared->calls.append(u"bringToFront"_s);
            co_return;
        })));
        auto toasts = this->toasts;
        o.push_back(screenshotToastProvider.overrideWithValue(ScreenshotToast([toasts](QString text) -> QCoro::Task<void> {
            toasts->append(text);
            co_return;
        })));
        const QString folder = tempDir.path();
        auto made = this->made;
        o.push_back(screenshotAttachmentFactoryProvider.overrideWithValue(
            ScreenshotAttachmentFactory([folder, made](QByteArray png) -> QCoro::Task<ChatLocalAttachment> {
                // Writes a real file, so a test can check that the controller deletes it after a
                // failed send. The name counts the files made so far: shot0.png, then shot1.png,
                // and shot0.png again once made is cleared.
                ChatLocalAttachment a;
                a.path = folder + u"/shot"_s + QString::number(made->size()) + u".png"_s;
                a.name = u"截圖_20260101_080000.png"_s;
                QFile file(a.path);
                file.open(QIODevice::WriteOnly);
                file.write(png);
                file.close();
                a.size = png.size();
                made->append(a.path);
                co_return a;
            })));
        container = std::make_unique<ProviderContainer>(std::move(o));
        controller = container->notifier(screenshotControllerProvider);
        registry = container->read(screenshotTargetRegistryProvider);
        // Turns the state changes into log entries. The names are picked by the enum's numeric
        // value, so their order must follow ScreenshotPhase. Changes that keep the phase add no
        // entry, and as lastPhase begins as "idle", the first entry of a session is
        // "phase:preparing".
        phaseSub = controller->changes().listen([this](const ScreenshotSessionState& s) {
            static const char* names[] = {"idle", "preparing", "overlay", "restoring"};
            const QString phase = QString::fromLatin1(names[static_cast<int>(s.phase)]);
            if (phase != lastPhase) log->calls.append(u"phase:"_s + phase);
            lastPhase = phase;
            // Compares the pointers, not the texts: a new notice object counts as a new notice
            // even when it says the same, while a later state that carries the same object doesn't
            // repeat it.
            if (s.notice && s.notice != lastNotice) notices.append(s.notice->text);
            lastNotice = s.notice;
        });
    }

    void TearDown() override {
        // Cancelled first, so that nothing the container does while it is disposed reaches the
        // listener. The check for null covers a test that stopped before build().
        phaseSub.cancel();
        controller.reset();
        if (container) container->dispose();
    }

    // Starts a session and returns at its first real wait. The returned flag turns true when the
    // session is over, which for a refused one is already the case on return.
    std::shared_ptr<bool> begin(ScreenshotTrigger trigger) {
        auto done = std::make_shared<bool>(false);
        mirtSpawn(shotRun(controller->start(trigger), done));
        return done;
    }

    // Runs a hot-key session up to the open overlay.
    std::shared_ptr<bool> openOverlay(ScreenshotTrigger trigger = ScreenshotTrigger::hotkey) {
        auto done = begin(trigger);
        // A button session first hides the app's window and waits 220 ms before it captures; a
        // hot-key session captures at once and needs no time to pass.
        if (trigger == ScreenshotTrigger::button) clock.advance(220);
        // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value.
        EXPECT_EQ(controller->state().phase, ScreenshotPhase::overlay);
        // There is no overlay widget in these tests, so the helper reports the first paint in its
        // place.
        controller->overlayPainted();
        return done;
    }

    bool active() { return container->read(screenshotActiveProvider); }

    FakeClock clock{QDateTime(QDate(2025, 12, 31), QTime(23, 59, 9))};
    QTemporaryDir tempDir;
    std::shared_ptr<ShotLog> log = std::make_shared<ShotLog>();
    std::shared_ptr<FakeShotWindow> window;
    std::shared_ptr<FakeShotCapturer> capturer;
    std::shared_ptr<FakeShotClipboard> clipboard;
    std::shared_ptr<QStringList> toasts = std::make_shared<QStringList>();
    std::shared_ptr<QStringList> made = std::make_shared<QStringList>();
    ScreenshotImageDecoder decoder;
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<ScreenshotController> controller;
    std::shared_ptr<ScreenshotTargetRegistry> registry;
    Subscription phaseSub;
    QString lastPhase = u"idle"_s;
    std::shared_ptr<const ScreenshotNotice> lastNotice;
    QStringList notices;
};

// Checks the full log of one button session. The window is hidden at 0 and captured at 220; the
// second hide, also at 220, takes the overlay away before the window is restored, so the change
// back isn't seen. Only then does the phase return to idle.
TEST_F(ScreenshotControllerTest, CancelledSessionCleansUpInOrder) {
    build();
    auto done = openOverlay(ScreenshotTrigger::button);
    EXPECT_TRUE(active());
    ASSERT_TRUE(controller->state().frame);
    EXPECT_EQ(controller->state().frame->image.size(), QSize(8, 6));
    // The monitors are moved to the capture's corner.
    EXPECT_EQ(controller->state().frame->monitors, (std::vector<PixelRect>{PixelRect{0, 0, 8, 6}}));
    controller->cancel();
    ASSERT_TRUE(*done);
    EXPECT_EQ(log->calls, (QStringList{u"phase:preparing"_s, u"snapshot"_s, u"hide@0"_s, u"capture@220"_s,
                                       u"monitors"_s, u"enterOverlay PixelRect(10, 20, 8 × 6)"_s,
                                       u"phase:overlay"_s, u"showOverlay"_s, u"hide@220"_s,
                                       u"phase:restoring"_s, u"restore self=1 previous=0"_s, u"phase:idle"_s}));
    EXPECT_FALSE(active());
    EXPECT_FALSE(controller->busy());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(clipboard->written.isEmpty());
}

// Hiding is needed only when the button was pressed in a window that is on the screen. A minimised
// or tray-hidden window isn't in the picture anyway, and the hot key is meant to capture the app
// as it stands.
TEST_F(ScreenshotControllerTest, ButtonHidesAVisibleWindowForTheCaptureOnly) {
    struct Case {
        ScreenshotTrigger trigger;
        WindowSnapshot snap;
        bool hides;
    };
    const Case cases[] = {
        {ScreenshotTrigger::button, {true, false, true}, true},
        {ScreenshotTrigger::button, {true, true, false}, false},   // minimised
        {ScreenshotTrigger::button, {false, false, false}, false},  // hidden to the tray
        {ScreenshotTrigger::hotkey, {true, false, true}, false},  // captured as it is
    };
    build();
    for (const Case& c : cases) {
        log->calls.clear();
        // One controller serves all cases, so the log is emptied and its time reset to make each
        // session count from 0.
        log->startMs = clock.nowMs();
        window->snap = c.snap;
        auto done = begin(c.trigger);
        if (c.hides) {
            // One millisecond short of the wait: nothing may have been captured yet. The next
            // advance brings it to exactly 220.
            clock.advance(219);
            EXPECT_FALSE(log->calls.contains(u"capture@219"_s));
            EXPECT_EQ(log->calls.filter(u"capture"_s).size(), 0);
            clock.advance(1);
        }
        EXPECT_EQ(log->calls.filter(u"capture"_s), QStringList{c.hides ? u"capture@220"_s : u"capture@0"_s});
        const auto captured = log->calls.indexOf(QRegularExpression(u"^capture"_s));
        // Looks only at the entries before the capture, because each session hides the overlay
        // again at its end.
        EXPECT_EQ(log->calls.mid(0, captured).filter(u"hide"_s).size(), c.hides ? 1 : 0);
        controller->overlayPainted();
        controller->cancel();
        EXPECT_TRUE(*done);
    }
}

// The second start returns at once and takes no snapshot or capture of its own. The first session
// stays open and is still the one that cancel() ends.
TEST_F(ScreenshotControllerTest, SecondTriggerDuringTheOverlayOnlyShowsItAgain) {
    build();
    auto first = openOverlay();
    auto second = begin(ScreenshotTrigger::hotkey);
    EXPECT_TRUE(*second);
    EXPECT_EQ(log->calls.count(u"showOverlay"_s), 2);
    EXPECT_EQ(log->calls.count(u"snapshot"_s), 1);
    EXPECT_EQ(log->calls.filter(u"capture"_s).size(), 1);
    controller->cancel();
    EXPECT_TRUE(*first);
}

// The refusal comes before the first step: the log stays empty, without even a phase change, and
// the user gets a notice.
TEST_F(ScreenshotControllerTest, RingingCallRefusesTheSession) {
    build(true);
    auto done = begin(ScreenshotTrigger::button);
    EXPECT_TRUE(*done);
    EXPECT_EQ(notices, QStringList{u"來電中，無法截圖"_s});
    EXPECT_EQ(log->calls, QStringList());
    EXPECT_FALSE(active());
}

// The decode is held open so that the call arrives while the session is still preparing. Once the
// image comes, the session skips the overlay, cleans up as usual and brings the app forward after
// reaching idle. There is no notice, toast or copy, as the user has a call to answer.
TEST_F(ScreenshotControllerTest, CallDuringDecodeEndsQuietlyAndBringsTheAppForward) {
    Completer<QImage> decoding;
    decoder = [decoding](CapturedScreen) { return decoding.future(); };
    build();
    auto done = begin(ScreenshotTrigger::hotkey);
    EXPECT_EQ(controller->state().phase, ScreenshotPhase::preparing);
    controller->cancelForIncomingCall();
    decoding.complete(QImage(8, 6, QImage::Format_RGB32));
    ASSERT_TRUE(*done);
    EXPECT_FALSE(log->calls.filter(u"enterOverlay"_s).size());
    // Everything logged after the monitors were read, which is the last step before enterOverlay
    // would come.
    const QStringList tail = log->calls.mid(log->calls.indexOf(u"monitors"_s) + 1);
    EXPECT_EQ(tail, (QStringList{u"hide@0"_s, u"phase:restoring"_s, u"restore self=1 previous=0"_s,
                                 u"phase:idle"_s, u"bringToFront"_s}));
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(toasts->isEmpty());
    EXPECT_TRUE(clipboard->written.isEmpty());
}

// The limit is exact: at 19,999 ms the session is still waiting and at 20,000 ms it is over, with
// a general notice for the user and the precise reason on the console. The decode itself isn't
// stopped, so its image can still arrive afterwards.
TEST_F(ScreenshotControllerTest, SlowDecodeFailsAfterTwentySecondsAndTheLateImageIsReleased) {
    Completer<void> gate;
    auto released = std::make_shared<bool>(false);
    decoder = [gate, released](CapturedScreen) { return shotDecodeLate(gate, released); };
    build();
    // Made before the session starts so that the line printed at the timeout is caught.
    ConsoleCapture console;
    auto done = begin(ScreenshotTrigger::hotkey);
    clock.advance(19999);
    EXPECT_FALSE(*done);
    clock.advance(1);
    ASSERT_TRUE(*done);
    EXPECT_EQ(notices, QStringList{u"截圖失敗，請再試一次"_s});
    EXPECT_EQ(console.starting(u"[screenshot] 截圖失敗："_s), QStringList{u"[screenshot] 截圖失敗：截圖解碼逾時"_s});
    EXPECT_FALSE(log->calls.filter(u"enterOverlay"_s).size());
    // The image that arrives later is let go at once.
    gate.complete();
    EXPECT_TRUE(*released);
}

// The host's own words reach the user unchanged, unlike the general failure notice used for a
// timeout. The window is restored as after any other session.
TEST_F(ScreenshotControllerTest, RefusedCaptureShowsTheHostsText) {
    capturer->refuse = u"這個桌面（Wayland）目前無法截圖，請改用 X11 工作階段。"_s;
    build();
    auto done = begin(ScreenshotTrigger::hotkey);
    ASSERT_TRUE(*done);
    EXPECT_EQ(notices, QStringList{*capturer->refuse});
    EXPECT_TRUE(log->calls.contains(u"restore self=1 previous=0"_s));
}

// Two outcomes are given in a row, as a fast user might do. The copy stands and the cancel that
// follows must change nothing.
TEST_F(ScreenshotControllerTest, CopyPutsThePngOnTheClipboard) {
    build();
    auto done = openOverlay();
    controller->finish(ScreenshotCopy{"png-1"});
    controller->finish(ScreenshotCancelled{});  // the first outcome wins
    ASSERT_TRUE(*done);
    EXPECT_EQ(clipboard->written, QList<QByteArray>{"png-1"});
    EXPECT_EQ(notices, QStringList{u"已複製到剪貼簿"_s});
    // The clipboard is written after the window is back.
    EXPECT_GT(log->calls.indexOf(u"clipboard"_s), log->calls.indexOf(u"phase:idle"_s));
}

// The pane is registered before the overlay opens, and its room's name is already in the state for
// the overlay to show. A delivered send writes no clipboard and gives no notice.
TEST_F(ScreenshotControllerTest, SendGoesToTheRoomOpenWhenTheOverlayOpened) {
    FakeShotPane pane;
    build();
    registry->add(pane.target);
    auto done = openOverlay();
    EXPECT_EQ(controller->state().targetLabel, u"設計部"_s);
    controller->finish(ScreenshotSend{"png-2"});
    ASSERT_TRUE(*done);
    ASSERT_EQ(pane.sent.size(), 1);
    // The attachment carries the bytes handed to finish(): "png-2" is 5 bytes long.
    EXPECT_EQ(pane.sent.front().size, 5);
    EXPECT_TRUE(clipboard->written.isEmpty());
    EXPECT_TRUE(notices.isEmpty());
}

// Each case spoils the send in its own way, and the picture must still end up on the clipboard
// with a notice that says why. "during" runs while the overlay is open, between the choice of the
// room and the send. Only the refused send gets as far as making a file, because the room is
// checked before the attachment is made.
TEST_F(ScreenshotControllerTest, UndeliverableSendsCopyWithTheirReason) {
    struct Case {
        const char* name;
        std::function<void(FakeShotPane& pane, FakeShotPane& other, ScreenshotTargetRegistry& registry)> during;
        bool registerPane;
        QString notice;
        bool fileLeft;  // the attachment was made and must be gone again
    };
    const std::vector<Case> cases{
        {"no room", [](FakeShotPane&, FakeShotPane&, ScreenshotTargetRegistry&) {}, false,
         u"目前沒有可傳送的聊天室，已複製到剪貼簿"_s, false},
        {"another room opened", [](FakeShotPane&, FakeShotPane& other, ScreenshotTargetRegistry& r) { r.add(other.target); },
         true, u"聊天室已變更，未傳送，已複製到剪貼簿"_s, false},
        {"room locked", [](FakeShotPane& pane, FakeShotPane&, ScreenshotTargetRegistry&) { pane.canSend = false; }, true,
         u"目前沒有可傳送的聊天室，已複製到剪貼簿"_s, false},
        {"refused", [](FakeShotPane& pane, FakeShotPane&, ScreenshotTargetRegistry&) { pane.refuse = true; }, true,
         u"傳送失敗，已複製到剪貼簿"_s, true},
    };
    build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeShotPane pane;
        FakeShotPane other;
        other.room = 9;
        // The first case leaves the pane out of the registry, so no room is known when the overlay
        // opens.
        if (c.registerPane) registry->add(pane.target);
        notices.clear();
        clipboard->written.clear();
        made->clear();
        auto done = openOverlay();
        c.during(pane, other, *registry);
        controller->finish(ScreenshotSend{"png-3"});
        ASSERT_TRUE(*done);
        EXPECT_EQ(notices, QStringList{c.notice});
        EXPECT_EQ(clipboard->written, QList<QByteArray>{"png-3"});
        EXPECT_TRUE(pane.sent.isEmpty());
        // The factory notes each file it makes, so the count shows whether the send got that far.
        // The loop after it then checks that the file is gone from the disk; with no file made it
        // has nothing to check.
        EXPECT_EQ(made->size(), c.fileLeft ? 1 : 0);
        for (const QString& path : *made) EXPECT_FALSE(QFile::exists(path));
        // Both panes end with this pass of the loop while the registry lives on, and their
        // targets' callbacks point into them. They are taken out in every case, also where one was
        // never added.
        registry->remove(pane.target);
        registry->remove(other.target);
    }
}

// A copy has no further fallback, so all that is left is to tell the user. The session still ends
// normally.
TEST_F(ScreenshotControllerTest, FailingClipboardSaysSo) {
    clipboard->fail = true;
    build();
    auto done = openOverlay();
    controller->finish(ScreenshotCopy{"png-4"});
    ASSERT_TRUE(*done);
    EXPECT_EQ(notices, QStringList{u"無法複製到剪貼簿"_s});
}

// The second notice has the same text as the first. It has to be a new object, or a listener that
// compares notices would drop it and the user would see nothing for the second copy.
TEST_F(ScreenshotControllerTest, SameTextTwiceIsTwoNotices) {
    build();
    for (int i = 0; i < 2; ++i) {
        auto done = openOverlay();
        controller->finish(ScreenshotCopy{"png"});
        ASSERT_TRUE(*done);
    }
    EXPECT_EQ(notices, (QStringList{u"已複製到剪貼簿"_s, u"已複製到剪貼簿"_s}));
}

// The window was hidden when the session began, so a notice inside the app would go unseen. The
// text goes out as a system toast instead, and the focus returns to the program the user was in,
// not to this one.
TEST_F(ScreenshotControllerTest, SessionBegunInTheBackgroundNotifiesTheSystem) {
    window->snap = WindowSnapshot{false, false, false};
    build();
    auto done = openOverlay();
    controller->finish(ScreenshotCopy{"png"});
    ASSERT_TRUE(*done);
    EXPECT_EQ(*toasts, QStringList{u"已複製到剪貼簿"_s});
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(log->calls.contains(u"restore self=0 previous=1"_s));
}

// The key is sent to a plain widget that knows nothing of the session, so the controller has to
// see Escape wherever the focus is. The interceptor is asked first and cancels nothing when it
// takes the key.
TEST_F(ScreenshotControllerTest, EscapeCancelsUnlessTheOverlayTakesIt) {
    build();
    QWidget field;
    field.show();
    auto done = openOverlay();
    bool textOpen = true;
    // exchange returns true once and false from then on: the first Escape is taken by the open
    // text entry, the second is left to the controller.
    controller->setEscapeInterceptor([&textOpen] { return std::exchange(textOpen, false); });
    QKeyEvent first(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&field, &first);
    EXPECT_FALSE(*done);  // it closed the text entry
    QKeyEvent second(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&field, &second);
    EXPECT_TRUE(*done);
    // Outside a session Escape is left to others.
    EXPECT_FALSE(controller->handleEscape());
}

// An overlay that can't be shown again doesn't end the session: the error is printed once, and the
// session waits for an outcome until cancel() gives it one.
TEST_F(ScreenshotControllerTest, FailingShowOverlayIsOnlyPrinted) {
    window->failShowOverlay = true;
    build();
    ConsoleCapture console;
    auto done = openOverlay();
    EXPECT_EQ(console.starting(u"[screenshot] 還原視窗失敗："_s).size(), 1);
    EXPECT_FALSE(*done);
    controller->cancel();
    EXPECT_TRUE(*done);
}

// Month, day and time are padded with zeros to a fixed width, so 7 March 09:05:03 gives
// 20250307_090503. The app gets the focus back only if its window was visible, not minimised and
// in the foreground; each case after the first breaks one of these conditions.
TEST(ScreenshotSessionRules, FileNameAndRestorePlan) {
    EXPECT_EQ(screenshotFileName(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 9))), u"截圖_20251231_235909.png"_s);
    EXPECT_EQ(screenshotFileName(QDateTime(QDate(2025, 3, 7), QTime(9, 5, 3))), u"截圖_20250307_090503.png"_s);
    struct Case {
        WindowSnapshot snap;
        bool self;
    };
    const Case cases[] = {{{true, false, true}, true},
                          {{true, true, true}, false},
                          {{false, false, true}, false},
                          {{true, false, false}, false}};
    for (const Case& c : cases) {
        // Exactly one of the two focus flags is set. A toast is needed in just those cases where
        // the app doesn't get the focus back.
        EXPECT_EQ(decideWindowRestore(c.snap), (WindowRestorePlan{c.self, !c.self}));
        EXPECT_EQ(screenshotNoticeNeedsToast(c.snap), !c.self);
    }
    // Without a snapshot nothing is known about the window, and the notice stays inside the app.
    EXPECT_FALSE(screenshotNoticeNeedsToast(std::nullopt));
}

// The bytes are in the order blue, green, red, alpha: 00 00 ff ff has red and alpha full and reads
// as 0xFFFF0000.
TEST(ScreenshotSessionRules, DecodeCopiesTheBytesAndRefusesAWrongSize) {
    CapturedScreen shot;
    shot.rect = PixelRect{0, 0, 2, 1};
    shot.bytes = QByteArray::fromHex("0000ffff00ff00ff");  // red, then green
    const QImage image = await(decodeScreenshotBgra(shot));
    EXPECT_EQ(image.pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(image.pixel(1, 0), 0xFF00FF00u);
    // The image must have pixels of its own, so it stays valid after the capture's bytes are
    // changed or freed.
    EXPECT_NE(static_cast<const void*>(image.constBits()), static_cast<const void*>(shot.bytes.constData()));
    // 2 × 1 pixels need 8 bytes; with 7 the last pixel would be read past the end, so the decoder
    // has to throw before it copies.
    shot.bytes.chop(1);
    EXPECT_THROW(decodeScreenshotBgraNow(shot), ScreenshotStateError);
}

}  // namespace
