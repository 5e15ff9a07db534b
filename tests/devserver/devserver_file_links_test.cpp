// Signed file addresses on the in-process back end: served while valid, 403 once the signature's
// time has passed, 410 once the file itself was removed; served by byte ranges; a video's separate
// play address while it is converted and once it is ready.
#include "dev_client.h"

#include "devserver/dev_server.h"
#include "devserver/http/dev_http.h"
#include "features/chat/models/protocol/mirt_chat_results.h"
#include "support/fake_clock.h"

#include <QtCore/QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The server runs inside the test process on a fake clock, so days of address lifetime pass
// without waiting.
class DevServerFileLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_FIXTURES "/team.json");
        // The server gets a pointer to the fixture's clock, so advancing the clock in a test
        // changes the time the server sees.
        options.clock = &clock;
        server = std::make_unique<DevServer>(options);
        server->start();
        http = std::make_unique<DevHttp>(server->baseUrl());
        ana = http->tokenFor(u"ana"_s, server->controlToken());
    }

    // Uploads bytes into room 10 and sends them; the file as the message carries it.
    MirtFileRef sendFile(const QString& clientId, const QByteArray& bytes) {
        // Sending a file takes two steps: the upload returns a file id, and the message then
        // refers to that id. The EXPECT checks let the helper run on after a failure, so the
        // caller has to check what it gets back.
        const auto up = http->send("POST", u"/api/mirt/files?roomId=10&name=a.txt"_s, bytes, ana, "text/plain");
        EXPECT_EQ(up.status, 200) << up.body.toStdString();
        const QString fileId = MirtUploadRes::fromJson(up.data()).file.id;
        // A test that sends more than once passes a different clientId each time, so the messages
        // stay distinct.
        const QJsonObject body{{u"clientMsgId"_s, clientId}, {u"kind"_s, u"file"_s}, {u"fileIds"_s, QJsonArray{fileId}}};
        const auto sent = http->post(u"/api/mirt/rooms/10/messages"_s, body, ana);
        EXPECT_EQ(sent.status, 200) << sent.body.toStdString();
        const auto files = MirtSendRes::fromJson(sent.data()).message.files;
        // A message without files yields an empty reference rather than a read past the end of the
        // list; the caller notices it by its empty url.
        return files.isEmpty() ? MirtFileRef{} : files.first();
    }

    // Declared before the server, so it is destroyed after it and the pointer in the options stays
    // valid for the server's whole life.
    FakeClock clock;
    std::unique_ptr<DevServer> server;
    std::unique_ptr<DevHttp> http;
    QString ana;
};

}  // namespace

TEST_F(DevServerFileLinksTest, ExpiredSignatureIs403AndRemovedFileIs410) {
    // Two files are needed: one stays in place to show what expiry does, the other is removed to
    // show what removal does while its signature is still good.
    const MirtFileRef kept = sendFile(u"k"_s, "kept");
    const MirtFileRef removed = sendFile(u"r"_s, "gone");
    ASSERT_FALSE(kept.url.isEmpty());
    ASSERT_FALSE(removed.url.isEmpty());

    const auto ok = http->send("GET", kept.url);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "kept");

    const auto removal = http->control("DELETE", u"/_dev/files/"_s + removed.id, {}, server->controlToken());
    EXPECT_EQ(removal.status, 200) << removal.body.toStdString();
    // The clock has not moved yet, so the signature is still valid and the 410 can come from the
    // removal alone.
    const auto gone = http->send("GET", removed.url);
    EXPECT_EQ(gone.status, 410);
    EXPECT_EQ(gone.message(), u"檔案已過期"_s);
    EXPECT_EQ(http->control("DELETE", u"/_dev/files/nope"_s, {}, server->controlToken()).status, 404);

    // Addresses live a day and more, never beyond two.
    clock.advance(2LL * 24 * 60 * 60 * 1000);
    // Both addresses were signed before the two-day jump of 172,800,000 ms, so both are now out of
    // date. The removed file answers 403 instead of its earlier 410.
    EXPECT_EQ(http->send("GET", kept.url).status, 403);
    EXPECT_EQ(http->send("GET", removed.url).status, 403) << "the signature is checked first";
}

// Calls the range parser directly with a size of 100, so the valid offsets are 0 to 99 and no
// server is involved.
TEST(DevByteRange, OneRangeIsServedAndAnythingElseAsksForTheWhole) {
    using K = DevByteRange::Kind;
    // Both ends are inclusive, as in the HTTP header. For kinds other than part the two offsets
    // are placeholders and are not compared.
    struct Case {
        QByteArray header;
        K kind;
        qint64 first;
        qint64 last;
    };
    // A suffix range counts from the end: -30 of 100 bytes is 70 to 99, and -500 is cut to the
    // whole 0 to 99 but still counts as a part. Well-formed ranges that select no byte, such as
    // 100- or -0, are unsatisfiable. Anything malformed, reversed, multiple or in another unit
    // falls back to the whole file. The twenty-digit start does not fit in a qint64, so it is
    // treated as malformed and not as a start beyond the end.
    const Case cases[] = {
        {"", K::whole, 0, 0},
        {"bytes=0-", K::part, 0, 99},
        {"bytes=10-19", K::part, 10, 19},
        {"bytes=90-500", K::part, 90, 99},  // cut at the end
        {"bytes=-30", K::part, 70, 99},
        {"bytes=-500", K::part, 0, 99},
        {"bytes=100-", K::unsatisfiable, 0, 0},
        {"bytes=-0", K::unsatisfiable, 0, 0},
        {"bytes=5-2", K::whole, 0, 0},
        {"bytes=0-1,5-6", K::whole, 0, 0},
        {"bytes=a-b", K::whole, 0, 0},
        {"bytes=+1-2", K::whole, 0, 0},
        {"items=0-1", K::whole, 0, 0},
        {"bytes=99999999999999999999-", K::whole, 0, 0},
    };
    for (const auto& c : cases) {
        const auto r = devByteRange(c.header, 100);
        EXPECT_EQ(r.kind, c.kind) << c.header.toStdString();
        if (c.kind != K::part) continue;
        EXPECT_EQ(r.first, c.first) << c.header.toStdString();
        EXPECT_EQ(r.last, c.last) << c.header.toStdString();
    }
}

TEST_F(DevServerFileLinksTest, RangesAreServedForPlayersThatSeek) {
    // Each byte is the digit of its own offset, so a served range can be read straight off the
    // body: bytes 2 to 5 are "2345".
    const MirtFileRef file = sendFile(u"v"_s, "0123456789");
    const auto part = http->send("GET", file.url, {}, {}, "application/json", {{"Range", "bytes=2-5"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "2345");
    // The last three of ten bytes are offsets 7 to 9.
    const auto tail = http->send("GET", file.url, {}, {}, "application/json", {{"Range", "bytes=-3"}});
    EXPECT_EQ(tail.body, "789");
    // The last offset is 9, so a range that starts at 10 selects nothing and is answered 416
    // instead of with an empty body.
    EXPECT_EQ(http->send("GET", file.url, {}, {}, "application/json", {{"Range", "bytes=10-"}}).status, 416);
}

TEST_F(DevServerFileLinksTest, AVideosPlayAddressIsMissingWhileConvertingAndServesTheVideoOnceReady) {
    const auto up = http->send("POST", u"/api/mirt/files?roomId=10&name=clip.ogg"_s, "OggS-video", ana, "video/ogg");
    ASSERT_EQ(up.status, 200) << up.body.toStdString();
    const MirtFileRef uploaded = MirtUploadRes::fromJson(up.data()).file;
    EXPECT_EQ(uploaded.kind, MirtFileKind::video);
    EXPECT_FALSE(uploaded.playUrl) << "no separate address until the server says so";
    const QJsonObject body{{u"clientMsgId"_s, u"p"_s}, {u"kind"_s, u"video"_s}, {u"fileIds"_s, QJsonArray{uploaded.id}}};
    ASSERT_EQ(http->post(u"/api/mirt/rooms/10/messages"_s, body, ana).status, 200);
    // Reads the file again from the room's messages, because the play address changes on the
    // server after the upload reply was parsed. The file is matched by id, not by its position in
    // the list.
    const auto readFile = [&] {
        const auto page = http->get(u"/api/mirt/rooms/10/messages"_s, ana);
        for (const auto& m : MirtMessagesRes::fromJson(page.data()).messages) {
            if (!m.files.isEmpty() && m.files[0].id == uploaded.id) return m.files[0];
        }
        // An empty reference has no playUrl, so a message that cannot be found fails the check on
        // playUrl that follows the first read.
        return MirtFileRef{};
    };
    // Sets the conversion state from outside through the control API, so the test decides when the
    // video becomes ready and no real conversion has to run.
    const auto play = [&](bool ready) {
        return http->control("PUT", u"/_dev/files/"_s + uploaded.id + u"/play"_s, {{u"ready"_s, ready}},
                             server->controlToken());
    };

    // From here the file has a play address, though nothing is served at it yet. A client must
    // therefore treat a present playUrl and a playable video as two separate things.
    ASSERT_EQ(play(false).status, 200);
    const MirtFileRef converting = readFile();
    ASSERT_TRUE(converting.playUrl);
    EXPECT_NE(*converting.playUrl, converting.url);
    // 404 means not ready yet, which differs from the 410 of a removed file, so a player can tell
    // waiting from giving up.
    EXPECT_EQ(http->send("GET", *converting.playUrl).status, 404);
    EXPECT_EQ(http->send("GET", converting.url).body, "OggS-video") << "the upload itself stays served";

    ASSERT_EQ(play(true).status, 200);
    const MirtFileRef ready = readFile();
    const auto served = http->send("GET", *ready.playUrl);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "OggS-video");
    // The play address is signed for itself: the file's own signature does not open it.
    const QString forged = ready.url.section(u'?', 0, 0) + u"/play?"_s + ready.url.section(u'?', 1);
    // The forged address joins the file's path, "/play" and the query of the file's own address:
    // base?sig becomes base/play?sig. The signature is genuine but was made for another path,
    // hence 403.
    EXPECT_EQ(http->send("GET", forged).status, 403);

    EXPECT_EQ(http->control("PUT", u"/_dev/files/nope/play"_s, {{u"ready"_s, true}}, server->controlToken()).status, 404);
    const MirtFileRef text = sendFile(u"t"_s, "plain");
    // The file exists but is text, so the request itself is wrong and the answer is 400, where the
    // unknown id above gave 404.
    EXPECT_EQ(http->control("PUT", u"/_dev/files/"_s + text.id + u"/play"_s, {{u"ready"_s, true}}, server->controlToken()).status, 400);
    ASSERT_EQ(http->control("DELETE", u"/_dev/files/"_s + uploaded.id, {}, server->controlToken()).status, 200);
    // Removing the file also ends its play address. The clock has not moved, so the signature
    // still holds and the answer is 410, not 403.
    EXPECT_EQ(http->send("GET", *ready.playUrl).status, 410);
}
