// The save dialog start-up puts behind the data layer's save-path seam.
#include "features/chat/platform/mirt_save_path_picker.h"
#include "features/chat/views/mirt_save_dialog.h"
#include "foundation/state/provider_container.h"
#include "support/await.h"
#include "support/fake_platform_adapters.h"

#include "support/printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(SaveDialogTest, AsksThePlatformPickerWithTheSuggestedName) {
    FakePlatform fakes;
    // The fakes replace the platform, while the second override connects the save-path provider to
    // the dialog under test.
    ProviderContainer container({mirtPlatformAdaptersProvider.overrideWithValue(fakes.adapters()),
                                 mirtSaveDialogOverride()});
    const MirtPickSavePath pick = container.read(mirtSavePathPickerProvider);

    fakes.filePicker->saveFile = u"/home/mei/報告.pdf"_s;
    EXPECT_EQ(await(pick(u"report.pdf"_s)), std::optional<QString>(u"/home/mei/報告.pdf"_s));
    // No file set stands for a dialog closed without a choice, which must come back as nullopt and
    // not as an empty path.
    fakes.filePicker->saveFile.reset();
    EXPECT_EQ(await(pick(u"b.png"_s)), std::nullopt);
    // The cancelled request is recorded as well, so both names appear in the order asked.
    EXPECT_EQ(fakes.filePicker->suggestedNames, (QStringList{u"report.pdf"_s, u"b.png"_s}));
    ASSERT_EQ(fakes.filePicker->asked.size(), 2);
    EXPECT_EQ(fakes.filePicker->asked.last().acceptLabel, u"儲存"_s);
}

}  // namespace
