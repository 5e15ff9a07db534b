/*
 * Checks how file addresses are made absolute, when a signed address is still good, and how a
 * newer message copy takes over addresses from a cached one. The fixture swaps the shared service
 * addresses around each test, since relative addresses resolve against them. Time is passed in as
 * kNow, and signedUrl builds addresses that expire at a chosen distance from it. The last tests
 * feed those into mirtKeepFileUrls and look at both the chosen values and whether list storage is
 * shared.
 */
#include "features/chat/logic/files/mirt_file_urls.h"
#include "features/chat/models/mirt_file_url.h"
#include "features/chat/models/mirt_service_config.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Every test here resolves against a known web address and restores the build's afterwards.
class FileUrls : public ::testing::Test {
protected:
    void SetUp() override {
        // Starting from the build's defaults changes the web address alone and leaves the other
        // service addresses as they were.
        auto addresses = MirtServiceAddresses::buildDefaults();
        addresses.webAddress = QUrl(u"https://chat.test"_s);
        mirtSetServiceAddresses(addresses);
    }
    // GoogleTest runs this even after a failed ASSERT in the test body, so the test address does
    // not leak into later tests of the same process.
    void TearDown() override { mirtSetServiceAddresses(MirtServiceAddresses::buildDefaults()); }
};

TEST_F(FileUrls, AbsoluteAddresses) {
    const std::optional<QString> none;
    const struct {
        std::optional<QString> url;
        std::optional<QString> expected;
    } cases[] = {
        {none, none},
        {u""_s, u""_s},
        {u"/files/a.png?exp=1"_s, u"https://chat.test/files/a.png?exp=1"_s},
        {u"files/a.png"_s, u"https://chat.test/files/a.png"_s},
        {u"https://cdn.test/a.png?sig=x&exp=2"_s, u"https://cdn.test/a.png?sig=x&exp=2"_s},
        {u"HTTP://Cdn.Test/A.png"_s, u"HTTP://Cdn.Test/A.png"_s},
        // "//" keeps its own host and takes the base's scheme.
        {u"//cdn.host/x.png"_s, u"https://cdn.host/x.png"_s},
        // Refused: other schemes, no host.
        {u"file:///etc/passwd"_s, none},
        {u"javascript:alert(1)"_s, none},
        {u"data:image/png;base64,AAAA"_s, none},
        {u"https:a.png"_s, none},
        {u"http://"_s, none},
        {u"///x.png"_s, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or(u"(none)"_s).toStdString());
        EXPECT_EQ(mirtAbsoluteUrl(c.url), c.expected);
    }
    EXPECT_TRUE(mirtIsWebUrl(u"https://a.test/x"));
    EXPECT_FALSE(mirtIsWebUrl(u"/x"));
}

MirtFileRef urlFile(const QString& id, const QString& url) {
    MirtFileRef f;
    f.id = id;
    f.url = url;
    return f;
}

TEST_F(FileUrls, FullAddressesOfAFile) {
    // The leading :: still finds urlFile, because names in an unnamed namespace are visible from
    // the enclosing one.
    MirtFileRef file = ::urlFile(u"f"_s, u"/f/a.mp4"_s);
    EXPECT_EQ(mirtFullUrl(file), u"https://chat.test/f/a.mp4"_s);
    // Without a play address the file's main address is used; a missing thumbnail has no such
    // fallback.
    EXPECT_EQ(mirtFullPlayUrl(file), u"https://chat.test/f/a.mp4"_s);
    EXPECT_EQ(mirtFullThumbUrl(file), std::nullopt);
    file.playUrl = u"/f/a.m3u8"_s;
    file.thumbUrl = u"https://cdn.test/t.jpg"_s;
    EXPECT_EQ(mirtFullPlayUrl(file), u"https://chat.test/f/a.m3u8"_s);
    EXPECT_EQ(mirtFullThumbUrl(file), u"https://cdn.test/t.jpg"_s);
    file.url = u"file:///etc/passwd"_s;
    // A refused main address gives an empty string here, where mirtAbsoluteUrl gives no value.
    EXPECT_EQ(mirtFullUrl(file), u""_s);
}

// Fixed clock in milliseconds, so expiry results do not depend on when the tests run.
constexpr qint64 kNow = 1'700'000'000'000;
constexpr qint64 kHour = 3'600'000;

QString signedUrl(const QString& path, qint64 expMs) { return path + u"?sig=abc&exp="_s + QString::number(expMs); }

TEST_F(FileUrls, UsableUntilSixHoursBeforeExpiry) {
    // The limit is strict: 6 hours plus 1 ms is usable, exactly 6 hours is not. Without an exp
    // parameter an address is neither usable nor due for refresh, and xexp does not count as exp.
    // An exp too large for 64 bits still counts as present, so it asks for a refresh.
    const struct {
        std::optional<QString> url;
        bool usable;
        bool needsRefresh;
    } cases[] = {
        {signedUrl(u"/a"_s, kNow + 7 * kHour), true, false},
        {signedUrl(u"/a"_s, kNow + 6 * kHour + 1), true, false},
        {signedUrl(u"/a"_s, kNow + 6 * kHour), false, true},
        {signedUrl(u"/a"_s, kNow + 5 * kHour), false, true},
        {u"/a?exp=99999999999999999999"_s, false, true},  // beyond 64 bits
        {u"/a?xexp=99999999999999"_s, false, false},
        {u"/a"_s, false, false},
        {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or(u"(none)"_s).toStdString());
        EXPECT_EQ(mirtFileUrlUsable(c.url, kNow), c.usable);
        // A file's address is a plain string here, so the row without one checks usability alone.
        if (c.url) {
            EXPECT_EQ(mirtFileNeedsUrlRefresh(urlFile(u"f"_s, *c.url), kNow), c.needsRefresh);
        }
    }
}

TEST_F(FileUrls, KeepFileUrlsTakesOverOnlyUsableCachedAddresses) {
    MirtMessageView cached;
    // Files are paired by id. File a has 24 hours left and can be reused; b has 2 hours, under the
    // six-hour limit.
    cached.files = {urlFile(u"a"_s, signedUrl(u"/a"_s, kNow + 24 * kHour)),
                    urlFile(u"b"_s, signedUrl(u"/b"_s, kNow + 2 * kHour))};
    cached.files[0].thumbUrl = signedUrl(u"/a-t"_s, kNow + 24 * kHour);
    cached.files[0].playUrl = signedUrl(u"/a-p"_s, kNow + kHour);  // expires soon: not taken

    MirtMessageView incoming;
    incoming.text = u"newer"_s;
    incoming.files = {urlFile(u"a"_s, signedUrl(u"/a"_s, kNow + 48 * kHour)),
                      urlFile(u"b"_s, signedUrl(u"/b"_s, kNow + 48 * kHour)),
                      urlFile(u"c"_s, u"/c"_s)};
    // Rotation and size differ from the cached twin, which shows that non-address fields come from
    // the incoming copy.
    incoming.files[0].rotation = 90;
    incoming.files[0].size = 77;
    incoming.files[0].thumbUrl = signedUrl(u"/a-t"_s, kNow + 48 * kHour);
    incoming.files[0].playUrl = signedUrl(u"/a-p"_s, kNow + 48 * kHour);

    const auto kept = mirtKeepFileUrls(cached, incoming, kNow);
    EXPECT_EQ(kept.text, u"newer"_s);
    ASSERT_EQ(kept.files.size(), 3);
    // The three addresses are decided one by one: main and thumbnail come from the cache, while
    // the play address stays the incoming one because the cached one has 1 hour left.
    EXPECT_EQ(kept.files[0].url, cached.files[0].url);
    EXPECT_EQ(kept.files[0].thumbUrl, cached.files[0].thumbUrl);
    EXPECT_EQ(kept.files[0].playUrl, incoming.files[0].playUrl);
    EXPECT_EQ(kept.files[0].rotation, 90);
    EXPECT_EQ(kept.files[0].size, 77);
    EXPECT_EQ(kept.files[1], incoming.files[1]);  // cached twin expires in 2 hours
    EXPECT_EQ(kept.files[2], incoming.files[2]);  // no twin

    // A thumbnail only the incoming copy has stays the incoming one.
    auto noThumb = cached;
    // Writing through the copy detaches its file list, so the cached message keeps its thumbnail.
    noThumb.files[0].thumbUrl.reset();
    EXPECT_EQ(mirtKeepFileUrls(noThumb, incoming, kNow).files[0].thumbUrl, incoming.files[0].thumbUrl);
}

TEST_F(FileUrls, KeepFileUrlsReturnsTheIncomingCopyItselfWhenNothingIsTaken) {
    MirtMessageView cached;
    cached.files = {urlFile(u"a"_s, signedUrl(u"/a"_s, kNow + 2 * kHour))};
    MirtMessageView incoming;
    incoming.files = {urlFile(u"a"_s, signedUrl(u"/a"_s, kNow + 48 * kHour)), urlFile(u"z"_s, u"/z"_s)};
    incoming.text = u"t"_s;

    const auto cases = {cached, MirtMessageView{}, incoming};  // expiring twin, no files, same addresses
    for (const auto& c : cases) {
        const auto kept = mirtKeepFileUrls(c, incoming, kNow);
        // isSharedWith compares storage, not contents, so a rebuilt list with equal files would
        // fail here.
        EXPECT_TRUE(kept.files.isSharedWith(incoming.files));
        // This compares pointers: the text must be the same buffer, not an equal copy.
        EXPECT_EQ(kept.text.constData(), incoming.text.constData());
    }
    // Cached files are not added to an incoming message that has none.
    const auto fresh = mirtKeepFileUrls(cached, MirtMessageView{}, kNow);
    EXPECT_TRUE(fresh.files.isEmpty());

    // When a file is taken over, a new list is made and the incoming one is left as it was.
    cached.files[0].url = signedUrl(u"/a"_s, kNow + 24 * kHour);
    // This copy shares storage with the incoming list; a write to that list would detach it and
    // make the later comparison fail.
    const auto before = incoming.files;
    const auto kept = mirtKeepFileUrls(cached, incoming, kNow);
    EXPECT_FALSE(kept.files.isSharedWith(incoming.files));
    EXPECT_EQ(incoming.files, before);
    EXPECT_EQ(kept.files[0].url, cached.files[0].url);
}

}  // namespace
