// The viewer's route against the development back end in-process: opened by a tap in the
// conversation, turns stored for the room, and an annotated copy sent into the room as a new
// image message.
#include "core/widgets/images/net_image.h"
#include "features/shell/main_shell.h"
#include "features/viewer/annotation/image_annotation_screen.h"
#include "features/viewer/media_viewer_screen.h"
#include "features/viewer/viewer_pages.h"
#include "features/chat/models/mirt_service_config.h"
#include "routing/app_router.h"
#include "routing/router_view.h"
#include "routing/viewer_page.h"
#include "routing/viewer_route.h"
#include "support/dev_team_page_rig.h"

#include <QtCore/QUuid>
#include <QtGui/QImage>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Runs the viewer against the in-process server. The tests act as ana, while images are posted and
// the room is read back through a separate api made for ben, so what the server stored is checked
// apart from what the viewer believes.
class ViewerDevserverTest : public DevTeamPageRig {
protected:
    // The constructor runs before SetUp, so the override is already in the list when the base rig
    // starts setting up.
    ViewerDevserverTest() { extraOverrides.push_back(mirtViewerRouteOverride()); }
    // File addresses are relative to the service's web address: this server's.
    void SetUp() override {
        DevTeamPageRig::SetUp();
        // The addresses are shared state reached through free functions, so the old set is kept
        // for TearDown. Only webAddress differs in the copy that is put in place.
        saved = mirtServiceAddresses();
        auto addresses = saved;
        addresses.webAddress = dev->baseUrl();
        mirtSetServiceAddresses(addresses);
    }
    void TearDown() override {
        // Put back before the base tears down, in the reverse order of SetUp, so that a later test
        // in the same process does not inherit the address of this test's server.
        mirtSetServiceAddresses(saved);
        DevTeamPageRig::TearDown();
    }
    MirtServiceAddresses saved;
    static constexpr qint64 kTeamRoom = 10;  // ana, ben and cleo

    // An image message of the handle's in the team room, as the server stored it.
    MirtMessageView postImageAs(const QString& handle, const QString& name) {
        // The first test compares the loaded picture with this 320 x 200 size, so change both
        // together.
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(QColor(0x26, 0xA6, 0x9A));
        const QString path = dir.path() + u"/"_s + name;
        image.save(path, "PNG");
        const auto api = devserver_e2e::apiFor(*dev, clock, handle);
        MirtUploadFile file;
        file.path = path;
        // Posting takes two steps: the upload gives the file its id, and the message then refers
        // to the file by that id.
        const auto uploaded = await(api->upload(file, kTeamRoom, name, u"image/png"_s));
        MirtSendBody body;
        // A new UUID for each post, so two messages never share a client id.
        body.clientMsgId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        body.kind = MirtMessageKind::image;
        body.fileIds = {uploaded.id};
        return await(api->send(kTeamRoom, body)).message;
    }
    // Asks the server anew through the handle's own api and not through the viewer's repository,
    // so the answer cannot come from the state under test.
    QList<MirtMessageView> roomMessages(const QString& handle) {
        const auto api = devserver_e2e::apiFor(*dev, clock, handle);
        return await(api->messages(kTeamRoom, 50)).messages;
    }
};

TEST_F(ViewerDevserverTest, ATapOnAnImageInTheConversationOpensTheViewerOnIt) {
    ASSERT_TRUE(signInAs(u"ana"_s));
    const auto posted = postImageAs(u"ben"_s, u"harbour.png"_s);
    // value(0) gives a default file when the list is empty, so a failed post shows up as a missing
    // widget below and not as an index out of range.
    const QString fileId = posted.files.value(0).id;
    auto router = container->read(appRouterProvider);
    router->router().go(u"/chats/10"_s);
    auto view = std::make_unique<RouterView>(*container, router, &MainShell::create);
    view->resize(900, 700);
    view->show();
    // Goes through every widget with the name and returns the first visible one, because a hidden
    // widget of the same name would take no click. Null means none is visible yet, which the waits
    // below poll on.
    const auto visible = [&](const QString& key) -> QWidget* {
        for (auto* w : view->findChildren<QWidget*>(key)) {
            if (w->isVisible()) return w;
        }
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return visible(u"media_"_s + fileId) != nullptr; }, 10000));
    QTest::mouseClick(visible(u"media_"_s + fileId), Qt::LeftButton);

    // The route and the screen are waited for one after the other: the router's location can
    // change before the screen is visible.
    ASSERT_TRUE(waitUntil([&] { return router->router().current().fullLocation == u"/viewer"_s; }));
    MediaViewerScreen* viewer = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        viewer = qobject_cast<MediaViewerScreen*>(visible(u"MediaViewerScreen"_s));
        return viewer != nullptr;
    }));
    // The conversation opens the room's media, each file with its message.
    EXPECT_FALSE(viewer->params().messageId);
    // An assertion and not an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(viewer->params().fileMessageIds);
    EXPECT_EQ(viewer->params().fileMessageIds->value(fileId), posted.id);
    ASSERT_EQ(viewer->files().size(), 1);
    EXPECT_EQ(viewer->files()[0].id, fileId);
    // The page shows the picture from the server's signed address.
    auto* image = viewer->findChild<MirtViewerImagePage*>(u"viewerImage_"_s + fileId);
    ASSERT_TRUE(image && image->image());
    ASSERT_TRUE(waitUntil([&] { return image->image()->status() == MirtNetImage::Status::ready; }, 10000));
    EXPECT_EQ(image->image()->picture().size(), QSize(320, 200));
    // The view is destroyed here, while the router and the container it was built on still exist.
    view.reset();
}

// 90 + 90 = 180 has to reach the server as one change. rotationVer 1 proves it: two stored turns
// would end at the same angle with a higher version.
TEST_F(ViewerDevserverTest, TwoRightTurnsAreStoredOnceAs180ForTheRoom) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    const auto posted = postImageAs(u"ben"_s, u"whiteboard.png"_s);
    // Listening starts before the turns, so the update they cause cannot be missed.
    QList<MirtMessageView> seen;
    auto listening = repository->messageUpdates().listen([&seen](const MirtMessageView& m) { seen.append(m); });

    ViewerArgs args;
    args.canRotate = true;
    args.files = posted.files;
    args.messageId = posted.id;
    args.roomId = kTeamRoom;
    auto* viewerPage = new ViewerPage(*container, args, &page);
    viewerPage->resize(page.size());
    viewerPage->show();
    drainEvents();
    auto* right = viewerPage->findChild<QToolButton*>(u"viewerRotateRight"_s);
    ASSERT_TRUE(right && right->isVisible());
    // Both clicks run without going back to the event loop, so the second turn comes while the
    // first still waits to be sent.
    right->click();
    right->click();
    ASSERT_TRUE(waitUntil([&] {
        // Other updates may arrive as well, so any one with this id and 180 degrees will do. The
        // isEmpty check has to come before files[0].
        return std::any_of(seen.cbegin(), seen.cend(), [&](const MirtMessageView& m) {
            return m.id == posted.id && !m.files.isEmpty() && m.files[0].rotation == 180;
        });
    }, 10000));
    // Ben reads it as the room has it: one change, 180 degrees.
    const auto messages = roomMessages(u"ben"_s);
    const auto it = std::find_if(messages.cbegin(), messages.cend(), [&](const MirtMessageView& m) { return m.id == posted.id; });
    ASSERT_NE(it, messages.cend());
    EXPECT_EQ(it->files[0].rotation, 180);
    EXPECT_EQ(it->files[0].rotationVer, 1);
    EXPECT_EQ(viewerPage->viewer()->files()[0].rotation, 180);
    // Deleted by hand although page is its parent. Qt takes a deleted child off its parent's list,
    // so it is not deleted a second time.
    delete viewerPage;
}

TEST_F(ViewerDevserverTest, AnAnnotationGoesIntoTheRoomAsANewImage) {
    const auto repository = signInAs(u"ana"_s);
    ASSERT_TRUE(repository);
    const auto posted = postImageAs(u"ben"_s, u"plan.v2.png"_s);
    ViewerArgs args;
    args.canSend = true;
    args.files = posted.files;
    args.messageId = posted.id;
    args.roomId = kTeamRoom;
    auto* viewerPage = new ViewerPage(*container, args, &page);
    viewerPage->resize(page.size());
    viewerPage->show();
    drainEvents();
    // The button need not be visible right after the page is shown, so the test polls for it
    // before clicking.
    ASSERT_TRUE(waitUntil([&] {
        auto* b = viewerPage->findChild<QToolButton*>(u"viewerAnnotate"_s);
        return b && b->isVisible();
    }));
    viewerPage->findChild<QToolButton*>(u"viewerAnnotate"_s)->click();
    ImageAnnotationScreen* editor = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        editor = page.window()->findChild<ImageAnnotationScreen*>();
        return editor && editor->isLoaded();
    }));
    QTest::mouseClick(page.window()->findChild<QWidget*>(u"annotationCanvas"_s), Qt::LeftButton, {}, {20, 20});
    editor->send();
    // Either sign ends the wait, the notice or the closed editor, since polling could miss one of
    // them. The proof that the image was sent is the room's content below.
    ASSERT_TRUE(waitUntil([&] { return notice() == u"已傳送標註圖片到聊天室"_s || page.window()->findChild<ImageAnnotationScreen*>() == nullptr; }));
    ASSERT_TRUE(waitUntil([&] {
        const auto messages = roomMessages(u"ben"_s);
        return std::any_of(messages.cbegin(), messages.cend(), [](const MirtMessageView& m) {
            // Only the last suffix is replaced: plan.v2.png becomes 標註_plan.v2.jpg, with the inner
            // dot kept. The size limit is 10 x 1024 x 1024 = 10,485,760 bytes.
            return m.files.size() == 1 && m.files[0].name == u"標註_plan.v2.jpg"_s && m.files[0].size <= 10'485'760 &&
                   m.files[0].kind == MirtFileKind::image;
        });
    }, 15000));
    delete viewerPage;
}

}  // namespace
