// The sticker management page against the development back end: my packs, the shared library,
// previews and the store import.
#include "core/widgets/key_finder.h"
#include "features/chat/data/mirt_chat_api.h"
#include "features/stickers/manage/sticker_manage_screen.h"
#include "features/stickers/manage/sticker_manage_texts.h"
#include "stickers/sticker_test_rig.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

using namespace Qt::StringLiterals;

namespace sticker_manage_test {

// Checks the page's text functions on plain values, without a session or a widget.
TEST(StickerManageTexts, SubtitlesImportNoticesAndHints) {
    MirtStickerPackView line;
    line.stickerCount = 24;
    line.animated = true;
    line.author = u"A"_s;
    line.source = MirtStickerSource::line;
    // The parts are joined in a fixed order: count, animated, author, source.
    EXPECT_EQ(mirtStickerPackSubtitle(line), u"24 張・動態・A・LINE"_s);
    MirtStickerPackView upload;
    upload.kind = MirtStickerPackKind::emoji;
    upload.stickerCount = 30;
    upload.author = QString();
    upload.source = MirtStickerSource::zip;
    // An emoji pack puts its kind first. The empty author and the zip source add no part, so no
    // stray separator is left.
    EXPECT_EQ(mirtStickerPackSubtitle(upload), u"表情貼・30 張"_s);

    MirtStickerImportRes res;
    res.pack.name = u"熊"_s;
    // When the pack did not get into my list, existed makes no difference: the last two rows
    // expect the same text.
    const struct {
        bool inMine;
        bool existed;
        QString notice;
    } notices[] = {
        {true, true, u"共用庫已有「熊」，已加入我的貼圖"_s},
        {true, false, u"已匯入「熊」並加入我的貼圖"_s},
        {false, true, u"已匯入「熊」，但我的貼圖已滿 50 包，未自動加入"_s},
        {false, false, u"已匯入「熊」，但我的貼圖已滿 50 包，未自動加入"_s},
    };
    for (const auto& n : notices) {
        res.pack.inMine = n.inMine;
        res.existed = n.existed;
        EXPECT_EQ(mirtStickerImportNotice(res), n.notice);
    }

    // Blank input gives no hint at all, which is not the same as the error hint that "abc" gives.
    EXPECT_FALSE(mirtStickerImportHint(u"   "_s));
    EXPECT_EQ(mirtStickerImportHint(u"abc"_s)->text, u"不是 LINE 貼圖／表情貼網址"_s);
    EXPECT_TRUE(mirtStickerImportHint(u"abc"_s)->error);
    // The spaces around the link and the language part after the number are ignored, leaving 1234.
    EXPECT_EQ(mirtStickerImportHint(u" https://store.line.me/stickershop/product/1234/zh-Hant "_s)->text,
              u"貼圖・商品編號 1234"_s);
    // A bare code without a link is accepted too; it is read as an emoji product and put into
    // lower case.
    EXPECT_EQ(mirtStickerImportHint(u"5F00000000000000000000AB"_s)->text,
              u"表情貼・商品編號 5f00000000000000000000ab"_s);
    EXPECT_EQ(mirtStickerMineHeader(3), u"拖曳左側把手調整順序（3／50 包）"_s);
}

// Opens the management page and reads its widgets by key. The tests compare three views of the
// same list: the rows on screen, the local state from mine(), and the server's answer from
// serverMine().
class StickerManageTest : public StickerRig {
protected:
    StickerManageScreen* open() {
        screen = new StickerManageScreen(*container, &page);
        screen->resize(page.size());
        screen->show();
        return screen;
    }
    // A missing widget also counts as not enabled. A test that expects false should first make
    // sure the widget is shown, or it may pass for the wrong reason.
    bool enabled(const QString& key) {
        const auto hit = mirtFindKey(key);
        return hit && hit.widget->isEnabled();
    }
    // Reads the Qt property "text", so one helper serves labels, buttons and line edits. A missing
    // widget gives an empty string.
    QString textOf(const QString& key) {
        const auto hit = mirtFindKey(key);
        return hit ? hit.widget->property("text").toString() : QString();
    }
    std::shared_ptr<MirtChatApi> api() { return container->read(mirtChatApiProvider); }
    // Makes a new request on each call, so it shows what was really saved and not what the page
    // believes.
    QStringList serverMine() {
        QStringList ids;
        for (const auto& p : await(api()->stickerPacks())) ids << p.id;
        return ids;
    }
    void typeLink(const QString& text) {
        auto* field = qobject_cast<QLineEdit*>(mirtFindKey(u"stickerImportField"_s).widget);
        // A failed ASSERT leaves this helper only; the calling test runs on.
        ASSERT_TRUE(field);
        field->setText(text);
    }
    StickerManageScreen* screen = nullptr;
};

TEST_F(StickerManageTest, WithFiftyPacksNothingMoreIsAddedAndAnImportSaysTheListIsFull) {
    signInReady(u"ana"_s);
    // These imports go straight to the API, past the holder, so its list is out of date until the
    // refresh below.
    for (int i = 1; i <= 50; ++i) await(api()->importLineStickers(u"https://store.line.me/stickershop/product/%1"_s.arg(i)));
    await(holder()->refresh());
    ASSERT_EQ(mine().size(), 50);
    open();
    ASSERT_TRUE(waitUntil([&] { return shown(u"stickerMineHeader"_s); }));
    EXPECT_EQ(textOf(u"stickerMineHeader"_s), u"拖曳左側把手調整順序（50／50 包）"_s);

    click(u"stickerManageTab_library"_s);
    const auto cats = libraryPack(u"辦公室貓咪"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"stickerLibraryAdd_"_s + cats.id); }));
    // At 50 packs an owned one is marked as added, and the add button of each other one must be
    // off.
    for (const auto& p : library()) {
        if (p.inMine) {
            EXPECT_EQ(textOf(u"stickerLibraryAdded_"_s + p.id), u"已加入"_s);
        } else {
            EXPECT_FALSE(enabled(u"stickerLibraryAdd_"_s + p.id)) << p.name.toStdString();
        }
    }

    // The 51st import still succeeds: the pack joins the shared library, while my list stays at
    // 50.
    typeLink(u"https://store.line.me/stickershop/product/51"_s);
    EXPECT_EQ(textOf(u"stickerImportHint"_s), u"貼圖・商品編號 51"_s);
    click(u"stickerImportButton"_s);
    ASSERT_TRUE(waitUntil([&] { return !notice().isEmpty(); }));
    EXPECT_EQ(notice(), u"已匯入「LINE 51」，但我的貼圖已滿 50 包，未自動加入"_s);
    // A successful import empties the field.
    EXPECT_TRUE(textOf(u"stickerImportField"_s).isEmpty());
    // The list has to be ready again before it is counted.
    ASSERT_TRUE(waitUntil([&] { return mirtStickerMineReady(holder()->state()); }));
    EXPECT_EQ(mine().size(), 50);
    EXPECT_EQ(serverMine().size(), 50);
}

TEST_F(StickerManageTest, WhileMyListLoadsOrFailedNothingChangesItAndTheLibraryStillLists) {
    signInReady(u"ana"_s);
    const auto cats = libraryPack(u"辦公室貓咪"_s);
    const auto small = libraryPack(u"小表情"_s);
    const auto dogs = libraryPack(u"跳跳小狗"_s);
    await(holder()->setPacks({cats, small}));
    open();
    ASSERT_TRUE(waitUntil([&] { return shown(u"stickerMineHandle_"_s + cats.id); }));
    EXPECT_TRUE(enabled(u"stickerMineHandle_"_s + cats.id));
    EXPECT_TRUE(enabled(u"stickerMineRemove_"_s + cats.id));
    EXPECT_EQ(mirtFindKey(u"stickerMineHandle_"_s + cats.id).widget->accessibleName(), u"拖曳調整順序"_s);

    // Loading again, slowly: the rows stay and every change is off.
    control(u"/_dev/faults"_s, {{u"method"_s, u"GET"_s}, {u"path"_s, u"/api/mirt/stickers/packs"_s}, {u"delayMs"_s, 60000}});
    container->invalidate(mirtMyStickerPacksProvider);
    // The page reacts to the reload a little later, so the test waits for the handle to turn off
    // before it checks the rest.
    ASSERT_TRUE(waitUntil([&] { return !enabled(u"stickerMineHandle_"_s + cats.id); }));
    EXPECT_FALSE(enabled(u"stickerMineRemove_"_s + cats.id));
    click(u"stickerManageTab_library"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"stickerLibraryAdd_"_s + dogs.id); }));
    EXPECT_FALSE(enabled(u"stickerLibraryAdd_"_s + dogs.id));
    EXPECT_EQ(textOf(u"stickerLibraryAdded_"_s + cats.id), u"已加入"_s) << "an owned pack";
    // The server's wait starts when the request reaches it, which may be after the rows turned off.
    ASSERT_TRUE(waitUntil([&] { return dev->heldRequests() == 1; }));
    // Exactly the delay set above, which lets the held request go and the buttons come back.
    clock.advance(60000);
    ASSERT_TRUE(waitUntil([&] { return enabled(u"stickerLibraryAdd_"_s + dogs.id); }));

    // A failed load: the same.
    control(u"/_dev/faults"_s, {{u"method"_s, u"GET"_s}, {u"path"_s, u"/api/mirt/stickers/packs"_s}, {u"status"_s, 500}});
    container->invalidate(mirtMyStickerPacksProvider);
    // The state fails first and the widgets follow, hence two waits.
    ASSERT_TRUE(waitUntil([&] { return holder()->state().hasError(); }));
    ASSERT_TRUE(waitUntil([&] { return !enabled(u"stickerLibraryAdd_"_s + dogs.id); }));
    EXPECT_TRUE(shown(u"stickerLibraryRow_"_s + dogs.id));
    click(u"stickerManageTab_mine"_s);
    EXPECT_FALSE(enabled(u"stickerMineHandle_"_s + cats.id));

    // Adding once it has loaded.
    await(holder()->refresh());
    container->invalidate(mirtMyStickerPacksProvider);
    ASSERT_TRUE(waitUntil([&] { return mirtStickerMineReady(holder()->state()); }));
    click(u"stickerManageTab_library"_s);
    ASSERT_TRUE(waitUntil([&] { return enabled(u"stickerLibraryAdd_"_s + dogs.id); }));
    click(u"stickerLibraryAdd_"_s + dogs.id);
    ASSERT_TRUE(waitUntil([&] { return !notice().isEmpty(); }));
    EXPECT_EQ(notice(), u"已加入「跳跳小狗」"_s);
    // A new pack goes to the end of the list, and the order of the other two is kept.
    ASSERT_TRUE(waitUntil([&] { return serverMine() == QStringList{cats.id, small.id, dogs.id}; }));
}

// Tries the same upward movement twice, first from the row and then from its handle. Only the
// second may change the order, and the new order must reach both the server and the local list.
TEST_F(StickerManageTest, DraggingTheThirdRowByItsHandleToTheTopSavesThatOrder) {
    signInReady(u"ana"_s);
    const auto cats = libraryPack(u"辦公室貓咪"_s);
    const auto small = libraryPack(u"小表情"_s);
    const auto dogs = libraryPack(u"跳跳小狗"_s);
    await(holder()->setPacks({cats, small, dogs}));
    open();
    ASSERT_TRUE(waitUntil([&] { return shown(u"stickerMineHandle_"_s + dogs.id); }));
    QWidget* first = mirtFindKey(u"stickerMineRow_"_s + cats.id).widget;
    QWidget* handle = mirtFindKey(u"stickerMineHandle_"_s + dogs.id).widget;
    // A drag on the row itself moves nothing.
    QWidget* row = mirtFindKey(u"stickerMineRow_"_s + dogs.id).widget;
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(200, 10));
    // Positions are relative to the widget that gets the event, so the point on the first row is
    // converted through the window they share into the dragged row's coordinates.
    QTest::mouseMove(row, row->mapFrom(first->window(), first->mapTo(first->window(), QPoint(200, 10))));
    QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(200, 10));
    drainEvents();
    EXPECT_EQ(serverMine(), (QStringList{cats.id, small.id, dogs.id}));
    // The press and the release hit the same point of the row, which can count as a tap and open
    // the preview. It is closed so that it is not in the way of the next drag.
    if (QWidget* sheet = mirtFindKey(u"stickerPreviewSheet"_s).widget) sheet->close();

    QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
    // A point 5 pixels below the top edge of the first row, converted into the handle's
    // coordinates. Landing there puts the dragged row before the first one.
    const QPoint top = handle->mapFromGlobal(first->mapToGlobal(QPoint(20, 5)));
    QTest::mouseMove(handle, top);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, top);
    ASSERT_TRUE(waitUntil([&] { return serverMine() == QStringList{dogs.id, cats.id, small.id}; }));
    // The server was checked above; this compares the local list, which must not fall back to the
    // old order.
    QStringList shownOrder;
    for (const auto& p : mine()) shownOrder << p.id;
    EXPECT_EQ(shownOrder, (QStringList{dogs.id, cats.id, small.id}));
}

TEST_F(StickerManageTest, DeletingAsksFirstAndTakesThePackFromBothTabs) {
    signInReady(u"ana"_s);
    // Importing makes the pack this user's own, which gives it a delete button in the library. It
    // also joins my list, so both tabs have a row to lose.
    const auto imported = await(api()->importLineStickers(u"https://store.line.me/stickershop/product/77"_s));
    ASSERT_TRUE(imported.pack.inMine);
    await(holder()->refresh());
    open();
    ASSERT_TRUE(waitUntil([&] { return shown(u"stickerMineRow_"_s + imported.pack.id); }));
    click(u"stickerManageTab_library"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"stickerLibraryDelete_"_s + imported.pack.id); }));
    EXPECT_FALSE(shown(u"stickerLibraryDelete_"_s + libraryPack(u"辦公室貓咪"_s).id)) << "not the user's to delete";

    // The first click only opens the dialog; the row must stay until the dialog's own button is
    // clicked.
    click(u"stickerLibraryDelete_"_s + imported.pack.id);
    ASSERT_TRUE(waitUntil([&] { return shown(u"stickerDeleteDialogAction"_s); }));
    EXPECT_TRUE(shown(u"stickerLibraryRow_"_s + imported.pack.id)) << "nothing gone before the answer";
    click(u"stickerDeleteDialogAction"_s);
    ASSERT_TRUE(waitUntil([&] { return !shown(u"stickerLibraryRow_"_s + imported.pack.id); }));
    EXPECT_EQ(notice(), u"已刪除「LINE 77」"_s);
    // The row in the other tab has to go as well, without the page being opened again.
    click(u"stickerManageTab_mine"_s);
    ASSERT_TRUE(waitUntil([&] { return !shown(u"stickerMineRow_"_s + imported.pack.id); }));
    EXPECT_FALSE(serverMine().contains(imported.pack.id));
}

TEST_F(StickerManageTest, PreviewsShowMyCopyAsAGridAndAnUnownedEmptyListingAsASummary) {
    signInReady(u"ana"_s);
    const auto cats = libraryPack(u"辦公室貓咪"_s);
    const auto empty = libraryPack(u"整理中的貼圖"_s);
    // Only the first pack is owned; the empty one stays in the library alone, which is what
    // selects the summary.
    await(holder()->setPacks({cats}));
    open();
    click(u"stickerManageTab_library"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"stickerLibraryRow_"_s + cats.id); }));
    click(u"stickerLibraryRow_"_s + cats.id);
    ASSERT_TRUE(waitUntil([&] { return shown(u"stickerPreviewGrid"_s); }));
    EXPECT_EQ(textOf(u"stickerPreviewName"_s), cats.name);
    // The grid must hold each sticker of the pack, not just the first few.
    for (const auto& s : cats.stickers) EXPECT_TRUE(shown(u"stickerPreviewItem_"_s + s.id));
    QWidget* sheet = mirtFindKey(u"stickerPreviewSheet"_s).widget;
    ASSERT_TRUE(sheet);
    // The sheet has to be gone before the next row is clicked, or the old preview could be taken
    // for the new one.
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !shown(u"stickerPreviewGrid"_s); }));

    click(u"stickerLibraryRow_"_s + empty.id);
    ASSERT_TRUE(waitUntil([&] { return shown(u"stickerPreviewCount"_s); }));
    EXPECT_EQ(textOf(u"stickerPreviewCount"_s), u"共 0 張，加入我的貼圖後即可使用"_s);
}

TEST_F(StickerManageTest, TheImportFieldReadsAsTypedAndImportsAStoreLink) {
    signInReady(u"ana"_s);
    open();
    click(u"stickerManageTab_library"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"stickerImportField"_s); }));
    EXPECT_FALSE(shown(u"stickerImportHint"_s));
    EXPECT_FALSE(shown(u"stickerImportError"_s));
    EXPECT_FALSE(enabled(u"stickerImportButton"_s));
    // Text that is no store link shows the error in place of the hint and keeps the button off.
    typeLink(u"abc"_s);
    EXPECT_EQ(textOf(u"stickerImportError"_s), u"不是 LINE 貼圖／表情貼網址"_s);
    EXPECT_FALSE(shown(u"stickerImportHint"_s));
    EXPECT_FALSE(enabled(u"stickerImportButton"_s));
    // An empty field is not an error: both messages go away.
    typeLink(QString());
    EXPECT_FALSE(shown(u"stickerImportError"_s));
    EXPECT_FALSE(shown(u"stickerImportHint"_s));

    // Forgets the requests made so far, so the POST found below can only come from this import.
    clearRequests();
    typeLink(u"  line.me/S/sticker/880 "_s);
    EXPECT_EQ(textOf(u"stickerImportHint"_s), u"貼圖・商品編號 880"_s);
    ASSERT_TRUE(enabled(u"stickerImportButton"_s));
    click(u"stickerImportButton"_s);
    ASSERT_TRUE(waitUntil([&] { return !notice().isEmpty(); }));
    EXPECT_EQ(notice(), u"已匯入「LINE 880」並加入我的貼圖"_s);
    EXPECT_TRUE(stickerRequests().contains(u"POST /api/mirt/stickers/import-line"_s));
    // An imported pack is put at the end of my list, so last() is the one just added.
    ASSERT_TRUE(waitUntil([&] { return shown(u"stickerLibraryAdded_"_s + mine().last().id); }));
    EXPECT_EQ(mine().last().name, u"LINE 880"_s);
}

}  // namespace sticker_manage_test
