/*
 * Checks the upload bar in two layers: the function that turns a progress value and a pending
 * count into text, and the widget that follows a shared progress source. The fixture attaches a
 * bar for room 5 to the source. Its tests then set values on the source and advance the fake
 * clock, so the hide delay passes without real waiting.
 */
#include "core/widgets/key_finder.h"
#include "features/chat/views/message/mirt_upload_progress_bar.h"
#include "support/fake_clock.h"
#include "support/printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(UploadProgressText, NamesPercentFileAndWaitingMessages) {
    struct Case {
        MirtUploadProgress progress;
        int pending;
        QString text;
    };
    // The waiting figure is one less than the pending count: 4 gives 3 and 2 gives 1, while 1 and
    // 0 add no such clause. The file position appears only when the upload has more than one file.
    const Case cases[] = {
        {{u"c"_s, 5, 1, 1, 7}, 1, u"上傳中 7%"_s},
        {{u"c"_s, 5, 2, 3, 42}, 4, u"上傳中 42%（第 2／3 個檔案），還有 3 則待傳"_s},
        {{u"c"_s, 5, 1, 1, 100}, 2, u"上傳中 100%，還有 1 則待傳"_s},
        {{u"c"_s, 5, 1, 2, 0}, 0, u"上傳中 0%（第 1／2 個檔案）"_s},
    };
    for (const auto& c : cases) EXPECT_EQ(mirtUploadProgressText(c.progress, c.pending), c.text);
}

class UploadProgressBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.resize(400, 100);
        host.show();
        bar.attach(&source, nullptr);
    }
    bool shown() { return bool(mirtFindKey(u"uploadProgressBar"_s, &host)); }

    FakeClock clock;
    MirtUploadProgressSource source{std::nullopt};
    QWidget host;
    // Declared after the host, so it is destroyed first and leaves its parent's child list. The
    // host would otherwise delete an object it does not own.
    MirtUploadProgressBar bar{clock, 5, [] { return 1; }, &host};
};

TEST_F(UploadProgressBarTest, ShowsTheRoomsUploadAndHidesShortlyAfterItEnds) {
    EXPECT_FALSE(shown());
    source.set(MirtUploadProgress{u"c1"_s, 5, 1, 1, 7});
    EXPECT_TRUE(shown());
    EXPECT_EQ(bar.text(), u"上傳中 7%"_s);
    EXPECT_EQ(bar.accessibleName(), u"上傳中 7%"_s);

    source.set(std::nullopt);
    clock.advance(MirtUploadProgressBar::kHideDelayMs - 1);
    EXPECT_TRUE(shown());
    clock.advance(1);
    EXPECT_FALSE(shown());
}

TEST_F(UploadProgressBarTest, TheNextUploadWithinTheDelayKeepsItAndOtherRoomsAreIgnored) {
    source.set(MirtUploadProgress{u"c1"_s, 5, 1, 1, 100});
    // Another room's upload counts as this room's having ended.
    source.set(MirtUploadProgress{u"c9"_s, 6, 1, 1, 10});
    EXPECT_EQ(bar.progress()->clientMsgId, u"c1"_s);
    clock.advance(500);
    source.set(MirtUploadProgress{u"c2"_s, 5, 1, 1, 3});
    clock.advance(MirtUploadProgressBar::kHideDelayMs);
    EXPECT_TRUE(shown());
    EXPECT_EQ(bar.text(), u"上傳中 3%"_s);

    // Read-only and a room switch show nothing of it.
    bar.setReadOnly(true);
    EXPECT_FALSE(shown());
    bar.setReadOnly(false);
    bar.setRoomId(6);
    EXPECT_FALSE(shown());
}
