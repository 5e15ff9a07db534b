// The category chips and the category manager against the development back end, in-process
// with the test team, signed in as ana on a FakeClock.
#include "chat_data/chat_session_rig.h"
#include "chat_data/devserver_e2e_support.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_room_categories.h"
#include "features/chats/list/manage_room_categories_page.h"
#include "features/chats/list/room_category_chips.h"
#include "foundation/async/spawn.h"
#include "platform/preferences/preferences_store.h"
#include "session/session_fixture.h"

#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtGui/QDrag>
#include <QtGui/QDragEnterEvent>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

using namespace Qt::StringLiterals;

namespace {

// What a room moved to a category reports when there is no chat repository to move it with.
const QString kMoveFailed = u"設定聊天室分類失敗：資料層尚未建立"_s;

// What a drag over a widget ends in: whether the widget would take it, and the drop itself.
struct ChipDrag {
    std::unique_ptr<QMimeData> data = std::make_unique<QMimeData>();

    static ChipDrag room(qint64 id) {
        ChipDrag d;
        d.data->setData(kMirtRoomDragMime, QByteArray::number(id));
        return d;
    }
    static ChipDrag chip(qint64 id) {
        ChipDrag d;
        d.data->setData(kMirtCategoryDragMime, QByteArray::number(id));
        return d;
    }
    // Enters and moves over the widget (at its centre unless told); true when it would accept a
    // drop there. Qt drops on the widget it last entered, so every drop follows one of these.
    bool over(QWidget* target, std::optional<QPoint> local = std::nullopt) const {
        const QPoint at = local.value_or(target->rect().center());
        QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        return move.isAccepted();
    }
    void drop(QWidget* target, std::optional<QPoint> local = std::nullopt) const {
        QDropEvent drop(QPointF(local.value_or(target->rect().center())), Qt::MoveAction, data.get(), Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
    }
};

class CategoryChipsTest : public ::testing::Test {
protected:
    // Signed in as ana, with the chat repository (socket and database) when rooms are needed.
    void start(bool withRepository) {
        previousSink = mirtSetCaughtErrorSink(
            [this](std::exception_ptr, const QString&, const QString& reason) { reasons << reason; });
        server = devserver_e2e::startTeamServer(clock);
        tokens->token = devserver_e2e::sessionToken(*server, clock, u"ana"_s);
        auto overrides = chat_state_test::sessionOverrides(server->baseUrl(), clock, tokens, preferences);
        if (withRepository) {
            overrides.push_back(mirtDatabaseOpenerProvider.overrideWithValue(
                [this](qint64 userId) { return MirtDatabase::forUser(userId, dbDir.path()); }));
        } else {
            // Without a socket the holders hear of nothing the server does behind their backs.
            overrides.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
        }
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        container->notifier(authProvider);
        ASSERT_TRUE(waitUntil([&] { return !container->read(authProvider).isLoading(); }));
        ASSERT_TRUE(mirtSelectedUserId(container->read(authProvider)));
        watches.push_back(container->listen(mirtRoomCategoriesProvider, [](const auto&, const auto&) {}));
        watches.push_back(container->listen(mirtSelectedRoomCategoryProvider, [](const auto&, const auto&) {}));
        await(holder()->refresh());
        page.resize(420, 200);
        page.show();
    }
    void TearDown() override {
        chips.reset();
        watches.clear();
        if (container) container->dispose();
        await(MirtDatabase::waitAllClosing());
        drainEvents();
        if (previousSink) mirtSetCaughtErrorSink(previousSink);
    }

    std::shared_ptr<MirtRoomCategories> holder() { return container->notifier(mirtRoomCategoriesProvider); }
    std::shared_ptr<MirtChatApi> api() { return container->read(mirtChatApiProvider); }
    qint64 addCategory(const QString& name) {
        const auto created = await(holder()->create(name));
        EXPECT_TRUE(created);
        return created ? created->id : 0;
    }
    void showChips(QList<MirtRoomView> rooms = {}, int width = 420) {
        chips = std::make_unique<RoomCategoryChips>(*container, &page, clock);
        chips->setGeometry(0, 0, width, 48);
        chips->setRooms(std::move(rooms));
        chips->show();
        drainEvents();
    }
    template <class W = QWidget>
    W* find(const QString& key) {
        return page.findChild<W*>(key);
    }
    QAbstractButton* chip(const QString& key) { return find<QAbstractButton>(key); }
    // The keys of the row from left to right, chips and buttons only.
    QStringList rowKeys() {
        QList<QWidget*> shown;
        for (auto* w : page.findChildren<QWidget*>()) {
            const QString n = w->objectName();
            if (!w->isVisibleTo(&page)) continue;
            if (n.startsWith(u"categoryChipSlot"_s) || n == u"categoryChipAll"_s || n == u"categoryManageButton"_s)
                shown.append(w);
        }
        std::sort(shown.begin(), shown.end(), [&](QWidget* a, QWidget* b) {
            return a->mapTo(&page, QPoint()).x() < b->mapTo(&page, QPoint()).x();
        });
        QStringList keys;
        for (auto* w : shown) keys.append(w->objectName());
        return keys;
    }
    QString notice() {
        auto* host = MirtSnackBarHost::of(&page);
        return host && host->current() ? host->current()->text() : QString();
    }
    void settle() {
        ASSERT_TRUE(waitUntil([&] { return !holder()->isReordering(); }));
        drainEvents();
    }

    ReporterCapture console;
    MirtCaughtErrorSink previousSink;
    QStringList reasons;  // of the failures reported as handled
    FakeClock clock;
    QTemporaryDir dbDir;
    std::unique_ptr<DevServer> server;
    std::shared_ptr<CountingTokenStorage> tokens = std::make_shared<CountingTokenStorage>();
    std::shared_ptr<InMemoryPreferencesStore> preferences = std::make_shared<InMemoryPreferencesStore>();
    std::unique_ptr<ProviderContainer> container;
    std::vector<Subscription> watches;
    QWidget page;
    std::unique_ptr<RoomCategoryChips> chips;
};

MirtRoomView chipRoom(qint64 id, std::optional<qint64> category, qint64 unread) {
    MirtRoomView r;
    r.id = id;
    r.type = MirtRoomType::group;
    r.name = u"Room %1"_s.arg(id);
    r.categoryId = category;
    r.unread = unread;
    return r;
}

TEST_F(CategoryChipsTest, WithoutCategoriesOnlyTheCreateButtonShows) {
    start(false);
    showChips({chipRoom(1, std::nullopt, 4)});
    EXPECT_TRUE(find(u"categoryCreateSmall"_s)->isVisible());
    EXPECT_FALSE(find(u"categoryChips"_s)->isVisible());
    EXPECT_EQ(rowKeys(), QStringList{});
}

TEST_F(CategoryChipsTest, ChipsFollowTheOrderCountUnreadAndSelectTheFilter) {
    start(false);
    const qint64 work = addCategory(u"工作"_s);
    const qint64 home = addCategory(u"家人"_s);
    await(holder()->reorder({home, work}, 1));
    // Room 3 names a category that is gone: it counts, and is refused, as uncategorised.
    showChips({chipRoom(1, work, 3), chipRoom(2, work, 2), chipRoom(3, 999, 5), chipRoom(4, home, 0)});
    const QString homeKey = u"categoryChip_%1"_s.arg(home);
    const QString workKey = u"categoryChip_%1"_s.arg(work);
    EXPECT_EQ(rowKeys(), (QStringList{u"categoryChipAll"_s, u"categoryChipSlot_%1"_s.arg(home),
                                      u"categoryChipSlotNone"_s, u"categoryChipSlot_%1"_s.arg(work),
                                      u"categoryManageButton"_s}));
    EXPECT_EQ(chip(workKey)->accessibleName(), u"工作，5 則未讀"_s);
    EXPECT_EQ(chip(u"categoryChipNone"_s)->accessibleName(), u"未分類，5 則未讀"_s);
    EXPECT_EQ(chip(homeKey)->accessibleName(), u"家人"_s);  // no count at 0
    EXPECT_EQ(chip(u"categoryChipAll"_s)->accessibleName(), u"全部"_s);

    struct Case {
        QString tap;
        std::optional<qint64> selected;
    };
    const Case cases[] = {{workKey, work}, {u"categoryChipNone"_s, -1}, {u"categoryChipAll"_s, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tap.toStdString());
        QTest::mouseClick(chip(c.tap), Qt::LeftButton);
        EXPECT_EQ(container->read(mirtSelectedRoomCategoryProvider), c.selected);
        drainEvents();
        for (const auto& key : {workKey, homeKey, u"categoryChipNone"_s, u"categoryChipAll"_s})
            EXPECT_EQ(chip(key)->isChecked(), key == c.tap) << key.toStdString();
    }
    EXPECT_FALSE(ChipDrag::room(3).over(find(u"categoryChipSlotNone"_s)));
    EXPECT_TRUE(ChipDrag::room(3).over(find(u"categoryChipSlot_%1"_s.arg(work))));
}

TEST_F(CategoryChipsTest, ARoomDroppedOnAChipMovesIntoItsCategory) {
    start(true);
    const qint64 work = addCategory(u"工作"_s);
    watches.push_back(container->listen(mirtConnStateProvider, [](const auto&, const auto&) {}));
    watches.push_back(container->listen(mirtRoomsProvider, [](const auto&, const auto&) {}));
    ASSERT_TRUE(waitUntil([&] {
        const auto rooms = container->read(mirtRoomsProvider).valueOrNull();
        return rooms && !rooms->isEmpty();
    }));
    const auto rooms = *container->read(mirtRoomsProvider).valueOrNull();
    const MirtRoomView room = rooms.first();
    ASSERT_FALSE(room.categoryId);
    showChips(rooms);
    auto* slot = find(u"categoryChipSlot_%1"_s.arg(work));
    // Already uncategorised: the uncategorised chip refuses it.
    EXPECT_FALSE(ChipDrag::room(room.id).over(find(u"categoryChipSlotNone"_s)));
    EXPECT_FALSE(ChipDrag::room(424242).over(slot));  // not a room of the list

    const auto drag = ChipDrag::room(room.id);
    ASSERT_TRUE(drag.over(slot));
    drag.drop(slot);
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& r : container->read(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>{}))
            if (r.id == room.id) return r.categoryId == work;
        return false;
    }));
    // The realtime copy of the move can reach the list before the move's own answer shows its notice.
    EXPECT_TRUE(waitUntil([&] { return notice() == u"已移到「工作」"_s; })) << notice().toStdString();
    // What the server keeps, read by another client of ana.
    const auto other = devserver_e2e::apiFor(*server, clock, u"ana"_s);
    const auto detail = await(other->room(room.id));
    EXPECT_EQ(detail.room.categoryId, work);
}

TEST_F(CategoryChipsTest, ChipDropsReorderAndAFailedSaveRollsBack) {
    start(false);
    const qint64 a = addCategory(u"甲"_s);
    const qint64 b = addCategory(u"乙"_s);
    await(holder()->reorder({a, b}, 2));
    showChips();
    ASSERT_EQ(holder()->chipOrder(), (QList<qint64>{a, b, -1}));

    EXPECT_FALSE(ChipDrag::chip(a).over(find(u"categoryChipSlot_%1"_s.arg(a))));  // onto itself
    const auto uncategorised = ChipDrag::chip(-1);
    ASSERT_TRUE(uncategorised.over(find(u"categoryChipSlot_%1"_s.arg(a))));
    uncategorised.drop(find(u"categoryChipSlot_%1"_s.arg(a)));
    settle();
    EXPECT_EQ(holder()->chipOrder(), (QList<qint64>{-1, a, b}));
    const auto saved = await(api()->categoryState());
    EXPECT_EQ(saved.uncategorizedAfter, 0);
    EXPECT_EQ(rowKeys().mid(1, 3), (QStringList{u"categoryChipSlotNone"_s, u"categoryChipSlot_%1"_s.arg(a),
                                                u"categoryChipSlot_%1"_s.arg(b)}));

    // Another device adds a category this client has not heard of: the server refuses an
    // order without it, and the row goes back to what it was.
    const auto other = devserver_e2e::apiFor(*server, clock, u"ana"_s);
    await(other->createCategory(u"丙"_s));
    const auto move = ChipDrag::chip(b);
    ASSERT_TRUE(move.over(find(u"categoryChipSlot_%1"_s.arg(a))));
    move.drop(find(u"categoryChipSlot_%1"_s.arg(a)));
    EXPECT_EQ(holder()->chipOrder(), (QList<qint64>{-1, b, a}));  // shown at once
    settle();
    // The old order is back (with the category the failed save brought to light after it).
    EXPECT_EQ(holder()->chipOrder().mid(0, 3), (QList<qint64>{-1, a, b}));
    EXPECT_TRUE(notice().startsWith(u"調整分類順序失敗："_s)) << notice().toStdString();
    EXPECT_EQ(reasons, QStringList{u"調整聊天室分類順序失敗"_s});
}

TEST_F(CategoryChipsTest, WhileAReorderIsSavedChipsAreRefusedAndRoomsTaken) {
    start(false);
    const qint64 a = addCategory(u"甲"_s);
    const qint64 b = addCategory(u"乙"_s);
    showChips({chipRoom(7, std::nullopt, 0)});
    auto* slotA = find(u"categoryChipSlot_%1"_s.arg(a));
    auto saving = holder()->reorder({b, a}, 0);  // runs until its first wait: the flag is up
    ASSERT_TRUE(holder()->isReordering());
    EXPECT_FALSE(ChipDrag::chip(b).over(slotA));
    EXPECT_TRUE(ChipDrag::room(7).over(slotA));
    await(std::move(saving));
    EXPECT_TRUE(ChipDrag::chip(b).over(slotA));
}

TEST_F(CategoryChipsTest, EdgeScrollingMakesDropsStaleUntilThePointerMovesAgain) {
    start(false);
    QList<qint64> ids;
    for (int i = 1; i <= 8; ++i) ids.append(addCategory(u"分類 %1"_s.arg(i)));
    showChips({chipRoom(7, std::nullopt, 0)}, 300);
    QScrollBar* bar = chips->chipList()->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 60);
    const QPoint topLeft = chips->mapToGlobal(QPoint(0, 0));
    const QPoint nearRightEnd = topLeft + QPoint(300 - 10, 24);
    // The chip under a global point now.
    auto slotAt = [&](QPoint global) -> QWidget* {
        for (auto* w : page.findChildren<QWidget*>()) {
            if (w->objectName().startsWith(u"categoryChipSlot"_s) &&
                QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).contains(global))
                return w;
        }
        return nullptr;
    };

    // A room held still 10 px inside the right end: the chips scroll under it.
    QWidget* target = slotAt(nearRightEnd);
    ASSERT_NE(target, nullptr);
    const auto room = ChipDrag::room(7);
    ASSERT_TRUE(room.over(target, target->mapFromGlobal(nearRightEnd)));
    EXPECT_EQ(chips->autoScrollDirection(), 1);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(chips->hitStale());
    clock.advance(RoomCategoryChips::kAutoScrollPeriodMs);
    EXPECT_EQ(bar->value(), RoomCategoryChips::kAutoScrollStep);
    EXPECT_TRUE(chips->hitStale());
    EXPECT_FALSE(target->findChild<QAbstractButton*>()->property("mirtDropHover").toBool());
    // Dropped now, it would land on a chip that is no longer under the pointer: ignored.
    room.drop(target, target->mapFromGlobal(nearRightEnd));
    ASSERT_TRUE(waitUntil([&] { return chips->autoScrollDirection() == 0; }));  // the drop ended the drag
    EXPECT_EQ(notice(), QString());

    // Fed from just below the row (16 px) the chips scroll to their end and stop there; the
    // next move then makes drops count again.
    chips->setDragPointer(nearRightEnd + QPoint(0, 40));
    EXPECT_EQ(chips->autoScrollDirection(), 1);
    clock.advance(RoomCategoryChips::kAutoScrollPeriodMs * 200);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(chips->hitStale());
    chips->setDragPointer(nearRightEnd + QPoint(0, 41));
    EXPECT_FALSE(chips->hitStale());
    // 30 px below the row nothing scrolls.
    chips->setDragPointer(topLeft + QPoint(20, 48 + 30));
    EXPECT_EQ(chips->autoScrollDirection(), 0);
    const int stopped = bar->value();
    clock.advance(RoomCategoryChips::kAutoScrollPeriodMs * 5);
    EXPECT_EQ(bar->value(), stopped);

    // Over a chip clear of the edge zones the drop goes through.
    const QPoint still = topLeft + QPoint(300 - 80, 24);
    target = slotAt(still);
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(room.over(target, target->mapFromGlobal(still)));
    EXPECT_FALSE(chips->hitStale());
    room.drop(target, target->mapFromGlobal(still));
    // Without a chat repository the move fails visibly: proof that this drop went through.
    ASSERT_TRUE(waitUntil([&] { return !notice().isEmpty(); }));
    EXPECT_EQ(notice(), u"移到分類失敗：尚未登入"_s);
    // Each move tried reports its failure; this later one has: the stale drop tried none.
    EXPECT_EQ(reasons.count(kMoveFailed), 1) << reasons.join(u", "_s).toStdString();
}

TEST_F(CategoryChipsTest, ANewOrderDuringADragMakesDropsStaleUntilThePointerMoves) {
    start(false);
    const qint64 a = addCategory(u"甲"_s);
    const qint64 b = addCategory(u"乙"_s);
    showChips({chipRoom(7, std::nullopt, 0)});
    auto* slotB = find(u"categoryChipSlot_%1"_s.arg(b));
    const auto room = ChipDrag::room(7);
    ASSERT_TRUE(room.over(slotB));
    // Another device's order arrives while the room is held still over the chip.
    await(holder()->reorder({b, a}, 2));
    drainEvents();
    EXPECT_TRUE(chips->hitStale());
    room.drop(slotB);
    ASSERT_TRUE(waitUntil([&] { return !chips->hitStale(); }));  // the drop ended the drag
    EXPECT_EQ(notice(), QString());
    // Held again, a new order comes and then the pointer moves: drops count again.
    ASSERT_TRUE(room.over(slotB));
    await(holder()->reorder({a, b}, 0));
    drainEvents();
    EXPECT_TRUE(chips->hitStale());
    ASSERT_TRUE(room.over(slotB, slotB->rect().center() + QPoint(1, 0)));
    EXPECT_FALSE(chips->hitStale());
    EXPECT_TRUE(slotB->findChild<QAbstractButton*>()->property("mirtDropHover").toBool());
    room.drop(slotB);
    ASSERT_TRUE(waitUntil([&] { return !notice().isEmpty(); }));
    EXPECT_EQ(notice(), u"移到分類失敗：尚未登入"_s);
    EXPECT_EQ(reasons.count(kMoveFailed), 1) << "the stale drop tried no move";
}

TEST_F(CategoryChipsTest, AChipDraggedByMouseReordersAndOnlyOneDragRunsAtATime) {
    start(false);
    const qint64 a = addCategory(u"甲"_s);
    const qint64 b = addCategory(u"乙"_s);
    await(holder()->reorder({a, b}, 2));
    showChips();
    QList<bool> active;
    QObject::connect(chips.get(), &RoomCategoryChips::chipDragActiveChanged, chips.get(),
                     [&](bool on) { active.append(on); });
    int runs = 0;
    auto* slotA = find(u"categoryChipSlot_%1"_s.arg(a));
    chips->setDragRunner([&](QDrag& drag) {
        ++runs;
        EXPECT_EQ(drag.objectName(), u"categoryDragFeedback"_s);
        // The card itself (its opaque pixels, not the faint shadow) starts 24 px left of and 48 px
        // above the pointer.
        const QImage picture = drag.pixmap().toImage();
        QRect card;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (qAlpha(picture.pixel(x, y)) > 200) card |= QRect(x, y, 1, 1);
        const QPoint offset = drag.hotSpot() - card.topLeft();
        EXPECT_LE(std::abs(offset.x() - 24), 1) << offset.x();
        EXPECT_LE(std::abs(offset.y() - 48), 1) << offset.y();
        EXPECT_TRUE(chips->chipDragging());
        // A second drag cannot start while this one runs.
        auto* other = chip(u"categoryChip_%1"_s.arg(a));
        QTest::mousePress(other, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(other, QPoint(40, 10));
        QTest::mouseRelease(other, Qt::LeftButton, {}, QPoint(40, 10));
        // Dropped on chip a: what a drop from the platform's drag does.
        ChipDrag carried;
        carried.data->setData(kMirtCategoryDragMime, drag.mimeData()->data(kMirtCategoryDragMime));
        EXPECT_TRUE(carried.over(slotA));
        carried.drop(slotA);
        return Qt::MoveAction;
    });
    auto drag = [&](const QString& key) {
        auto* source = chip(key);
        QTest::mousePress(source, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(source, QPoint(12, 12));  // within the 8 px: still a press
        QTest::mouseMove(source, QPoint(30, 12));
        QTest::mouseRelease(source, Qt::LeftButton, {}, QPoint(30, 12));
    };
    drag(u"categoryChip_%1"_s.arg(b));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(active, (QList<bool>{true, false}));
    EXPECT_FALSE(chips->chipDragging());
    settle();
    EXPECT_EQ(holder()->chipOrder(), (QList<qint64>{b, a, -1}));

    // While a reorder is being saved no chip drag starts; "全部" never drags.
    auto saving = holder()->reorder({a, b}, 0);
    drag(u"categoryChip_%1"_s.arg(b));
    drag(u"categoryChipAll"_s);
    await(std::move(saving));
    EXPECT_EQ(runs, 1);
}

TEST_F(CategoryChipsTest, AChipWhoseCategoryGoesDuringItsDragOutlivesTheDrag) {
    start(false);
    addCategory(u"甲"_s);
    const qint64 b = addCategory(u"乙"_s);
    showChips();
    QPointer<QAbstractButton> source = chip(u"categoryChip_%1"_s.arg(b));
    chips->setDragRunner([&](QDrag&) {
        // Deleted meanwhile (elsewhere): the row redraws inside the drag's own event loop.
        await(holder()->remove(b));
        drainEvents();
        EXPECT_TRUE(source);
        EXPECT_FALSE(find(u"categoryChipSlot_%1"_s.arg(b))->isVisible());
        return Qt::IgnoreAction;
    });
    QTest::mousePress(source, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(source, QPoint(40, 10));
    QTest::mouseRelease(source, Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_TRUE(source);
    // Deleted later, once the drag's caller has returned.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(source);
    EXPECT_FALSE(rowKeys().contains(u"categoryChipSlot_%1"_s.arg(b)));
    EXPECT_FALSE(chips->chipDragging());
}

TEST_F(CategoryChipsTest, TheManageButtonOpensThePageThroughTheAppsOpener) {
    start(false);
    addCategory(u"甲"_s);
    int opened = 0;
    container->read(mirtRoomCategoryManagerOpenerProvider)->open = [&] { ++opened; };
    showChips();
    QTest::mouseClick(find<QToolButton>(u"categoryManageButton"_s), Qt::LeftButton);
    EXPECT_EQ(opened, 1);
}

// ---- the category manager ----

class ManageCategoriesTest : public CategoryChipsTest {
protected:
    ManageRoomCategoriesPage* showPage() {
        auto* managed = new ManageRoomCategoriesPage(*container, &page);
        managed->setGeometry(0, 0, 420, 600);
        managed->show();
        page.resize(420, 600);
        drainEvents();
        return managed;
    }
    // The dialog the page opened, once it shows.
    QDialog* dialog() {
        QDialog* shown = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            for (auto* d : page.findChildren<QDialog*>())
                if (d->isVisible()) shown = d;
            return shown != nullptr;
        }));
        return shown;
    }
    void press(QWidget* w, QEvent::Type type, QPoint local) {
        QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    void settlePage(ManageRoomCategoriesPage* managed) {
        ASSERT_TRUE(waitUntil([&] { return !managed->isBusy(); }));
        drainEvents();
    }
};

TEST_F(ManageCategoriesTest, ShowsTheCountAndStopsAddingAtTwenty) {
    start(false);
    auto* managed = showPage();
    EXPECT_TRUE(find(u"categoryManageEmpty"_s)->isVisible());
    EXPECT_EQ(find(u"categoryManageTileNone"_s), nullptr);
    for (int i = 1; i <= 3; ++i) addCategory(u"分類 %1"_s.arg(i));
    drainEvents();
    EXPECT_FALSE(find(u"categoryManageEmpty"_s)->isVisible());
    EXPECT_TRUE(find<QLabel>(u"categoryManageNote"_s)->text().endsWith(u"（3/20）"_s));
    EXPECT_NE(find(u"categoryManageTileNone"_s), nullptr);
    auto* add = find<QToolButton>(u"categoryAddButton"_s);
    EXPECT_TRUE(add->isEnabled());
    EXPECT_EQ(add->accessibleDescription(), u"新增分類"_s);
    for (int i = 4; i <= 20; ++i) addCategory(u"分類 %1"_s.arg(i));
    drainEvents();
    EXPECT_FALSE(add->isEnabled());
    EXPECT_EQ(add->accessibleDescription(), u"分類最多 20 個"_s);
    EXPECT_EQ(managed->shownOrder().size(), 21);
}

TEST_F(ManageCategoriesTest, MovingTheUncategorisedRowSavesItsPlace) {
    start(false);
    const qint64 a = addCategory(u"甲"_s);
    const qint64 b = addCategory(u"乙"_s);
    const qint64 c = addCategory(u"丙"_s);
    await(holder()->reorder({a, b, c}, 1));
    auto* managed = showPage();
    ASSERT_EQ(managed->shownOrder(), (QList<qint64>{a, -1, b, c}));
    struct Case {
        const char* name;
        int to;
        qint64 saved;
    };
    const Case cases[] = {{"to the top", 0, 0}, {"to the bottom", 3, 3}};
    for (const auto& step : cases) {
        SCOPED_TRACE(step.name);
        const QList<qint64> order = managed->shownOrder();
        managed->reorder(order, int(order.indexOf(-1)), step.to);
        settlePage(managed);
        EXPECT_EQ(await(api()->categoryState()).uncategorizedAfter, step.saved);
        EXPECT_EQ(managed->shownOrder().indexOf(-1), step.to);
    }

    // By its handle: the first row dragged below the last.
    const qint64 first = managed->shownOrder().first();
    auto* handle = find(u"categoryDragHandle_%1"_s.arg(first));
    auto* lastRow = find(u"categoryManageTileNone"_s);
    press(handle, QEvent::MouseButtonPress, handle->rect().center());
    const QPoint below = handle->mapFromGlobal(lastRow->mapToGlobal(QPoint(10, lastRow->height() - 2)));
    press(handle, QEvent::MouseMove, below);
    press(handle, QEvent::MouseButtonRelease, below);
    settlePage(managed);
    EXPECT_EQ(managed->shownOrder().last(), first);
    EXPECT_EQ(holder()->chipOrder().last(), first);
}

TEST_F(ManageCategoriesTest, RenamesAndDeletesAfterConfirmingOnly) {
    start(false);
    const qint64 a = addCategory(u"甲"_s);
    const qint64 b = addCategory(u"乙"_s);
    auto* managed = showPage();

    QTest::mouseClick(find<QToolButton>(u"categoryRename_%1"_s.arg(a)), Qt::LeftButton);
    auto* field = dialog()->findChild<QLineEdit*>(u"categoryNameField"_s);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), u"甲"_s);
    field->setText(u"  工作   專案 "_s);
    QTest::mouseClick(dialog()->findChild<QPushButton*>(u"confirmCategoryNameButton"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return holder()->state().categories.first().name == u"工作 專案"_s; }));
    settlePage(managed);

    struct Case {
        const char* name;
        QString button;
        int left;
    };
    const Case cases[] = {{"cancelled", u"confirmDeleteCategoryCancel"_s, 2},
                          {"confirmed", u"confirmDeleteCategoryButton"_s, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mouseClick(find<QToolButton>(u"categoryDelete_%1"_s.arg(b)), Qt::LeftButton);
        auto* confirm = dialog();
        ASSERT_NE(confirm, nullptr);
        EXPECT_TRUE(confirm->findChild<QLabel*>(u"confirmDeleteCategoryMessage"_s)->text().contains(u"「乙」"_s));
        QTest::mouseClick(confirm->findChild<QPushButton*>(c.button), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !confirm->isVisible(); }));
        ASSERT_TRUE(waitUntil([&] { return holder()->state().categories.size() == c.left; }));
        settlePage(managed);
        EXPECT_EQ(await(api()->categoryState()).categories.size(), c.left);
    }
    drainEvents();
    EXPECT_EQ(find(u"categoryManageTile_%1"_s.arg(b)), nullptr);
    EXPECT_NE(find(u"categoryManageTile_%1"_s.arg(a)), nullptr);
}

TEST_F(ManageCategoriesTest, CreatesThroughTheNameDialogAndShowsWhatTheServerRefuses) {
    start(false);
    auto* managed = showPage();
    // Another device of the user already has "丙"; this client has not heard of it.
    const auto other = devserver_e2e::apiFor(*server, clock, u"ana"_s);
    await(other->createCategory(u"丙"_s));
    struct Case {
        QString name;
        qsizetype known;  // categories the page shows afterwards
        QString notice;
    };
    const Case cases[] = {{u"  甲   乙 "_s, 1, QString()}, {u"丙"_s, 1, u"新增分類失敗：已有同名的分類"_s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QTest::mouseClick(find<QToolButton>(u"categoryAddButton"_s), Qt::LeftButton);
        auto* shown = dialog();
        ASSERT_NE(shown, nullptr);
        shown->findChild<QLineEdit*>(u"categoryNameField"_s)->setText(c.name);
        QTest::mouseClick(shown->findChild<QPushButton*>(u"confirmCategoryNameButton"_s), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] {
            return holder()->state().categories.size() == c.known && notice() == c.notice;
        })) << notice().toStdString();
        settlePage(managed);
        EXPECT_TRUE(find(u"categoryAddButton"_s)->isEnabled());
    }
    EXPECT_EQ(holder()->state().categories.first().name, u"甲 乙"_s);
}

}  // namespace
