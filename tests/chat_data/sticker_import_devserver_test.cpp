// Sticker imports on the development back end: a store link is user input the server would
// fetch, so only staff may import and only links to the allowed hosts are taken.
#include "devserver_e2e_support.h"
#include "devserver/dev_server.h"
#include "features/chat/data/mirt_chat_api.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/printers.h"

#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class StickerImportDevServerTest : public ::testing::Test {
protected:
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
        try {
            await(api.importLineStickers(url));
        } catch (const ApiError& e) {
            const auto& r = e.response();
            return u"%1 %2"_s.arg(e.statusCode().value_or(-1))
                .arg(r && r->data.isObject() ? r->data[u"statusMessage"_s].toString() : QString());
        }
        return {};
    }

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
    EXPECT_EQ(await(ana->stickerPacks(MirtStickerScope::all)).size(), before);
}

TEST_F(StickerImportDevServerTest, TheAllowedHostsAreASetting) {
    startServer(QStringList{u"stickers.example.test"_s});
    const auto ana = apiFor(u"ana"_s);
    EXPECT_EQ(refusalOf(*ana, u"https://store.line.me/stickershop/product/1"_s),
              u"400 mirt-sticker-host-not-allowed"_s);
    EXPECT_EQ(refusalOf(*ana, u"https://stickers.example.test/stickershop/product/1"_s), QString());
}

TEST_F(StickerImportDevServerTest, AnImportJoinsMyListOnlyWhileItHasRoom) {
    startServer();
    const auto ana = apiFor(u"ana"_s);
    for (int i = 1; i <= 50; ++i) {
        await(ana->importLineStickers(u"https://store.line.me/stickershop/product/%1"_s.arg(i)));
    }
    EXPECT_EQ(await(ana->stickerPacks()).size(), 50);
    const auto extra = await(ana->importLineStickers(u"https://store.line.me/stickershop/product/51"_s));
    EXPECT_FALSE(extra.existed);
    EXPECT_FALSE(extra.pack.inMine);
    EXPECT_EQ(await(ana->stickerPacks()).size(), 50);
}

}  // namespace
