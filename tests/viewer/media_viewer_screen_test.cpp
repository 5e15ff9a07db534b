// The media viewer offscreen: opening, paging, zoom and swipe, rotation through the queue on a
// fake clock, updates from others, recalls in album mode, saving, load errors and annotating.
#include "features/viewer/media_viewer_screen.h"

#include "core/media/mirt_media_module.h"
#include "core/widgets/images/image_cache.h"
#include "core/widgets/images/media_fetcher.h"
#include "core/widgets/images/net_image.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/logic/chat_errors.h"
#include "features/viewer/annotation/annotation_controller.h"
#include "features/viewer/annotation/image_annotation_screen.h"
#include "features/viewer/viewer_files.h"
#include "features/viewer/viewer_page_view.h"
#include "features/viewer/viewer_pages.h"
#include "foundation/async/completer.h"
#include "foundation/stream/stream.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/test_http_server.h"

#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Encodes a one-colour picture in memory. The buffer must be open for writing before save, and the
// format has to be named because there is no file name to take it from.
QByteArray viewerPng(QColor color, QSize size = {64, 48}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The name follows from id and kind: "a" as an image is a.png, as a video a.ogv, and any other
// kind gets .pdf. Tests rely on this when they compare names, as with 標註_b.jpg.
MirtFileRef viewerFileOf(const QString& id, MirtFileKind kind, const QString& url) {
    MirtFileRef f;
    f.id = id;
    f.kind = kind;
    f.name = id + (kind == MirtFileKind::video ? u".ogv"_s : kind == MirtFileKind::image ? u".png"_s : u".pdf"_s);
    f.url = url;
    return f;
}

// A recall is marked by recalledAt alone. The recall tests pass an empty file list, so the viewer
// has to find the files to drop by the message id.
MirtMessageView viewerMessage(const QString& id, QList<MirtFileRef> files, bool recalled = false) {
    MirtMessageView m;
    m.id = id;
    m.roomId = 5;
    m.files = std::move(files);
    if (recalled) m.recalledAt = u"2026-01-01T00:00:00Z"_s;
    return m;
}

// A player that fails or gets ready when the test says so.
class ScriptedVideo final : public MirtMediaVideoView {
public:
    explicit ScriptedVideo(QWidget* parent) : MirtMediaVideoView(parent) {}
    void play() override { playing = true; }
    void pause() override { playing = false; }
    void seek(qint64 ms) override { position = ms; }
    bool isPlaying() const override { return playing; }
    qint64 positionMs() const override { return position; }
    qint64 durationMs() const override { return 3000; }
    QSize videoSize() const override { return {320, 240}; }
    // Stands in for the player's own status signal. onStatus is checked first, since a player that
    // nobody listens to has no callback to call.
    void report(Status status, const QString& error = {}) {
        if (onStatus) onStatus(status, error);
    }
    // Changed only by play and pause, so a test can read from it whether the page started or
    // stopped the player.
    bool playing = false;
    qint64 position = 0;
};

// A save dialog that answers at once. The path is taken by value, so the coroutine frame holds its
// own copy and does not depend on the caller's string.
QCoro::Task<std::optional<QString>> viewerPicked(QString path) { co_return std::optional<QString>(path); }

// Opens the viewer in a window with its surroundings replaced: the callbacks write down what the
// viewer asks for, and messages are pushed in through updates. Two kinds of time are in play. The
// viewer's delays follow the fake clock and need clock.advance, while pictures are fetched over
// local HTTP on the system clock and need waitUntil.
struct ViewerRig {
    FakeClock clock;
    TestHttpServer server;
    MirtMediaFetcher fetcher{MirtClock::system()};
    std::shared_ptr<MirtImageLoader> loader = std::make_shared<MirtImageLoader>(fetcher, nullptr);
    StreamController<MirtMessageView> updates;
    QWidget window;
    MediaViewerScreen* screen = nullptr;
    QList<std::pair<QString, int>> rotations;
    int closes = 0;
    // QPointers, because the players belong to their parent widgets. An entry turns null once its
    // player is destroyed, which the retry test checks.
    QList<QPointer<ScriptedVideo>> videos;
    QList<QString> sentNames;

    ViewerRig() {
        window.resize(900, 640);
        server.on("GET", u"/gone.png"_s, [](const TestRequest&) { return TestReply::error(410, u"gone"_s); });
    }
    // Registers the route and returns its full address, so the picture can be served as soon as
    // the viewer asks. The bytes are captured by value because the handler outlives this call.
    QString image(const QString& name, QColor color = Qt::red) {
        const QByteArray png = viewerPng(color);
        server.on("GET", u"/"_s + name, [png](const TestRequest&) {
            TestReply r;
            r.body = png;
            r.headers = {{"Content-Type", "image/png"}};
            return r;
        });
        return server.url(u"/"_s + name).toString();
    }
    // The id ties everything together: "a" is served at /a.png, is named a.png, and its page is
    // found as viewerImage_a.
    MirtFileRef img(const QString& id) { return viewerFileOf(id, MirtFileKind::image, image(id + u".png"_s)); }

    // Parameters for a viewer opened on the single message m1. Album tests reset messageId and
    // fill fileMessageIds instead, so that each file has its own message.
    MediaViewerParams params(QList<MirtFileRef> files, int index = 0) {
        MediaViewerParams p;
        p.files = std::move(files);
        p.index = index;
        p.messageId = u"m1"_s;
        p.clock = &clock;
        p.loader = loader;
        p.messageUpdates = updates.stream();
        // Records the call at once and returns the task of a static coroutine. The lambda is not a
        // coroutine itself: such a lambda reaches its captures through the lambda object, which
        // may be gone by the time it resumes.
        p.rotate = [this](QString id, int degrees) -> QCoro::Task<void> {
            rotations.append({id, degrees});
            return done();
        };
        p.close = [this] { ++closes; };
        // The parent widget owns the new player. The address is ignored, so nothing is loaded and
        // the test decides through report what happens.
        p.makeVideo = [this](QWidget* parent, const QUrl&) -> MirtMediaVideoView* {
            auto* v = new ScriptedVideo(parent);
            videos.append(v);
            return v;
        };
        return p;
    }
    static QCoro::Task<void> done() { co_return; }
    // The list is reached by pointer and has to outlive the task, while the address is moved or
    // copied into the coroutine's own frame.
    static QCoro::Task<bool> record(QList<QUrl>* list, QUrl url) {
        list->append(url);
        co_return true;
    }

    // The screen becomes a child of the window. Pending events are run before returning, so that
    // tests start with a screen that is shown and laid out.
    void open(MediaViewerParams p) {
        screen = new MediaViewerScreen(std::move(p), &window);
        screen->resize(window.size());
        window.show();
        drainEvents();
    }
    // Searches the whole window and not just the screen, and returns hidden widgets too. Use shown
    // when visibility matters.
    template <class T = QWidget>
    T* find(const QString& key) { return window.findChild<T*>(key); }
    // False both for a hidden widget and for one that does not exist, so a false result does not
    // tell which it was.
    bool shown(const QString& key) {
        auto* w = find(key);
        return w && w->isVisible();
    }
    // The arrows are told apart by their tooltip. The result is null if no button has that text,
    // and callers here use it unchecked.
    QToolButton* side(const QString& tip) {
        for (auto* b : screen->findChildren<QToolButton*>()) {
            if (b->toolTip() == tip) return b;
        }
        return nullptr;
    }
    // An empty text means that no notice is up.
    QString notice() {
        auto* bar = MirtSnackBarHost::of(screen)->current();
        return bar ? bar->text() : QString();
    }
    // Sent straight to the screen, so the test does not depend on keyboard focus. With repeat set,
    // the event looks like one from a key held down.
    void key(int k, bool repeat = false) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(screen, &e);
    }
    // A press, four moves in equal steps and a release, all at height 300. From 700 to 100 the
    // moves land on 550, 400, 250 and 100.
    void drag(int fromX, int toX) {
        auto* view = screen->pageView();
        const QPointF a(fromX, 300), b(toX, 300);
        QMouseEvent press(QEvent::MouseButtonPress, a, view->mapToGlobal(a), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(view, &press);
        for (int i = 1; i <= 4; ++i) {
            const QPointF at(fromX + (toX - fromX) * i / 4.0, 300);
            // As in a real drag, a move names no button that changed but lists the left one as
            // held.
            QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(view, &move);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, b, view->mapToGlobal(b), Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(view, &release);
    }
    // Sends only the double-click event, without the press and release that would come before it
    // from a real mouse.
    void doubleTap() {
        auto* view = screen->pageView();
        const QPointF at(400, 300);
        QMouseEvent e(QEvent::MouseButtonDblClick, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(view, &e);
    }
};

TEST(ViewerFiles, ExpiryIsA410StatusOrTheWord) {
    EXPECT_FALSE(isMirtFileExpired(nullptr));
    EXPECT_TRUE(isMirtFileExpired(std::make_exception_ptr(
        MirtMediaFetchError(MirtMediaFetchError::Kind::httpStatus, u"gone"_s, 410))));
    // For a fetch error the status decides and not the text: a 404 whose message reads "410" is
    // not expired.
    EXPECT_FALSE(isMirtFileExpired(std::make_exception_ptr(
        MirtMediaFetchError(MirtMediaFetchError::Kind::httpStatus, u"410"_s, 404))));
    // For other errors the text is searched for 410 standing by itself. "status:410" counts, while
    // "4100" and "a410" do not, because a digit or letter touches the number.
    const QList<std::pair<QString, bool>> texts = {
        {u"HTTP 410 Gone"_s, true}, {u"status:410"_s, true}, {u"4100 bytes"_s, false}, {u"a410"_s, false}, {u""_s, false}};
    for (const auto& [text, expired] : texts) {
        EXPECT_EQ(isMirtFileExpired(std::make_exception_ptr(MirtError(text))), expired) << text.toStdString();
    }
}

// The opener must not even be called for a refused scheme: of the four addresses just the https
// one ends up in opened, and the others return false.
TEST(ViewerFiles, OnlyWebAddressesAreOpenedElsewhere) {
    QList<QUrl> opened;
    auto opener = [&opened](QUrl url) { return ViewerRig::record(&opened, std::move(url)); };
    const QList<std::pair<QString, bool>> cases = {{u"file:///etc/passwd"_s, false},
                                                   {u"mailto:boss@example.com"_s, false},
                                                   {u"javascript:alert(1)"_s, false},
                                                   {u"https://cdn.example.com/a.pdf"_s, true}};
    for (const auto& [url, ok] : cases) {
        MirtFileRef f = viewerFileOf(u"f"_s, MirtFileKind::file, url);
        EXPECT_EQ(await(openMirtFileExternally(f, opener)), ok) << url.toStdString();
    }
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl(u"https://cdn.example.com/a.pdf"_s));
}

TEST(ViewerFiles, RecallRemovalKeepsTheCurrentFileOrTheOldPosition) {
    const QList<MirtFileRef> files = {viewerFileOf(u"a"_s, MirtFileKind::image, {}), viewerFileOf(u"b"_s, MirtFileKind::image, {}),
                                      viewerFileOf(u"c"_s, MirtFileKind::image, {}), viewerFileOf(u"d"_s, MirtFileKind::image, {})};
    const QHash<QString, QString> owners = {{u"a"_s, u"m1"_s}, {u"b"_s, u"m1"_s}, {u"c"_s, u"m2"_s}, {u"d"_s, u"m3"_s}};
    // m1 owns a and b, both before the current file c, so the position drops from 2 to 0 and still
    // points at c.
    auto before = mirtRemoveRecalledFiles(files, 2, owners, u"m1"_s);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->position, 0);
    EXPECT_FALSE(before->currentRemoved);
    // m3 owns d, the current file at 3. Three files are left, so the old position is cut back to
    // the last one, 2.
    auto currentLast = mirtRemoveRecalledFiles(files, 3, owners, u"m3"_s);
    ASSERT_TRUE(currentLast);
    EXPECT_TRUE(currentLast->currentRemoved);
    EXPECT_EQ(currentLast->position, 2);
    // m9 owns none of the files. No result at all lets the caller tell "nothing changed" from a
    // removal.
    EXPECT_FALSE(mirtRemoveRecalledFiles(files, 0, owners, u"m9"_s));
}

TEST(MediaViewerScreen, AnEmptyListShowsItsTextAndOnlyClose) {
    ViewerRig rig;
    rig.open(rig.params({}));
    EXPECT_TRUE(rig.shown(u"viewerEmpty"_s));
    EXPECT_EQ(rig.find<QLabel>(u"viewerEmpty"_s)->text(), u"沒有可顯示的檔案"_s);
    EXPECT_TRUE(rig.shown(u"viewerClose"_s));
    // These may be hidden or missing altogether; shown accepts both. The two side arrows below are
    // different: they must exist and be hidden, since the test dereferences them.
    for (const auto& key : {u"viewerRotateLeft"_s, u"viewerRotateRight"_s, u"viewerAnnotate"_s, u"viewerDownload"_s,
                            u"viewerPageView"_s, u"viewerPageIndicator"_s}) {
        EXPECT_FALSE(rig.shown(key)) << key.toStdString();
    }
    EXPECT_FALSE(rig.side(u"上一個"_s)->isVisible());
    EXPECT_FALSE(rig.side(u"下一個"_s)->isVisible());
    rig.key(Qt::Key_Escape);
    EXPECT_EQ(rig.closes, 1);
}

TEST(MediaViewerScreen, AStartBeyondTheListOpensTheLastFileAndOneFileHasNoArrows) {
    {
        ViewerRig rig;
        // Index 7 is past the three files, so it is cut back to the last one, index 2, which the
        // indicator counts from one as 3 / 3.
        rig.open(rig.params({rig.img(u"a"_s), rig.img(u"b"_s), rig.img(u"c"_s)}, 7));
        EXPECT_EQ(rig.screen->position(), 2);
        EXPECT_EQ(rig.find<QLabel>(u"viewerPageIndicator"_s)->text(), u"3 / 3"_s);
        EXPECT_TRUE(rig.side(u"上一個"_s)->isVisible());
        EXPECT_FALSE(rig.side(u"下一個"_s)->isVisible());
        EXPECT_TRUE(rig.shown(u"viewerImage_c"_s));
    }
    ViewerRig rig;
    rig.open(rig.params({rig.img(u"a"_s)}));
    EXPECT_FALSE(rig.side(u"上一個"_s)->isVisible());
    EXPECT_FALSE(rig.side(u"下一個"_s)->isVisible());
    // The keys stay usable when the arrows are hidden, so they must stop at both ends by
    // themselves.
    rig.key(Qt::Key_Right);
    rig.key(Qt::Key_Left);
    EXPECT_EQ(rig.screen->position(), 0);
}

// One press and two repeats go from 0 to 3, one page each. A repeat on the last file is ignored
// and does not wrap round to the first.
TEST(MediaViewerScreen, HeldArrowsPageWithTheirRepeats) {
    ViewerRig rig;
    rig.open(rig.params({rig.img(u"a"_s), rig.img(u"b"_s), rig.img(u"c"_s), rig.img(u"d"_s)}));
    rig.key(Qt::Key_Right);
    rig.key(Qt::Key_Right, true);
    rig.key(Qt::Key_Right, true);
    EXPECT_EQ(rig.screen->position(), 3);
    rig.key(Qt::Key_Right, true);  // the last file
    EXPECT_EQ(rig.screen->position(), 3);
    EXPECT_EQ(rig.find<QLabel>(u"viewerPageIndicator"_s)->text(), u"4 / 4"_s);
    rig.key(Qt::Key_Left);
    EXPECT_EQ(rig.screen->position(), 2);
    rig.side(u"上一個"_s)->click();
    EXPECT_EQ(rig.screen->position(), 1);
}

TEST(MediaViewerScreen, SwipeIsOffWhileZoomedAndBackAfterADoubleTap) {
    ViewerRig rig;
    rig.open(rig.params({rig.img(u"a"_s), rig.img(u"b"_s)}));
    auto* page = rig.find<MirtViewerImagePage>(u"viewerImage_a"_s);
    ASSERT_TRUE(page);
    // The double tap waits until the picture has loaded, so that the zoom is tried on a real
    // image.
    ASSERT_TRUE(waitUntil([&] { return page->image()->status() == MirtNetImage::Status::ready; }));
    rig.doubleTap();
    EXPECT_TRUE(rig.screen->isZoomed());
    EXPECT_DOUBLE_EQ(page->scale(), 2.5);
    // The very same drag is used twice. While zoomed it must leave the page alone, and after
    // zooming out it must turn to the next one, so only the zoom can explain the difference.
    rig.drag(700, 100);
    EXPECT_EQ(rig.screen->position(), 0);
    rig.doubleTap();
    EXPECT_FALSE(rig.screen->isZoomed());
    rig.drag(700, 100);
    EXPECT_EQ(rig.screen->position(), 1);
    EXPECT_EQ(rig.find<QLabel>(u"viewerPageIndicator"_s)->text(), u"2 / 2"_s);
    // The first page is found again by its key with its state.
    EXPECT_EQ(rig.find<MirtViewerImagePage>(u"viewerImage_a"_s), page);
}

// Each turn starts the 400 ms wait again. The turns come at 0 and 200, so nothing has been sent at
// 599 and one call with 180 goes out at 600.
TEST(MediaViewerScreen, TurnsWithin400MsSendOnlyTheSettledRotation) {
    ViewerRig rig;
    rig.open(rig.params({rig.img(u"a"_s)}));
    ASSERT_TRUE(rig.shown(u"viewerRotateRight"_s));
    rig.find<QToolButton>(u"viewerRotateRight"_s)->click();
    rig.clock.advance(200);
    rig.find<QToolButton>(u"viewerRotateRight"_s)->click();
    // The picture turns at once, before anything is sent: two quarter turns make 180.
    EXPECT_EQ(rig.screen->displayRotation(rig.screen->files()[0]), 180);
    EXPECT_EQ(rig.find<MirtViewerImagePage>(u"viewerImage_a"_s)->quarterTurns(), 2);
    rig.clock.advance(399);
    EXPECT_TRUE(rig.rotations.isEmpty());
    rig.clock.advance(1);
    ASSERT_EQ(rig.rotations.size(), 1);
    EXPECT_EQ(rig.rotations[0], std::make_pair(u"a"_s, 180));

    // Right and back left: nothing to send.
    rig.rotations.clear();
    // Plays the server's answer: the stored file now has 180 at version 1. Later turns are
    // measured against this value.
    MirtFileRef stored = rig.screen->files()[0];
    stored.rotation = 180;
    stored.rotationVer = 1;
    rig.updates.add(viewerMessage(u"m1"_s, {stored}));
    // 180 + 90 - 90 is the stored 180 again, so even after the wait has passed there is no call.
    rig.find<QToolButton>(u"viewerRotateRight"_s)->click();
    rig.find<QToolButton>(u"viewerRotateLeft"_s)->click();
    rig.clock.advance(1000);
    EXPECT_TRUE(rig.rotations.isEmpty());

    // Closing 100 ms after a turn sends it at once.
    rig.find<QToolButton>(u"viewerRotateLeft"_s)->click();
    rig.clock.advance(100);
    // Deleting the screen must send the waiting turn without the clock reaching 400 ms. One left
    // turn from the stored 180 gives 90.
    delete rig.screen;
    ASSERT_EQ(rig.rotations.size(), 1);
    EXPECT_EQ(rig.rotations[0], std::make_pair(u"a"_s, 90));
}

// The file starts at version 3. Version 2 arrives late and is dropped, version 4 is taken, so
// updates that come out of order cannot turn the picture back.
TEST(MediaViewerScreen, AnUpdateWithAnOlderRotationVersionChangesNothing) {
    ViewerRig rig;
    MirtFileRef a = rig.img(u"a"_s);
    a.rotation = 90;
    a.rotationVer = 3;
    rig.open(rig.params({a}));
    MirtFileRef older = a;
    older.rotation = 270;
    older.rotationVer = 2;
    rig.updates.add(viewerMessage(u"m1"_s, {older}));
    EXPECT_EQ(rig.screen->files()[0].rotation, 90);
    rig.updates.add(viewerMessage(u"other"_s, {older}));  // another message
    MirtFileRef newer = a;
    newer.rotation = 180;
    newer.rotationVer = 4;
    newer.name = u"renamed.png"_s;
    // Accepted because the message id matches and 4 is higher than 3. The new name in it is there
    // to show that nothing but the rotation is copied.
    rig.updates.add(viewerMessage(u"m1"_s, {newer}));
    EXPECT_EQ(rig.screen->files()[0].rotation, 180);
    EXPECT_EQ(rig.screen->files()[0].rotationVer, 4);
    EXPECT_EQ(rig.screen->files()[0].name, u"a.png"_s) << "only the rotation is taken";
    EXPECT_EQ(rig.find<MirtViewerImagePage>(u"viewerImage_a"_s)->quarterTurns(), 2);
}

TEST(MediaViewerScreen, AlbumRecallsMoveRemoveOrClose) {
    ViewerRig rig;
    auto p = rig.params({rig.img(u"a"_s), rig.img(u"b"_s), rig.img(u"c"_s), rig.img(u"d"_s)}, 2);
    // Album mode: with no single message, the owner of each file is looked up in this map. c and d
    // share m3, so one recall can take away two files.
    p.messageId.reset();
    p.fileMessageIds = QHash<QString, QString>{{u"a"_s, u"m1"_s}, {u"b"_s, u"m2"_s}, {u"c"_s, u"m3"_s}, {u"d"_s, u"m3"_s}};
    rig.open(std::move(p));
    auto* pageC = rig.find<MirtViewerImagePage>(u"viewerImage_c"_s);
    ASSERT_TRUE(pageC);

    // Before the current file: it stays on screen at its new place, quietly.
    rig.updates.add(viewerMessage(u"m1"_s, {}, true));
    EXPECT_EQ(rig.screen->position(), 1);
    EXPECT_EQ(rig.screen->files()[rig.screen->position()].id, u"c"_s);
    EXPECT_EQ(rig.find<MirtViewerImagePage>(u"viewerImage_c"_s), pageC);
    EXPECT_TRUE(rig.notice().isEmpty());

    // The current file's message: the file now at that position, and the notice.
    rig.updates.add(viewerMessage(u"m3"_s, {}, true));
    ASSERT_EQ(rig.screen->files().size(), 1);
    EXPECT_EQ(rig.screen->position(), 0);
    EXPECT_EQ(rig.screen->files()[0].id, u"b"_s);
    EXPECT_EQ(rig.notice(), u"這則訊息已收回"_s);
    EXPECT_FALSE(rig.find(u"viewerImage_c"_s));
    EXPECT_EQ(rig.closes, 0);

    // The last message: recalled for good, and the viewer closes.
    rig.updates.add(viewerMessage(u"m2"_s, {}, true));
    EXPECT_TRUE(rig.screen->isRecalled());
    EXPECT_TRUE(rig.shown(u"viewerRecalled"_s));
    EXPECT_FALSE(rig.shown(u"viewerDownload"_s));
    EXPECT_EQ(rig.closes, 1);
}

// The turn is still waiting when the recall comes. The clock then runs well past the 400 ms, which
// would send the turn if the recall had not dropped it.
TEST(MediaViewerScreen, ARecalledMessageStopsItsWaitingTurn) {
    ViewerRig rig;
    rig.open(rig.params({rig.img(u"a"_s)}));
    rig.find<QToolButton>(u"viewerRotateRight"_s)->click();
    rig.updates.add(viewerMessage(u"m1"_s, {}, true));
    EXPECT_TRUE(rig.shown(u"viewerRecalled"_s));
    EXPECT_EQ(rig.find<QLabel>(u"viewerRecalled"_s)->text(), u"這則訊息已收回"_s);
    rig.clock.advance(1000);
    EXPECT_TRUE(rig.rotations.isEmpty());
    EXPECT_EQ(rig.closes, 1);
}

// Holds the save dialog open: pickSavePath returns a future that stays unfinished until the test
// completes picked with a path, or with nothing for a cancel.
struct SaveRig : ViewerRig {
    Completer<std::optional<QString>> picked;
    QTemporaryDir dir;
    SaveRig() {
        auto p = params({viewerFileOf(u"a"_s, MirtFileKind::image, image(u"a.png"_s))});
        p.pickSavePath = [this](QString) { return picked.future(); };
        open(std::move(p));
    }
};

TEST(MediaViewerScreen, TwoSavePressesWithTheDialogOpenTellTheUserAndACancelShowsNothing) {
    SaveRig rig;
    rig.find<QToolButton>(u"viewerDownload"_s)->click();
    // The first press is still waiting for a path, so this one must not open a second dialog; it
    // only shows the notice.
    rig.find<QToolButton>(u"viewerDownload"_s)->click();
    EXPECT_EQ(rig.notice(), u"另存視窗已開啟，請先選擇存放位置"_s);
    // Cleared first, so that a notice seen after the cancel could only come from the cancel.
    MirtSnackBarHost::of(rig.screen)->hideCurrent();
    rig.picked.complete(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !rig.screen->isSaving(); }));
    EXPECT_TRUE(rig.notice().isEmpty());
}

TEST(MediaViewerScreen, SaveResultsTellWhatHappened) {
    // The numbers are the statuses the server answers with. -1 is a marker for a failed write: the
    // server then answers 200, but the target's folder does not exist.
    const QList<std::pair<int, QString>> cases = {{200, u"已儲存檔案"_s},
                                                  {410, u"檔案已過期，無法下載"_s},
                                                  {403, u"下載連結已逾時，請重新整理後再試"_s},
                                                  {500, u"無法取得檔案，請稍後再試"_s},
                                                  {-1, u"無法寫入所選位置，請確認可寫入且空間足夠"_s}};
    // A new rig for each case, so no notice is carried over from the one before.
    for (const auto& [status, text] : cases) {
        ViewerRig rig;
        QTemporaryDir dir;
        rig.server.on("GET", u"/f.pdf"_s, [status](const TestRequest&) {
            TestReply r;
            r.status = status < 0 ? 200 : status;
            r.body = "%PDF-1.4";
            return r;
        });
        auto p = rig.params({viewerFileOf(u"f"_s, MirtFileKind::file, rig.server.url(u"/f.pdf"_s).toString())});
        const QString target = status < 0 ? dir.path() + u"/missing/folder/f.pdf"_s : dir.path() + u"/f.pdf"_s;
        p.pickSavePath = [target](QString) { return viewerPicked(target); };
        rig.open(std::move(p));
        rig.find<QToolButton>(u"viewerDownload"_s)->click();
        // This ends at once unless the click has already set isSaving, so the viewer has to set it
        // before the click returns.
        ASSERT_TRUE(waitUntil([&] { return !rig.screen->isSaving(); })) << status;
        EXPECT_EQ(rig.notice(), text) << status;
        // Only a successful save leaves a file to read; its bytes must match what the server sent.
        if (status == 200) {
            QFile saved(target);
            ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
            EXPECT_EQ(saved.readAll(), QByteArray("%PDF-1.4"));
        }
    }
}

TEST(MediaViewerScreen, VideoFailuresShowTheirFormsAndRetryMakesANewPlayer) {
    ViewerRig rig;
    // The bracket is never closed, so this is not a valid address. The page must show its error
    // without making a player.
    MirtFileRef bad = viewerFileOf(u"v1"_s, MirtFileKind::video, u"http://[::1"_s);
    MirtFileRef separate = viewerFileOf(u"v2"_s, MirtFileKind::video, rig.server.url(u"/v2.ogv"_s).toString());
    // v2 has a playUrl apart from its url and v1 has none. That goes with the hint below: v2's
    // failure says the video may still be converting, v1's shows no hint.
    separate.playUrl = rig.server.url(u"/v2-play.ogv"_s).toString();
    rig.open(rig.params({bad, separate}));
    auto* page = rig.find<MirtViewerVideoPage>(u"viewerVideo_v1"_s);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->error(), u"網址格式錯誤"_s);
    EXPECT_TRUE(rig.videos.isEmpty());
    EXPECT_EQ(page->findChild<QLabel*>(u"viewerLoadError"_s)->text(), u"無法載入影片"_s);
    EXPECT_FALSE(page->findChild<QLabel*>(u"viewerLoadHint"_s));
    EXPECT_TRUE(page->findChild<QAbstractButton*>(u"viewerRetry"_s));

    rig.key(Qt::Key_Right);
    auto* second = rig.find<MirtViewerVideoPage>(u"viewerVideo_v2"_s);
    ASSERT_TRUE(second);
    // The first player is made only now that v2 is on screen; opening the viewer on v1 made none.
    ASSERT_EQ(rig.videos.size(), 1);
    auto first = rig.videos[0];
    first->report(MirtMediaVideoView::Status::failed, u"Not Found"_s);
    auto* hint = second->findChild<QLabel*>(u"viewerLoadHint"_s);
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text(), u"影片可能仍在轉檔處理中，請稍後再試"_s);
    // Retry replaces the player and does not reuse it. After pending events have run there are two
    // entries, and the QPointer to the old one has turned null.
    second->findChild<QAbstractButton*>(u"viewerRetry"_s)->click();
    drainEvents();
    ASSERT_EQ(rig.videos.size(), 2);
    EXPECT_FALSE(first) << "the old player is gone";
    EXPECT_FALSE(second->error());
    // Becoming ready starts playback without a tap.
    rig.videos[1]->report(MirtMediaVideoView::Status::ready);
    EXPECT_TRUE(rig.videos[1]->playing);
    EXPECT_TRUE(second->isVisible());
    // isHidden asks only whether this widget itself was hidden, so the result does not depend on
    // its parents being visible.
    EXPECT_FALSE(second->findChild<QWidget*>(u"viewerVideoProgress"_s)->isHidden());
    // A tap on a playing video pauses it and brings up the play symbol.
    second->tap();
    EXPECT_FALSE(rig.videos[1]->playing);
    EXPECT_TRUE(second->findChild<QWidget*>(u"viewerPlaySymbol"_s)->isVisible());
}

// The server answers this address with 410. Trying again cannot bring the file back, so the retry
// button must not exist at all, not merely be hidden.
TEST(MediaViewerScreen, AnExpiredImageSaysSoWithoutRetry) {
    ViewerRig rig;
    rig.open(rig.params({viewerFileOf(u"a"_s, MirtFileKind::image, rig.server.url(u"/gone.png"_s).toString())}));
    ASSERT_TRUE(waitUntil([&] { return rig.find(u"viewerExpired"_s) != nullptr; }));
    EXPECT_TRUE(rig.shown(u"viewerExpired"_s));
    EXPECT_EQ(rig.find<QLabel>(u"viewerExpired"_s)->text(), u"檔案已過期"_s);
    EXPECT_FALSE(rig.find(u"viewerRetry"_s));
}

TEST(MediaViewerScreen, AnOtherFileOpensOnlyItsWebAddress) {
    ViewerRig rig;
    QList<QUrl> opened;
    auto p = rig.params({viewerFileOf(u"f"_s, MirtFileKind::file, u"https://cdn.example.com/f.pdf"_s)});
    // Takes the place of the system's browser, so the address is only written down.
    p.openUrl = [&opened](QUrl url) { return ViewerRig::record(&opened, std::move(url)); };
    rig.open(std::move(p));
    EXPECT_FALSE(rig.shown(u"viewerRotateRight"_s));
    EXPECT_FALSE(rig.shown(u"viewerAnnotate"_s));
    rig.find<QAbstractButton>(u"viewerOpenFile"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened[0], QUrl(u"https://cdn.example.com/f.pdf"_s));
}

// Album mode matters here: the recall of m1 takes only a, so the viewer stays open with b and the
// same test can go on to a send that works.
TEST(MediaViewerScreen, AnAnnotationAfterTheRecallIsRefusedAndASendIsAnnounced) {
    ViewerRig rig;
    auto p = rig.params({rig.img(u"a"_s), rig.img(u"b"_s)});
    p.messageId.reset();
    p.fileMessageIds = QHash<QString, QString>{{u"a"_s, u"m1"_s}, {u"b"_s, u"m2"_s}};
    // Keeps only the name. An entry here means that the viewer really handed an image on, so the
    // list has to stay empty after the refusal.
    p.send = [&rig](QByteArray, QString name) -> QCoro::Task<void> {
        rig.sentNames.append(name);
        return ViewerRig::done();
    };
    rig.open(std::move(p));
    ASSERT_TRUE(rig.shown(u"viewerAnnotate"_s));
    // Goes through the editors and takes one that is visible and loaded, since a closed one may
    // still be a child of the window. Null after the wait runs out, so callers check it.
    const auto openEditor = [&rig]() -> ImageAnnotationScreen* {
        rig.find<QToolButton>(u"viewerAnnotate"_s)->click();
        ImageAnnotationScreen* editor = nullptr;
        waitUntil([&] {
            for (auto* e : rig.window.findChildren<ImageAnnotationScreen*>()) {
                if (e->isVisible() && e->isLoaded()) editor = e;
            }
            return editor != nullptr;
        });
        return editor;
    };
    auto* editor = openEditor();
    ASSERT_TRUE(editor);
    QTest::mouseClick(editor->findChild<QWidget*>(u"annotationCanvas"_s), Qt::LeftButton, {}, {10, 10});
    // The editor is open on a at this point and stays usable, so the recall has to be noticed when
    // sending.
    rig.updates.add(viewerMessage(u"m1"_s, {}, true));  // the image's message goes meanwhile
    editor->send();
    ASSERT_TRUE(waitUntil([&] { return !editor->isSending(); }));
    // The refusal is looked for in the labels of the whole window, and by contains, so the test
    // does not depend on where the text is placed or what surrounds it.
    const auto labels = rig.window.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text().contains(u"原訊息已收回，無法傳送"_s);
    }));
    EXPECT_TRUE(rig.sentNames.isEmpty());
    // The editor may be deleted or just hidden when it finishes. The QPointer makes both cases
    // testable without touching a dead object.
    QPointer<ImageAnnotationScreen> first(editor);
    // Emitted by the test in place of the user leaving the editor without a result.
    Q_EMIT editor->finished(false);
    ASSERT_TRUE(waitUntil([&] { return !first || !first->isVisible(); }));

    // The file left is b (m2): it goes out, and the viewer says so.
    auto* again = openEditor();
    ASSERT_TRUE(again);
    QTest::mouseClick(again->findChild<QWidget*>(u"annotationCanvas"_s), Qt::LeftButton, {}, {10, 10});
    again->send();
    ASSERT_TRUE(waitUntil([&] { return rig.notice() == u"已傳送標註圖片到聊天室"_s; }));
    // One name exactly: b.png became 標註_b.jpg, and the refused image was not sent later on.
    EXPECT_EQ(rig.sentNames, QList<QString>{u"標註_b.jpg"_s});
}

}  // namespace
