/*
 * Checks moving a room and creating a category in situations where both must fail, covering what
 * the user sees and what is reported. The fixture swaps the caught-error sink for one that fills a
 * list, and each test then calls start to build a container with a null repository and show a
 * page. The notice is read back from the snack bar host belonging to that page.
 */
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_room_categories.h"
#include "features/chats/list/room_category_moves.h"
#include "foundation/async/spawn.h"

#include "support/await.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A page in a container without a chat repository and with the given categories; collects the
// reasons of reported failures.
class RoomCategoryMovesTest : public ::testing::Test {
protected:
    void start(int categoryCount) {
        MirtRoomCategoriesState state;
        for (int i = 1; i <= categoryCount; ++i)
            state.categories.append({i, u"分類 "_s + QString::number(i), i});
        std::vector<ProviderOverride> overrides;
        overrides.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        // The state is captured by value because the factory may run after start has returned and
        // its local is gone.
        overrides.push_back(mirtRoomCategoriesProvider.overrideWith([state](Ref ref) {
            return std::make_shared<MirtRoomCategories>(ref, nullptr, std::nullopt, state);
        }));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        page.resize(480, 720);
        page.show();
        drainEvents();
    }
    void SetUp() override {
        previous = mirtSetCaughtErrorSink([this](std::exception_ptr, const QString&, const QString& reason) {
            reasons << reason;
        });
    }
    void TearDown() override {
        // The replacement sink captures this, so the previous one must be back before the fixture
        // is destroyed.
        mirtSetCaughtErrorSink(previous);
        container.reset();
    }
    QString notice() {
        auto* host = MirtSnackBarHost::of(&page);
        return host && host->current() ? host->current()->text() : QString();
    }

    MirtCaughtErrorSink previous;
    QStringList reasons;
    std::unique_ptr<ProviderContainer> container;
    QWidget page;
};

TEST_F(RoomCategoryMovesTest, MovingWithoutARepositoryFailsVisiblyAndIsReported) {
    start(2);
    MirtRoomView room;
    room.id = 5;
    // start(2) creates categories 1 and 2, so a missing target cannot be what makes this move
    // fail.
    EXPECT_FALSE(await(moveRoomToCategory(&page, container->handle(), room, 1)));
    EXPECT_EQ(notice(), u"移到分類失敗：尚未登入"_s);
    EXPECT_EQ(reasons, QStringList{u"設定聊天室分類失敗：資料層尚未建立"_s});
}

TEST_F(RoomCategoryMovesTest, CreatingAtTheLimitSaysSoWithoutAskingForAName) {
    start(20);
    EXPECT_EQ(await(createRoomCategory(&page, container->handle())), std::nullopt);
    EXPECT_EQ(notice(), u"分類最多 20 個"_s);
    EXPECT_EQ(page.findChild<QDialog*>(), nullptr);
    EXPECT_TRUE(reasons.isEmpty());
}

}  // namespace
