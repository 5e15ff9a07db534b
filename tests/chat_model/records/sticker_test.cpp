/*
 * Pins how sticker references, packs, pending picks and store links are read, written back and
 * turned into addresses. The tests share one fixture that swaps test hosts into the process-wide
 * service addresses before a body runs and restores the defaults afterwards, so relative sticker
 * paths and the link parsers give fixed answers. Reading comes in a throwing form, fromJson, and
 * in optional forms, tryParse and decode, and the cases fix which bad input ends in which. Written
 * records are mostly compared as exact JSON text, so key order and written defaults belong to the
 * contract.
 */
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/mirt_service_config.h"
#include "features/chat/models/mirt_sticker.h"

#include "fixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class Stickers : public ::testing::Test {
protected:
    void SetUp() override {
        // Starting from the defaults keeps every address other than these three as it normally is.
        auto addresses = MirtServiceAddresses::buildDefaults();
        addresses.webAddress = QUrl(u"https://chat.test"_s);
        addresses.stickerStoreHost = u"store.line.me"_s;
        addresses.stickerStoreShortHost = u"line.me"_s;
        mirtSetServiceAddresses(addresses);
    }
    // Runs even when an ASSERT ends a test early, so the test hosts do not leak into later tests
    // of the same process.
    void TearDown() override { mirtSetServiceAddresses(MirtServiceAddresses::buildDefaults()); }
};

TEST_F(Stickers, StickerReadsWritesAndResolves) {
    // Sizes are cut, not rounded: 120.9 gives 120, and the missing height gives 0. The missing
    // animUrl is left out of the JSON, while toString prints it as null.
    const auto s = MirtStickerRef::fromJson(jsonObject(R"({"id":"1","packId":"p","url":"/s/1.png","width":120.9})"));
    EXPECT_EQ(s.width, 120);
    EXPECT_EQ(s.height, 0);
    EXPECT_EQ(mirtJsonText(s.toJson()), QByteArray(R"({"id":"1","packId":"p","url":"/s/1.png","width":120,"height":0})"));
    EXPECT_EQ(s.toString(), u"MirtStickerRef(id: 1, packId: p, url: /s/1.png, animUrl: null, width: 120, height: 0)"_s);
    EXPECT_EQ(s.displayUrl(), u"https://chat.test/s/1.png"_s);
    // displayUrl prefers the animated address once there is one; staticUrl stays with url.
    auto animated = s;
    animated.animUrl = u"/s/1.gif"_s;
    EXPECT_EQ(animated.displayUrl(), u"https://chat.test/s/1.gif"_s);
    EXPECT_EQ(animated.staticUrl(), u"https://chat.test/s/1.png"_s);
    EXPECT_TRUE(mirtJsonText(animated.toJson()).contains(R"("animUrl":"/s/1.gif")"));
    // A missing size is fine, but one of the wrong type is an error: the text "1" is not
    // converted.
    EXPECT_THROW(MirtStickerRef::fromJson(jsonObject(R"({"id":"1","packId":"p","url":"u","width":"1"})")), MirtJsonError);

    // The id and url must be non-empty texts and packId must be present. A number as id is
    // refused, not turned into text.
    const struct {
        const char* json;
        bool reads;
    } tries[] = {
        {R"({"id":"1","packId":"p","url":"u"})", true},
        {R"({"id":"","packId":"p","url":"u"})", false},
        {R"({"id":"1","url":"u"})", false},
        {R"({"id":1,"packId":"p","url":"u"})", false},
        {R"({"id":"1","packId":"p","url":""})", false},
        {R"("sticker")", false},
    };
    for (const auto& t : tries) EXPECT_EQ(MirtStickerRef::tryParse(jsonValue(t.json)).has_value(), t.reads) << t.json;

    const auto message = MirtMessageView::fromJson(jsonObject(
        R"({"id":"1","roomId":1,"kind":"sticker","createdAt":"t","meta":{"sticker":{"id":"9","packId":"p","url":"u"}}})"));
    ASSERT_TRUE(message.sticker().has_value());
    EXPECT_EQ(message.sticker()->id, u"9"_s);
    // The copy keeps its sticker meta, so only the kind makes sticker() come back empty.
    auto text = message;
    text.kind = MirtMessageKind::text;
    EXPECT_FALSE(text.sticker().has_value());
}

TEST_F(Stickers, Packs) {
    // An id is all a pack needs. A missing kind reads as sticker, whereas an unrecognised one, as
    // in the next case, reads as unknown.
    const auto minimal = MirtStickerPackView::fromJson(jsonObject(R"({"id":"p"})"));
    EXPECT_EQ(minimal.kind, MirtStickerPackKind::sticker);
    EXPECT_EQ(minimal.source, MirtStickerSource::unknown);
    EXPECT_EQ(minimal.stickerCount, 0);
    EXPECT_EQ(minimal.fullCoverUrl(), std::nullopt);
    EXPECT_EQ(mirtJsonText(minimal.toJson()),
              QByteArray(R"({"id":"p","name":"","author":null,"source":"unknown","kind":"sticker","lineProductId":null,)"
                         R"("animated":false,"coverUrl":"","stickers":[],"stickerCount":0,"inMine":false,"canDelete":false})"));

    const char* three = R"({"id":"p","kind":"hologram","source":"line","stickers":[)"
                        R"({"id":"1","packId":"p","url":"/1.png"},{"id":"2","packId":"p","url":"/2.png"},)"
                        R"({"id":"3","packId":"p","url":"/3.png"}]})";
    // With neither count nor cover given, both come from the list: three entries give 3, and the
    // cover is the first sticker's picture.
    const auto counted = MirtStickerPackView::fromJson(jsonObject(three));
    EXPECT_EQ(counted.kind, MirtStickerPackKind::unknown);
    EXPECT_EQ(counted.source, MirtStickerSource::line);
    EXPECT_EQ(counted.stickerCount, 3);
    EXPECT_EQ(counted.fullCoverUrl(), u"https://chat.test/1.png"_s);
    EXPECT_EQ(MirtStickerPackView::fromJson(mirtToJsonValue(counted.toJson())), counted);

    const auto given = MirtStickerPackView::fromJson(jsonObject(
        R"({"id":"p","stickerCount":40,"coverUrl":"/c.png","stickers":[{"id":"1","packId":"p","url":"/1.png"}]})"));
    // A given count wins over the list length, 40 against one listed sticker, so it must not serve
    // as a bound for indexing stickers.
    EXPECT_EQ(given.stickerCount, 40);
    EXPECT_EQ(given.fullCoverUrl(), u"https://chat.test/c.png"_s);

    EXPECT_THROW(MirtStickerPackView::fromJson(jsonObject(R"({"id":"p","stickers":[5]})")), MirtJsonError);
    EXPECT_THROW(MirtStickerPackView::fromJson(jsonObject(R"({"id":"p","animated":"yes"})")), MirtJsonError);
    EXPECT_THROW(MirtStickerPacksRes::fromJson(jsonObject(R"({"packs":{}})")), MirtJsonError);
    // A missing list reads as empty, but one of the wrong type throws. The pack of an import
    // result has no such default and must be there.
    EXPECT_TRUE(MirtStickerPacksRes::fromJson(jsonObject(R"({})")).packs.isEmpty());
    EXPECT_THROW(MirtStickerImportRes::fromJson(jsonObject(R"({"existed":true})")), MirtJsonError);
    EXPECT_FALSE(MirtStickerImportRes::fromJson(jsonObject(R"({"pack":{"id":"p"}})")).existed);
}

TEST_F(Stickers, PendingSticker) {
    // Only the id is strict here: packId 5 becomes empty text, the width "x" becomes 0 and 30.5 is
    // cut to 30. MirtStickerRef throws on a text width instead.
    EXPECT_EQ(MirtPendingSticker::tryParse(jsonValue(R"({"id":"1","packId":5,"width":"x","height":30.5})")),
              (MirtPendingSticker{u"1"_s, u""_s, 0, 30}));
    EXPECT_FALSE(MirtPendingSticker::tryParse(jsonValue(R"({"id":""})")).has_value());
    EXPECT_FALSE(MirtPendingSticker::tryParse(jsonValue(R"([])")).has_value());
    EXPECT_FALSE(MirtPendingSticker::decode(std::nullopt).has_value());
    EXPECT_FALSE(MirtPendingSticker::decode(u""_s).has_value());
    EXPECT_FALSE(MirtPendingSticker::decode(u"not json"_s).has_value());
    EXPECT_FALSE(MirtPendingSticker::decode(u"[1]"_s).has_value());
    const MirtPendingSticker pending{u"1"_s, u""_s, 0, 120};
    EXPECT_EQ(MirtPendingSticker::decode(QString::fromUtf8(mirtJsonText(pending.toJson()))), pending);
    EXPECT_EQ(mirtJsonText(pending.toJson()), QByteArray(R"({"id":"1","packId":"","width":0,"height":120})"));

    const MirtStickerRef loaded{u"1"_s, u"p"_s, u"/1.png"_s, u"/1.gif"_s, 300, 200};
    // A pending size of 0 means not set, so the width is filled in from the loaded 300, while the
    // pending height 120 wins over the loaded 200.
    EXPECT_EQ(pending.withUrls(loaded), (MirtStickerRef{u"1"_s, u"p"_s, u"/1.png"_s, u"/1.gif"_s, 300, 120}));
    EXPECT_EQ(MirtPendingSticker::fromRef(loaded), (MirtPendingSticker{u"1"_s, u"p"_s, 300, 200}));

    const MirtStickerNotLoadedError error;
    EXPECT_EQ(error.toString(), u"MirtStickerNotLoadedError: 我的貼圖尚未載入完成，請稍後再試"_s);
}

TEST_F(Stickers, StoreLinks) {
    const std::optional<QString> none;
    // A bare number passes with 12 digits and fails with 13. Scheme and host ignore case but the
    // path does not, the host must match whole, so a subdomain fails, and the id must be digits up
    // to a boundary, which rules out 12345x.
    const struct {
        QString text;
        std::optional<QString> id;
    } stickers[] = {
        {u"1"_s, u"1"_s},
        {u"123456789012"_s, u"123456789012"_s},
        {u" https://store.line.me/stickershop/product/1234 "_s, u"1234"_s},
        {u"https://store.line.me/stickershop/product/1234/zh-Hant"_s, u"1234"_s},
        {u"https://store.line.me/stickershop/product/1234?lang=ja"_s, u"1234"_s},
        {u"store.line.me/stickershop/product/1234"_s, u"1234"_s},
        {u"HTTPS://store.line.me/stickershop/product/1234"_s, u"1234"_s},
        {u"http://STORE.LINE.ME/stickershop/product/1234"_s, u"1234"_s},
        {u"https://line.me/S/sticker/777"_s, u"777"_s},
        {u"1234567890123"_s, none},
        {u"https://store.line.me/stickershop/product/abc"_s, none},
        {u"https://store.line.me/stickershop/product/12345x"_s, none},
        {u"https://store.line.me/Stickershop/product/1234"_s, none},
        {u"https://shop.store.line.me/stickershop/product/1234"_s, none},
        {u"https://other.test/stickershop/product/1234"_s, none},
        {u"ftp://store.line.me/stickershop/product/1234"_s, none},
        {u""_s, none},
    };
    for (const auto& c : stickers) EXPECT_EQ(mirtParseLineStickerUrl(c.text), c.id) << c.text.toStdString();

    const QString hex = u"5ac1bfd5040ab15980c9b435"_s;
    const QString upper = hex.toUpper();
    // Digits alone name a sticker pack and 24 hex digits an emoji pack, whose id comes back in
    // lower case. Here the long path ignores case, as EMOJISHOP shows, but the short link does
    // not. The id may stand anywhere in the query, and 23 digits are too few.
    const struct {
        QString text;
        std::optional<MirtLineProduct> product;
    } products[] = {
        {u"1234"_s, MirtLineProduct{u"1234"_s, MirtStickerPackKind::sticker}},
        {upper, MirtLineProduct{hex, MirtStickerPackKind::emoji}},
        {u"https://store.line.me/EMOJISHOP/product/"_s + upper + u"/zh-Hant"_s, MirtLineProduct{hex, MirtStickerPackKind::emoji}},
        {u"https://line.me/S/emoji?id="_s + hex, MirtLineProduct{hex, MirtStickerPackKind::emoji}},
        {u"https://line.me/S/emoji/?lang=en&id="_s + upper, MirtLineProduct{hex, MirtStickerPackKind::emoji}},
        {u"https://line.me/S/emoji"_s, std::nullopt},
        {u"https://line.me/S/emoji?id="_s + hex.first(23), std::nullopt},
        {u"https://line.me/S/Emoji?id="_s + hex, std::nullopt},
        {u"https://other.test/emojishop/product/"_s + hex, std::nullopt},
        {u"zzz"_s, std::nullopt},
    };
    for (const auto& c : products) EXPECT_EQ(mirtParseLineProductUrl(c.text), c.product) << c.text.toStdString();
}

}  // namespace
