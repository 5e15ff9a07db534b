// A real video through the viewer: the build's Ogg/Theora clip uploaded to the development back
// end in-process and played by the media module's network player, from the file's own address
// and from a separate play address that is first still being converted.
#include "core/media/mirt_media_module.h"
#include "features/chat/models/mirt_service_config.h"
#include "features/viewer/media_viewer_screen.h"
#include "features/viewer/viewer_pages.h"
#include "routing/viewer_page.h"
#include "support/dev_team_page_rig.h"

#include <QtCore/QFile>
#include <QtCore/QUuid>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Runs a real clip through upload, message and viewer page to the end of playback. Each test signs
// in as ana, has ben post the clip, opens the viewer on the resulting message and waits on the
// video page's signals and error state. The service addresses are process-wide, so the fixture
// points the web address at the development server for one test and puts the old set back
// afterwards. The second test also switches the file's play state on the server, before opening
// the viewer and again before retrying.
class ViewerVideoTest : public DevTeamPageRig {
protected:
    void SetUp() override {
        DevTeamPageRig::SetUp();
        saved = mirtServiceAddresses();
        auto addresses = saved;
        addresses.webAddress = dev->baseUrl();
        mirtSetServiceAddresses(addresses);
    }
    void TearDown() override {
        // Deleted while the container it was built with still exists, so before the base teardown.
        // A skipped test leaves the pointer null, which delete accepts.
        delete viewerPage;
        mirtSetServiceAddresses(saved);
        DevTeamPageRig::TearDown();
    }
    static constexpr qint64 kTeamRoom = 10;

    // ben's video message holding the clip, as the server stored it.
    MirtMessageView postClip() {
        const QString path = QStringLiteral(VELKIN_VIEWER_CLIP);
        // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot
        // compile in a function that returns a message.
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
        const auto api = devserver_e2e::apiFor(*dev, clock, u"ben"_s);
        MirtUploadFile file;
        file.path = path;
        // The upload comes first because the message refers to the stored file by the id returned
        // here.
        const auto uploaded = await(api->upload(file, kTeamRoom, u"測試片段.ogg"_s, u"video/ogg"_s));
        MirtSendBody body;
        body.clientMsgId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        body.kind = MirtMessageKind::video;
        body.fileIds = {uploaded.id};
        return await(api->send(kTeamRoom, body)).message;
    }
    // The message as a member reads it now (its addresses follow the file's play state).
    MirtMessageView reread(const QString& id) {
        const auto api = devserver_e2e::apiFor(*dev, clock, u"ana"_s);
        // Only the messages returned by this one request, with a limit of 50, are searched.
        for (const auto& m : await(api->messages(kTeamRoom, 50)).messages) {
            if (m.id == id) return m;
        }
        ADD_FAILURE() << "no message " << id.toStdString();
        return {};
    }
    void setPlayReady(const QString& fileId, bool ready) {
        // Uses its own client, with the control token as a header. For file id f1 and ready false
        // it puts {"ready": false} to /_dev/files/f1/play.
        ApiClient client(ApiClientSettings{dev->baseUrl()}, clock);
        ApiOptions options;
        options.headers.set(u"x-dev-token"_s, dev->controlToken());
        await(client.put(u"/_dev/files/"_s + fileId + u"/play"_s, QJsonValue(QJsonObject{{u"ready"_s, ready}}), options));
    }
    MirtViewerVideoPage* open(const MirtMessageView& message) {
        ViewerArgs args;
        args.files = message.files;
        args.messageId = message.id;
        args.roomId = kTeamRoom;
        viewerPage = new ViewerPage(*container, args, &page);
        viewerPage->resize(page.size());
        viewerPage->show();
        drainEvents();
        // The page is found by object name, built from the first file's id. Callers must check the
        // result for null.
        return viewerPage->findChild<MirtViewerVideoPage*>(u"viewerVideo_"_s + message.files.value(0).id);
    }
    // Plays until the player says the end was reached; the picture is the clip's.
    void expectPlaysToItsEnd(MirtViewerVideoPage* video) {
        bool ended = false;
        QObject::connect(video, &MirtViewerVideoPage::ended, video, [&ended] { ended = true; });
        // An error also ends the wait, so a failed load is reported with its own text instead of
        // as a timeout.
        ASSERT_TRUE(waitUntil([&] { return ended || video->error(); }, 30000));
        ASSERT_FALSE(video->error()) << video->error()->toStdString();
        ASSERT_TRUE(video->player());
        // Must match the width and height in the pipeline of make_theora_clip.cpp.
        EXPECT_EQ(video->player()->videoSize(), QSize(320, 240));
    }

    MirtServiceAddresses saved;
    ViewerPage* viewerPage = nullptr;
};

TEST_F(ViewerVideoTest, TheClipPlaysToItsEndFromTheFilesOwnAddress) {
    if (!mirtMediaModule()) GTEST_SKIP() << "the media module does not load here";
    ASSERT_TRUE(signInAs(u"ana"_s));
    const auto posted = postClip();
    ASSERT_EQ(posted.files.size(), 1);
    EXPECT_EQ(posted.files[0].kind, MirtFileKind::video);
    // With no separate play address, the player has to use the file's own.
    EXPECT_FALSE(posted.files[0].playUrl);
    auto* video = open(posted);
    ASSERT_TRUE(video);
    expectPlaysToItsEnd(video);
}

TEST_F(ViewerVideoTest, ASeparatePlayAddressStillConvertingOffersRetryAndThenPlays) {
    if (!mirtMediaModule()) GTEST_SKIP() << "the media module does not load here";
    ASSERT_TRUE(signInAs(u"ana"_s));
    const auto posted = postClip();
    setPlayReady(posted.files[0].id, false);
    // The posted copy predates the state change, so the message is read again to pick up its play
    // address.
    const auto converting = reread(posted.id);
    ASSERT_TRUE(converting.files.value(0).playUrl);
    auto* video = open(converting);
    ASSERT_TRUE(video);
    ASSERT_TRUE(waitUntil([&] { return bool(video->error()); }, 30000));
    auto* what = video->findChild<QLabel*>(u"viewerLoadError"_s);
    auto* hint = video->findChild<QLabel*>(u"viewerLoadHint"_s);
    ASSERT_TRUE(what && hint);
    EXPECT_EQ(what->text(), u"無法載入影片"_s);
    EXPECT_EQ(hint->text(), u"影片可能仍在轉檔處理中，請稍後再試"_s);

    setPlayReady(posted.files[0].id, true);
    auto* retry = video->findChild<QPushButton*>(u"viewerRetry"_s);
    ASSERT_TRUE(retry);
    retry->click();
    // The old error must clear first: expectPlaysToItsEnd stops at any error present and would
    // fail at once on the one left from the first attempt.
    ASSERT_TRUE(waitUntil([&] { return !video->error(); }));
    expectPlaysToItsEnd(video);
}

}  // namespace
