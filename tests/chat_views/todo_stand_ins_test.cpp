// The tasks side's services the conversation uses: the notice after a task was made and the
// to-do state setter.
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/models/mirt_service_config.h"
#include "features/todos/mirt_message_to_task.h"
#include "support/await.h"
#include "support/fake_platform_adapters.h"

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace todo_stand_ins_test {

TEST(MessageToTaskResult, ReplacesTheNoticeAndOpensTheTasksLinkOnTheServiceAddress) {
    // These addresses are shared by the whole process, so the test puts the defaults back on its
    // last line.
    auto addresses = MirtServiceAddresses::buildDefaults();
    addresses.webAddress = QUrl(u"https://tasks.test/"_s);
    mirtSetServiceAddresses(addresses);
    FakePlatform fakes;
    ProviderContainer container({mirtPlatformAdaptersProvider.overrideWithValue(fakes.adapters())});
    QWidget page;
    page.resize(600, 400);
    page.show();
    auto* host = MirtSnackBarHost::nearest(&page);
    ASSERT_TRUE(host);
    // An older notice is already showing, so the checks below prove that the result takes its
    // place instead of queueing behind it.
    host->show(MirtSnackBarSpec(u"舊的"_s));

    MirtMessageToTaskRes res;
    // Only a path: the link must be completed with the service's web address, without doubling the
    // slash between them.
    res.url = u"/task/7"_s;
    showMirtMessageToTaskResult(&page, container.handle(), res);
    ASSERT_TRUE(host->current());
    EXPECT_EQ(host->current()->text(), mirtMessageToTaskNotice(res));
    auto* open = host->current()->actionButton();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text(), u"開啟"_s);
    QTest::mouseClick(open, Qt::LeftButton);
    // The opener may be reached after the click has returned, so the test waits for it.
    EXPECT_TRUE(waitUntil([&] { return fakes.urlOpener->opened.size() == 1; }));
    EXPECT_EQ(fakes.urlOpener->opened.value(0), QUrl(u"https://tasks.test/task/7"_s));
    mirtSetServiceAddresses(MirtServiceAddresses::buildDefaults());
}

}  // namespace todo_stand_ins_test
