// Files dropped on the conversation pane and the pane as a screenshot target, signed in against
// the development back end: what is dropped is uploaded, reported while it uploads and shown in
// the timeline.
#include "features/chat/data/mirt_chat_api.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/chat/providers/room_timeline.h"
#include "features/chat/views/message/mirt_upload_progress_bar.h"
#include "features/chats/conversation/conversation_pane.h"
#include "features/chats/conversation/conversation_providers.h"
#include "features/screenshot/screenshot_targets.h"
#include "support/dev_team_page_rig.h"

#include <QtCore/QMimeData>
#include <QtGui/QDropEvent>
#include <QtGui/QImage>

using namespace Qt::StringLiterals;

namespace {

// Sends drag and drop events to a ConversationPane and checks the result on both sides: the
// message list the server returns and the widgets the pane shows. The fixture builds the pane
// inside the rig's page, and the tests that drop files first wait for the header title and the
// composer. drop() notes whether the drop layer was up between its two events, because the layer
// is gone again once the drop is handled. The last test drops nothing and follows the screenshot
// target registry while the pane is opened, hidden and destroyed.
constexpr qint64 kTeam = 10;  // ana, ben and cleo
constexpr qint64 kAnaAndBen = 20;

class ConversationDropTest : public DevTeamPageRig {
protected:
    // The pane is owned here but is also a child of the rig's page. Resetting it first takes it
    // out of the page's children, so it is deleted once and is gone before the rig's own teardown
    // runs.
    void TearDown() override {
        pane.reset();
        DevTeamPageRig::TearDown();
    }

    // Returns once the pending events are handled, which does not mean the room has loaded; tests
    // that need the room call roomShown() afterwards.
    ConversationPane* open(qint64 roomId) {
        pane = std::make_unique<ConversationPane>(*container, roomId, false, std::nullopt, std::nullopt, &page);
        pane->resize(page.size());
        pane->show();
        drainEvents();
        return pane.get();
    }
    // Writes a real 64 x 48 PNG into the temporary directory, so the upload has a readable file. A
    // path built with dir.filePath() alone stands for a file that does not exist.
    QString picture(const QString& name) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    // The operating system's drag of these paths entering the pane and dropped.
    void drop(const QStringList& paths) {
        // The events go straight to the child widget that handles drops. A failed assertion here
        // leaves this helper, not the test that called it.
        QWidget* target = pane->findChild<QWidget*>(u"conversationBody"_s);
        ASSERT_TRUE(target);
        // The events hold just a pointer to this object. It can live on the stack because
        // sendEvent() returns after delivery, so it outlives both events.
        QMimeData mime;
        QList<QUrl> urls;
        for (const auto& p : paths) urls.append(QUrl::fromLocalFile(p));
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        // Must be read between the two events: the enter event has been handled by now, and the
        // drop hides the layer again.
        dropLayerShown = pane->findChild<QWidget*>(u"dropHoverLayer"_s)->isVisible();
        QDropEvent dropped(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
    }
    // The server's messages of the room that carry files.
    QList<MirtMessageView> withFiles(qint64 roomId) {
        // Asks the server and not the local timeline, so a message that is still waiting to be
        // sent does not count.
        QList<MirtMessageView> out;
        const auto page = await(container->read(mirtChatApiProvider)->messages(roomId, 50));
        for (const auto& m : page.messages) {
            if (!m.files.isEmpty()) out.append(m);
        }
        return out;
    }
    // The title label exists before it has a name, so an empty accessible name still counts as
    // loading. The composer has to be there as well.
    bool roomShown() {
        return waitUntil([&] {
            auto* title = pane->findChild<QLabel*>(u"roomTitle"_s);
            return title && !title->accessibleName().isEmpty() && pane->findChild<QWidget*>(u"chatComposer"_s);
        });
    }

    std::unique_ptr<ConversationPane> pane;
    // Holds the reading of the latest drop() and stays false when the drag was refused.
    bool dropLayerShown = false;
};

TEST_F(ConversationDropTest, ADroppedPictureUploadsWithProgressAndShowsInTheTimeline) {
    const auto repository = signInAs(u"ana"_s);
    open(kTeam);
    ASSERT_TRUE(roomShown());
    QList<int> percents;
    // Listening starts before the drop so that early reports are not missed. Empty reports and
    // those of other rooms are passed over.
    const Subscription progress = repository->uploadProgress().listen(
        [&](const std::optional<MirtUploadProgress>& p) {
            if (p && p->roomId == kTeam) percents.append(p->percent);
        });

    drop({picture(u"海邊.png"_s)});
    EXPECT_TRUE(dropLayerShown) << "the drag shows the drop layer";
    EXPECT_FALSE(pane->findChild<QWidget*>(u"dropHoverLayer"_s)->isVisible()) << "the drop takes it away";
    ASSERT_TRUE(waitUntil([&] { return withFiles(kTeam).size() == 1; }));
    const MirtMessageView sent = withFiles(kTeam)[0];
    ASSERT_EQ(sent.files.size(), 1);
    EXPECT_EQ(sent.files[0].name, u"海邊.png"_s);

    ASSERT_FALSE(percents.isEmpty());
    // The steps in between are left open; what counts is that reports came and that the last one
    // was 100.
    EXPECT_EQ(percents.last(), 100);
    auto* bar = pane->findChild<MirtUploadProgressBar*>();
    ASSERT_TRUE(bar);
    ASSERT_TRUE(bar->progress());
    EXPECT_EQ(bar->progress()->percent, 100) << "the strip followed the upload to its end";
    EXPECT_TRUE(waitUntil([&] {
        // The key uses the server's message id, so the bubble is found once the row stands for the
        // delivered message.
        auto* bubble = pane->findChild<QWidget*>(u"bubble_"_s + sent.id);
        return bubble && bubble->isVisible();
    })) << "the message shows in the timeline";
}

TEST_F(ConversationDropTest, AnUnreadableFileIsSkippedWithItsNoticeAndTheRestGoInOneMessage) {
    signInAs(u"ana"_s);
    open(kTeam);
    ASSERT_TRUE(roomShown());
    // The missing file sits between two good ones, which shows that skipping it neither stops the
    // rest nor changes their order.
    drop({picture(u"a.png"_s), dir.filePath(u"gone.png"_s), picture(u"b.png"_s)});
    EXPECT_EQ(notice(), u"無法讀取「gone.png」，已略過"_s);
    ASSERT_TRUE(waitUntil([&] { return withFiles(kTeam).size() == 1; }));
    QStringList names;
    const auto messages = withFiles(kTeam);
    for (const auto& f : messages[0].files) names.append(f.name);
    EXPECT_EQ(names, (QStringList{u"a.png"_s, u"b.png"_s}));
}

TEST_F(ConversationDropTest, ALockedConversationIgnoresDrops) {
    signInAs(u"ana"_s);
    open(kAnaAndBen);
    ASSERT_TRUE(roomShown());
    // Blocked on the server; the local lock makes the pane ask for the detail that says so.
    await(container->notifier(mirtBlocksProvider)->block(2));
    container->notifier(mirtLocalLockedRoomsProvider)->lock(kAnaAndBen);
    ASSERT_TRUE(waitUntil([&] {
        auto* lock = pane->findChild<QWidget*>(u"directLockBanner"_s);
        return lock && lock->isVisible();
    }));
    // An unreadable file would be named in a notice at once if the drop were taken.
    drop({dir.filePath(u"gone.png"_s), picture(u"c.png"_s)});
    // The flag is read after the enter event, so false means the drag was already refused before
    // anything was dropped.
    EXPECT_FALSE(dropLayerShown);
    EXPECT_EQ(notice(), QString());
    const auto timeline = container->read(roomTimelineProvider(kAnaAndBen));
    for (const auto& m : timeline.rawMessages()) {
        EXPECT_TRUE(m.attachments.isEmpty()) << "nothing was queued";
    }
}

TEST_F(ConversationDropTest, ThePaneIsAScreenshotTargetWhileItLives) {
    signInAs(u"ana"_s);
    const auto registry = container->read(screenshotTargetRegistryProvider);
    open(kTeam);
    // The pane registers as soon as it is opened. Sending and the room's name come later, which is
    // why they are awaited below.
    ASSERT_EQ(registry->targets().size(), 1u);
    const auto target = registry->targets()[0];
    EXPECT_EQ(registry->current(), target);
    EXPECT_EQ(target->roomId(), kTeam);
    ASSERT_TRUE(waitUntil([&] { return target->canSend() && target->roomName() == u"Team"_s; }));

    // A screenshot the composer refuses (over the picture limit) fails as a refusal.
    ChatLocalAttachment huge;
    huge.path = dir.filePath(u"shot.png"_s);
    huge.name = u"shot.png"_s;
    huge.mime = u"image/png"_s;
    // 11 x 1024 x 1024 = 11,534,336 bytes. The size is simply declared here; no such file is
    // written.
    huge.size = 11 * 1024 * 1024;
    EXPECT_THROW(await(target->send(huge)), ScreenshotSendRefused);

    // Hiding is enough to make the target inactive and leave the registry without a current one;
    // destroying the pane then removes its entry.
    pane->hide();
    EXPECT_FALSE(target->isActive());
    EXPECT_EQ(registry->current(), nullptr);
    pane.reset();
    EXPECT_TRUE(registry->targets().empty());
}

}  // namespace
