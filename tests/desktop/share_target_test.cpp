// The share listener and the share page, offscreen, signed in against the development back end
// with the app's own router and a scripted share platform.
#include "core/widgets/key_finder.h"
#include "features/chat/logic/chat_model_utils.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/share/mirt_share_listener.h"
#include "features/share/mirt_share_platform.h"
#include "features/share/share_providers.h"
#include "features/share/share_target_screen.h"
#include "routing/app_router.h"
#include "routing/viewer_route.h"
#include "support/dev_team_page_rig.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QUuid>
#include <QtGui/QImage>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Hands over what the test shares, and says so as a platform would.
class ShareTargetPlatform final : public MirtSharePlatform {
public:
    // The swap leaves an empty batch behind, so each file is handed over once and a take with
    // nothing new returns no files.
    QCoro::Task<MirtSharedBatch> takePending() override {
        ++takes;
        MirtSharedBatch batch;
        std::swap(batch, waiting);
        co_return batch;
    }
    void setOnShared(std::function<void()> callback) override { onShared = std::move(callback); }
    // The files are added before the callback runs, because the callback may lead to a take at
    // once. With no callback set they wait for the next take, and several shares before one take
    // are merged into a single batch.
    void share(QList<MirtSharedFile> files) {
        waiting.files += files;
        if (onShared) onShared();
    }

    MirtSharedBatch waiting;
    std::function<void()> onShared;
    // Lets a test wait until the listener has made its first take, so that what follows arrives
    // through the callback.
    int takes = 0;
};

class ShareTargetRig : public DevTeamPageRig {
protected:
    // The same number appears in the tile key shareRoomTile_10 and in the path /chats/10 that the
    // tests expect.
    static constexpr qint64 kTeamRoom = 10;

    // googletest runs the constructor before SetUp(), so the overrides are in the list by the time
    // any set-up runs. The root has to be filled in before it is passed on.
    ShareTargetRig() {
        root = shareDir.path() + u"/share"_s;
        extraOverrides.push_back(mirtShareRootProvider.overrideWithValue(root));
        extraOverrides.push_back(
            mirtSharePlatformProvider.overrideWithValue(std::shared_ptr<MirtSharePlatform>(platform)));
        extraOverrides.push_back(mirtShareRouteOverride());
    }
    // Both widgets were built on the container, so they go before the base tears down. Deleting
    // them also takes them out of the page, and a pointer that was never set is null, which delete
    // accepts.
    void TearDown() override {
        delete listener;
        delete screen;
        DevTeamPageRig::TearDown();
    }

    // The listener around the page, as the root view puts it.
    void listen() {
        listener = new MirtShareListener(*container, &page);
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(listener);
    }
    Router& router() { return container->read(appRouterProvider)->router(); }
    QString path() { return router().current().path; }
    // Returns a copy of the state at the moment of the call, so waiting conditions call it anew
    // each time.
    MirtPendingShare pending() { return container->read(mirtPendingShareProvider); }

    // A copy of a shared file in an item folder of its own, as a platform leaves it.
    MirtSharedFile file(const QString& name) {
        // A fresh folder for each file keeps equal names apart, and deleting one item's folder
        // can't take another item with it.
        const QString folder = root + u"/mirt_shared/"_s + QUuid::createUuid().toString(QUuid::Id128);
        EXPECT_TRUE(QDir().mkpath(folder));
        const QString path = folder + u'/' + name;
        // Only .png names get real image data; any other name, big.pdf included, holds a short
        // line of text.
        if (name.endsWith(u".png"_s)) {
            QImage image(24, 16, QImage::Format_RGB32);
            image.fill(QColor(0x20, 0x90, 0x80));
            EXPECT_TRUE(image.save(path, "PNG"));
        } else {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("shared document " + name.toUtf8());
        }
        return {path, std::nullopt};
    }
    // Asks about the folder, not the file, because discarding an item is expected to remove its
    // whole folder.
    static bool folderOf(const QString& path) { return QFileInfo(path).absoluteDir().exists(); }

    // The share page on its own in the page, over the pending items.
    void openScreen() {
        // Builds the page directly, without the router. Tests that check the path afterwards push
        // /share themselves first.
        screen = new ShareTargetScreen(*container, &page);
        screen->resize(page.size());
        screen->show();
    }
    // Picks the room and confirms.
    void sendTo(qint64 roomId) {
        // The rooms load asynchronously, so the tile is awaited before the click, and the confirm
        // button appears only after it. A failed ASSERT leaves just this helper; the calling test
        // goes on.
        const QString tile = u"shareRoomTile_"_s + QString::number(roomId);
        ASSERT_TRUE(waitUntil([&] { return shown(tile); })) << mirtVisibleKeys().join(u' ').toStdString();
        click(tile);
        ASSERT_TRUE(waitUntil([&] { return shown(u"shareConfirmSend"_s); }));
        click(u"shareConfirmSend"_s);
    }
    // The messages of mine in the room that carry files, oldest first.
    QList<MirtMessageView> myFileMessages(qint64 roomId) {
        // Reads the room from the server through another account than the sender's, so a message
        // counts once it has really arrived, not when it is merely queued locally. Only the latest
        // call's answer is used, limited to 50 messages.
        const auto api = devserver_e2e::apiFor(*dev, clock, u"ben"_s);
        QList<MirtMessageView> out;
        for (const auto& m : await(api->messages(roomId, 50)).messages) {
            if (!m.files.isEmpty() && m.senderName == u"安娜"_s) out.append(m);
        }
        // Sorted by creation time so the tests can compare the order of sending whatever order the
        // answer has.
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
        return out;
    }

    QTemporaryDir shareDir;
    QString root;
    std::shared_ptr<ShareTargetPlatform> platform = std::make_shared<ShareTargetPlatform>();
    MirtShareListener* listener = nullptr;
    ShareTargetScreen* screen = nullptr;
};

// The share arrives before sign-in. It becomes pending while the login page stays, and the wish to
// open is kept until a page that allows it is reached.
TEST_F(ShareTargetRig, ItemsArrivingOnTheLoginPageOpenTheSharePageOverTheFirstPageAfterSignIn) {
    settled();
    listen();
    ASSERT_TRUE(waitUntil([&] { return path() == u"/login"_s; })) << path().toStdString();
    const auto shared = file(u"notes.txt"_s);
    platform->share({shared});
    ASSERT_TRUE(waitUntil([&] { return pending().attachments.size() == 1; }));
    EXPECT_TRUE(listener->openWanted());
    EXPECT_EQ(path(), u"/login"_s);

    signInAs(u"ana"_s);
    ASSERT_TRUE(waitUntil([&] { return path() == u"/share"_s; })) << path().toStdString();
    // Being able to pop shows that /share was laid over another page and didn't replace it.
    EXPECT_TRUE(router().canPop());
    EXPECT_FALSE(listener->openWanted());
    EXPECT_TRUE(folderOf(shared.path));
}

TEST_F(ShareTargetRig, SharedItemsOpenTheSharePageAndLeavingItDiscardsThemWithTheirFiles) {
    signInAs(u"ana"_s);
    listen();
    // Waits for the first take and the landing page, so neither the initial take nor the sign-in
    // redirect can mix with the shares below.
    ASSERT_TRUE(waitUntil([&] { return platform->takes >= 1 && path() == u"/chats"_s; }));
    const auto a = file(u"a.txt"_s);
    const auto b = file(u"b.txt"_s);
    platform->share({a});
    platform->share({b});
    ASSERT_TRUE(waitUntil([&] { return path() == u"/share"_s; })) << path().toStdString();
    EXPECT_EQ(pending().attachments.size(), 2);

    // Leaving the page by the router alone, with no close button pressed, must discard both items
    // and their folders.
    ASSERT_TRUE(router().pop());
    ASSERT_TRUE(waitUntil([&] { return pending().attachments.isEmpty(); }));
    EXPECT_FALSE(folderOf(a.path));
    EXPECT_FALSE(folderOf(b.path));
    EXPECT_EQ(path(), u"/chats"_s);
}

TEST_F(ShareTargetRig, ATooLargeFileLeavesNothingPendingAndTellsOnce) {
    signInAs(u"ana"_s);
    listen();
    const auto big = file(u"huge.bin"_s);
    {
        QFile f(big.path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The shift is done in 64 bits, as 3 << 30 is 3,221,225,472 and doesn't fit a 32-bit int.
        ASSERT_TRUE(f.resize(qint64(3) << 30));  // sparse: nothing is written
    }
    platform->share({big});
    ASSERT_TRUE(waitUntil([&] { return notice() == u"無法讀取分享的內容"_s; }));
    EXPECT_TRUE(pending().attachments.isEmpty());
    // The count is back at zero once the notice has been shown, which keeps the same skip from
    // being told again.
    EXPECT_EQ(pending().skipped, 0);
    EXPECT_FALSE(folderOf(big.path));
    EXPECT_EQ(path(), u"/chats"_s);
}

// The 12 images are split into 9 and 3, and each document travels alone, which gives 4 messages.
TEST_F(ShareTargetRig, TwelveImagesAndTwoDocumentsSendFourMessagesInOrder) {
    signInAs(u"ana"_s);
    MirtPendingShare share;
    QStringList names;
    // Padded to two digits, so the names run from img01.png to img12.png.
    for (int i = 1; i <= 12; ++i) names << u"img%1.png"_s.arg(i, 2, 10, QChar(u'0'));
    names << u"plan.txt"_s << u"budget.txt"_s;
    for (const auto& name : names) {
        auto a = await(mirtAttachmentFromPath(file(name).path));
        share.attachments.append(a);
    }
    // Sets the state directly, so neither the platform nor a poll takes part. No listener runs
    // here, which is why the route is pushed by hand.
    container->notifier(mirtPendingShareProvider)->set(share);
    router().push(u"/share"_s);
    openScreen();
    EXPECT_EQ(mirtFindKey(u"shareSummary"_s).widget->property("text").toString(), u"12 張圖片、2 個檔案"_s);
    sendTo(kTeamRoom);
    ASSERT_TRUE(waitUntil([&] { return path() == u"/chats/10"_s; })) << path().toStdString();
    // The pending list is already empty when the room opens, although the messages may still be on
    // their way; the wait below allows them 30 seconds.
    EXPECT_TRUE(pending().attachments.isEmpty());

    QList<MirtMessageView> sent;
    // The condition stores each reading in sent, so the groups are built from the very list that
    // reached 4.
    ASSERT_TRUE(waitUntil([&] { return (sent = myFileMessages(kTeamRoom)).size() == 4; }, 30'000)) << sent.size();
    QList<QStringList> groups;
    for (const auto& m : sent) {
        QStringList files;
        for (const auto& f : m.files) files << f.name;
        groups << files;
    }
    EXPECT_EQ(groups, (QList<QStringList>{names.mid(0, 9), names.mid(9, 3), {u"plan.txt"_s}, {u"budget.txt"_s}}));
}

// The failing item comes first, so the good one after it shows that a failure doesn't stop the
// rest.
TEST_F(ShareTargetRig, AFailingGroupIsListedAndItsFilesDeletedWhileTheRoomStillOpens) {
    signInAs(u"ana"_s);
    auto good = await(mirtAttachmentFromPath(file(u"ok.txt"_s).path));
    auto bad = await(mirtAttachmentFromPath(file(u"big.pdf"_s).path));
    bad.size = qint64(3) << 30;  // over the limit by what the item says of itself
    // The expected notice is built by the app's own function from the same type and size. The
    // check below makes sure there is a text, since an empty one could match a notice that was
    // never shown.
    const QString tooLarge = mirtFileTooLargeMessage(bad.mime, bad.size).value_or(QString());
    ASSERT_FALSE(tooLarge.isEmpty());
    MirtPendingShare share;
    share.attachments = {bad, good};
    container->notifier(mirtPendingShareProvider)->set(share);
    router().push(u"/share"_s);
    openScreen();
    sendTo(kTeamRoom);
    ASSERT_TRUE(waitUntil([&] { return path() == u"/chats/10"_s; })) << path().toStdString();
    ASSERT_TRUE(waitUntil([&] { return notice() == tooLarge; })) << notice().toStdString();
    EXPECT_FALSE(folderOf(bad.path));
    EXPECT_TRUE(folderOf(good.path));  // the outbox has it now
    // The page still reports sending after the room has opened.
    EXPECT_TRUE(screen->sending());
}

TEST_F(ShareTargetRig, TheRoomListLeavesOutArchivedAndOfficialRoomsAndSaysWhenNothingMatches) {
    signInAs(u"ana"_s);
    MirtPendingShare share;
    share.attachments = {await(mirtAttachmentFromPath(file(u"x.txt"_s).path))};
    share.skipped = 2;
    container->notifier(mirtPendingShareProvider)->set(share);
    openScreen();
    // Once this tile is visible the rooms have loaded, so the loop below compares against a filled
    // list.
    ASSERT_TRUE(waitUntil([&] { return shown(u"shareRoomTile_10"_s); }));
    EXPECT_EQ(mirtFindKey(u"shareSkipped"_s).widget->property("text").toString(),
              u"另有 2 個項目無法讀取或超過限制，已略過"_s);
    // Expectations come from the loaded rooms themselves: a tile must exist exactly when a room is
    // neither archived nor official.
    for (const auto& room : container->read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{})) {
        const bool listed = bool(screen->findChild<QWidget*>(u"shareRoomTile_"_s + QString::number(room.id)));
        EXPECT_EQ(listed, !room.archivedAt && !room.official) << room.id;
    }
    auto* search = qobject_cast<QLineEdit*>(mirtFindKey(u"shareRoomSearch"_s).widget);
    ASSERT_TRUE(search);
    // A text chosen to match no room; the note must repeat it between the quotation marks.
    search->setText(u"zzz-none"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"shareRoomNote"_s); }));
    EXPECT_EQ(mirtFindKey(u"shareRoomNote"_s).widget->property("text").toString(), u"找不到符合「zzz-none」的聊天室"_s);

    click(u"shareClose"_s);
    // Checked without waiting, so closing has to discard the items within the click itself.
    EXPECT_TRUE(pending().attachments.isEmpty());
}

}  // namespace
