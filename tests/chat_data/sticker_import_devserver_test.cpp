// Stickers on the development back end: a store link is user input the server would fetch, so
// only staff may import and only links to the allowed hosts are taken; messages carry the
// stickers and inline emoji the server knows, and only staff may send them.
#include "devserver_e2e_support.h"
#include "devserver/dev_server.h"
#include "features/chat/data/mirt_chat_api.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/printers.h"

#include <QtCore/QJsonObject>
#include <QtCore/QUuid>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Runs sticker imports and message sends against an in-process DevServer seeded from the team
// data, through MirtChatApi clients that each act for one named user. A test calls startServer
// first, because apiFor dereferences the server, and then awaits API calls on the clients. The two
// refusal helpers turn an ApiError into text of status code and message, so whole tables of bad
// input can be compared with expected strings. Server and clients share the fixture's fake clock.
class StickerImportDevServerTest : public ::testing::Test {
protected:
    // Without hosts the server keeps the default allow list of DevServerOptions. A given list
    // replaces that default, and an empty list is not the same as none.
    void startServer(std::optional<QStringList> hosts = std::nullopt) {
        DevServerOptions options;
        options.seedPath = QStringLiteral(VELKIN_DEVSERVER_TEAM);
        options.clock = &clock;
        if (hosts) options.stickerImportHosts = *hosts;
        server = std::make_unique<DevServer>(options);
        server->start();
    }

    std::unique_ptr<MirtChatApi> apiFor(const QString& user) { return devserver_e2e::apiFor(*server, clock, user); }

    // "status code" of a refused import; empty when it was taken.
    static QString refusalOf(MirtChatApi& api, const QString& url) {
        // Only ApiError counts as a refusal; any other exception leaves the helper and fails the
        // test.
        try {
            await(api.importLineStickers(url));
        } catch (const ApiError& e) {
            const auto& r = e.response();
            // The text holds at least a code and a space, with -1 when there was no status, so a
            // refusal can't be mistaken for the empty string of success. Imports are read from
            // statusMessage, sends from message.
            return u"%1 %2"_s.arg(e.statusCode().value_or(-1))
                .arg(r && r->data.isObject() ? r->data[u"statusMessage"_s].toString() : QString());
        }
        return {};
    }

    // "status message" of a refused send; empty when it was stored.
    static QString sendRefusal(MirtChatApi& api, MirtSendBody body) {
        // A fresh id on each call lets the tables below reuse one body without two sends sharing
        // an id.
        body.clientMsgId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        try {
            await(api.send(10, body));
        } catch (const ApiError& e) {
            const auto& r = e.response();
            return u"%1 %2"_s.arg(e.statusCode().value_or(-1))
                .arg(r && r->data.isObject() ? r->data[u"message"_s].toString() : QString());
        }
        return {};
    }
    // Finds a seeded pack by its name. A miss records a failure and returns an empty pack, because
    // ASSERT macros can't be used in a function that returns a value; callers must check the
    // stickers before taking the first.
    MirtStickerPackView libraryPack(MirtChatApi& api, const QString& name) {
        for (const auto& p : await(api.stickerPacks(MirtStickerScope::all))) {
            if (p.name == name) return p;
        }
        ADD_FAILURE() << "no pack " << name.toStdString();
        return {};
    }

    // Declared before the server, and so destroyed after it, because the server's options hold a
    // pointer to this clock.
    FakeClock clock;
    std::unique_ptr<DevServer> server;
};

TEST_F(StickerImportDevServerTest, OnlyStaffImportAndOnlyFromTheAllowedHosts) {
    startServer();
    const auto ana = apiFor(u"ana"_s);
    struct Case {
        const char* url;
        QString refusal;
    };
    // The host is compared without regard to case, and a longer name that begins with the allowed
    // one, user info, another port or a loopback address all fail as host-not-allowed. A wrong
    // scheme or path gives bad-request instead, even on the allowed host. Each link that is taken
    // has its own product number, so no case meets a pack stored by an earlier one.
    const Case cases[] = {
        {"https://store.line.me/stickershop/product/11/zh-Hant", {}},
        {"https://STORE.line.me/emojishop/product/5f0000000000000000000012", {}},
        {"https://example.com/stickershop/product/12", u"400 mirt-sticker-host-not-allowed"_s},
        {"https://store.line.me.example.com/stickershop/product/13", u"400 mirt-sticker-host-not-allowed"_s},
        {"https://user@store.line.me/stickershop/product/14", u"400 mirt-sticker-host-not-allowed"_s},
        {"https://store.line.me:8443/stickershop/product/15", u"400 mirt-sticker-host-not-allowed"_s},
        {"https://127.0.0.1/stickershop/product/16", u"400 mirt-sticker-host-not-allowed"_s},
        {"http://store.line.me/stickershop/product/17", u"400 mirt-bad-request"_s},
        {"file:///etc/passwd", u"400 mirt-bad-request"_s},
        {"https://store.line.me/other/18", u"400 mirt-bad-request"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(refusalOf(*ana, QString::fromUtf8(c.url)), c.refusal);
    }
    // A guest is refused even for an allowed link, and nothing is stored for it.
    const auto before = await(ana->stickerPacks(MirtStickerScope::all)).size();
    EXPECT_EQ(refusalOf(*apiFor(u"cleo"_s), u"https://store.line.me/stickershop/product/19"_s),
              u"403 mirt-staff-only"_s);
    // The count was taken after the loop, so it already includes the packs ana imported there, and
    // only cleo's attempt could change it.
    EXPECT_EQ(await(ana->stickerPacks(MirtStickerScope::all)).size(), before);
}

TEST_F(StickerImportDevServerTest, TheAllowedHostsAreASetting) {
    // The setting replaces the default list and doesn't extend it: the store host taken in the
    // test above is refused here.
    startServer(QStringList{u"stickers.example.test"_s});
    const auto ana = apiFor(u"ana"_s);
    EXPECT_EQ(refusalOf(*ana, u"https://store.line.me/stickershop/product/1"_s),
              u"400 mirt-sticker-host-not-allowed"_s);
    EXPECT_EQ(refusalOf(*ana, u"https://stickers.example.test/stickershop/product/1"_s), QString());
}

TEST_F(StickerImportDevServerTest, AnImportJoinsMyListOnlyWhileItHasRoom) {
    startServer();
    const auto ana = apiFor(u"ana"_s);
    // Fifty different products fill the list to its limit.
    for (int i = 1; i <= 50; ++i) {
        await(ana->importLineStickers(u"https://store.line.me/stickershop/product/%1"_s.arg(i)));
    }
    EXPECT_EQ(await(ana->stickerPacks()).size(), 50);
    // The 51st import still succeeds and creates a new pack, which is why existed is false; it
    // just stays out of ana's full list.
    const auto extra = await(ana->importLineStickers(u"https://store.line.me/stickershop/product/51"_s));
    EXPECT_FALSE(extra.existed);
    EXPECT_FALSE(extra.pack.inMine);
    EXPECT_EQ(await(ana->stickerPacks()).size(), 50);
}

TEST_F(StickerImportDevServerTest, MessagesCarryTheStickersAndInlineEmojiTheServerKnows) {
    startServer();
    const auto ana = apiFor(u"ana"_s);
    const auto cats = libraryPack(*ana, u"辦公室貓咪"_s);
    const auto small = libraryPack(*ana, u"小表情"_s);
    // Stops the test here, since first() on an empty list is not allowed.
    ASSERT_FALSE(cats.stickers.isEmpty());
    ASSERT_FALSE(small.stickers.isEmpty());

    MirtSendBody sticker;
    sticker.clientMsgId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    sticker.kind = MirtMessageKind::sticker;
    sticker.stickerId = cats.stickers.first().id;
    const auto sent = await(ana->send(10, sticker)).message;
    ASSERT_TRUE(sent.sticker());
    // The client sent just an id; the stored message comes back with the whole sticker filled in
    // by the server.
    EXPECT_EQ(*sent.sticker(), cats.stickers.first());

    MirtSendBody text;
    text.clientMsgId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    text.text = u"好 [表情]"_s;
    // The start counts characters from 0: 好 is 0, the space is 1, so the placeholder's opening
    // bracket is at 2.
    text.emojis = {MirtInlineEmojiInput{2, small.stickers.first().id}};
    const auto withEmoji = await(ana->send(10, text)).message;
    ASSERT_EQ(withEmoji.inlineEmojis().size(), 1);
    EXPECT_EQ(withEmoji.inlineEmojis().first().start, 2);
    EXPECT_EQ(withEmoji.inlineEmojis().first().sticker, small.stickers.first());

    struct Case {
        const char* what;
        MirtSendBody body;
        QString refusal;
    };
    auto stickerBody = [](const QString& id) {
        MirtSendBody b;
        b.kind = MirtMessageKind::sticker;
        b.stickerId = id;
        return b;
    };
    auto emojiBody = [](const QString& textWith, qint64 start, const QString& id) {
        MirtSendBody b;
        b.text = textWith;
        b.emojis = {MirtInlineEmojiInput{start, id}};
        return b;
    };
    // The kind keeps its default here, so this is a text message that names a sticker.
    MirtSendBody textWithSticker;
    textWithSticker.text = u"hi"_s;
    textWithSticker.stickerId = cats.stickers.first().id;
    // Each case breaks one rule. In the last one the placeholder begins at 1, after the x, while
    // the given start of 0 points at the x itself.
    const Case cases[] = {
        {"an emoji is no sticker message", stickerBody(small.stickers.first().id), u"400 找不到貼圖"_s},
        {"an unknown sticker", stickerBody(u"99999999"_s), u"400 找不到貼圖"_s},
        {"a sticker message without its sticker", MirtSendBody{{}, MirtMessageKind::sticker}, u"400 貼圖訊息需要 stickerId"_s},
        {"a text naming a sticker", textWithSticker, u"400 只有貼圖訊息可以帶 stickerId"_s},
        {"a sticker as inline emoji", emojiBody(u"[表情]"_s, 0, cats.stickers.first().id), u"400 只能使用表情貼"_s},
        {"an unknown inline emoji", emojiBody(u"[表情]"_s, 0, u"99999999"_s), u"400 找不到表情貼"_s},
        {"an emoji off its placeholder", emojiBody(u"x[表情]"_s, 0, small.stickers.first().id),
         u"400 表情貼位置與文字不符"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sendRefusal(*ana, c.body), c.refusal);
    }
    // A guest in the same room is refused stickers whatever the client offers.
    const auto cleo = apiFor(u"cleo"_s);
    // The same sticker and a correctly placed emoji were accepted from ana, so the sender's role
    // is what brings the 403.
    EXPECT_EQ(sendRefusal(*cleo, stickerBody(cats.stickers.first().id)), u"403 貼圖功能僅限員工使用"_s);
    EXPECT_EQ(sendRefusal(*cleo, emojiBody(u"[表情]"_s, 0, small.stickers.first().id)), u"403 貼圖功能僅限員工使用"_s);
}

}  // namespace
