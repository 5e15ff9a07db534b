// The room's media provider against the development back end, signed in as ana in "Team" (room
// 10): it lists the pictures ana sent from the stored messages, builds again without a recalled
// picture, and leaves a recalled text message alone.
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/room_info/room_media.h"
#include "support/dev_team_page_rig.h"

#include <QtCore/QBuffer>
#include <QtGui/QImage>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class RoomMediaProviderTest : public DevTeamPageRig {
protected:
    void SetUp() override {
        DevTeamPageRig::SetUp();
        repo = signInAs(u"ana"_s);
    }
    void TearDown() override {
        repo.reset();
        DevTeamPageRig::TearDown();
    }
    // Sends and waits for the server's copy in the store; gives its id.
    QString sendAndStore(MirtSendRequest request) {
        const QString clientId = await(repo->send(10, std::move(request)));
        QString id;
        EXPECT_TRUE(waitUntil([&] {
            for (const auto& m : await(repo->database().latestMessages(10))) {
                if (m.clientMsgId == clientId && !m.id.isEmpty()) id = m.id;
            }
            return !id.isEmpty();
        }));
        return id;
    }
    QString sendPicture(const QString& name) {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        MirtSendRequest request;
        request.attachments = {mirtWriteAttachmentBytes(bytes, name, files.path())};
        return sendAndStore(std::move(request));
    }

    QTemporaryDir files;
    std::shared_ptr<MirtChatRepository> repo;
};

TEST_F(RoomMediaProviderTest, ARecalledPictureLeavesTheAlbumARecalledTextChangesNothing) {
    const QString first = sendPicture(u"first.png"_s);
    clock.advance(60'000);  // the server stamps the second a minute later
    const QString second = sendPicture(u"second.png"_s);
    MirtSendRequest words;
    words.text = u"沒有附件"_s;
    const QString text = sendAndStore(std::move(words));
    ASSERT_FALSE(first.isEmpty() || second.isEmpty() || text.isEmpty());

    int rebuilds = 0;
    watches.push_back(container->listen(roomMediaProvider(10), [&](const auto&, const AsyncValue<RoomMedia>& next) {
        if (next.isLoading()) ++rebuilds;
    }));
    const auto album = [&] { return container->read(roomMediaProvider(10)).valueOrNull().value_or(RoomMedia{}); };
    ASSERT_TRUE(waitUntil([&] { return album().media.size() == 2; }));
    EXPECT_EQ(album().media.first().name, u"second.png"_s) << "newest first";
    const int built = rebuilds;

    // Heard after the provider: once this listener sees the recall, the provider has too.
    QStringList recalled;
    auto heard = repo->messageUpdates().listen([&](const MirtMessageView& m) {
        if (m.isRecalled()) recalled << m.id;
    });
    await(repo->recall(text));
    ASSERT_TRUE(waitUntil([&] { return recalled.contains(text); }));
    await(repo->recall(first));
    ASSERT_TRUE(waitUntil([&] { return album().media.size() == 1; }));
    EXPECT_EQ(album().media.first().name, u"second.png"_s);
    EXPECT_FALSE(album().fileMessageIds.values().contains(first));
    EXPECT_EQ(rebuilds, built + 1) << "only the picture's recall built the album again";
}

}  // namespace
