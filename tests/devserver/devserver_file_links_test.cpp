// Signed file addresses on the in-process back end: served while valid, 403 once the signature's
// time has passed, 410 once the file itself was removed.
#include "dev_client.h"

#include "devserver/dev_server.h"
#include "features/chat/models/protocol/mirt_chat_results.h"
#include "support/fake_clock.h"

#include <QtCore/QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class DevServerFileLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_FIXTURES "/team.json");
        options.clock = &clock;
        server = std::make_unique<DevServer>(options);
        server->start();
        http = std::make_unique<DevHttp>(server->baseUrl());
        ana = http->tokenFor(u"ana"_s, server->controlToken());
    }

    // Uploads bytes into room 10 and sends them; the file as the message carries it.
    MirtFileRef sendFile(const QString& clientId, const QByteArray& bytes) {
        const auto up = http->send("POST", u"/api/mirt/files?roomId=10&name=a.txt"_s, bytes, ana, "text/plain");
        EXPECT_EQ(up.status, 200) << up.body.toStdString();
        const QString fileId = MirtUploadRes::fromJson(up.data()).file.id;
        const QJsonObject body{{u"clientMsgId"_s, clientId}, {u"kind"_s, u"file"_s}, {u"fileIds"_s, QJsonArray{fileId}}};
        const auto sent = http->post(u"/api/mirt/rooms/10/messages"_s, body, ana);
        EXPECT_EQ(sent.status, 200) << sent.body.toStdString();
        const auto files = MirtSendRes::fromJson(sent.data()).message.files;
        return files.isEmpty() ? MirtFileRef{} : files.first();
    }

    FakeClock clock;
    std::unique_ptr<DevServer> server;
    std::unique_ptr<DevHttp> http;
    QString ana;
};

}  // namespace

TEST_F(DevServerFileLinksTest, ExpiredSignatureIs403AndRemovedFileIs410) {
    const MirtFileRef kept = sendFile(u"k"_s, "kept");
    const MirtFileRef removed = sendFile(u"r"_s, "gone");
    ASSERT_FALSE(kept.url.isEmpty());
    ASSERT_FALSE(removed.url.isEmpty());

    const auto ok = http->send("GET", kept.url);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "kept");

    const auto removal = http->control("DELETE", u"/_dev/files/"_s + removed.id, {}, server->controlToken());
    EXPECT_EQ(removal.status, 200) << removal.body.toStdString();
    const auto gone = http->send("GET", removed.url);
    EXPECT_EQ(gone.status, 410);
    EXPECT_EQ(gone.message(), u"檔案已過期"_s);
    EXPECT_EQ(http->control("DELETE", u"/_dev/files/nope"_s, {}, server->controlToken()).status, 404);

    // Addresses live a day and more, never beyond two.
    clock.advance(2LL * 24 * 60 * 60 * 1000);
    EXPECT_EQ(http->send("GET", kept.url).status, 403);
    EXPECT_EQ(http->send("GET", removed.url).status, 403) << "the signature is checked first";
}
