/*
 * Drives the chat widgets as a user would, with clicks, keys, scrolling and the clipboard, and
 * checks what they show, request and remember. Pictures come from a fake factory or a test HTTP
 * server, so the tests control success, failure and the number of requests. Loading and animation
 * go on in the event loop, so a test waits for a condition up to a deadline instead of looking at
 * once. Some state belongs to the whole process, such as the avatar image store, its clock and the
 * desktop effect setting, and a test that changes the clock or that setting puts it back.
 */
#include "core/widgets/key_finder.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/avatar/mirt_avatar_images.h"
#include "features/chat/views/emoji/mirt_emoji_picker.h"
#include "features/chat/views/emoji/mirt_emoji_text_edit.h"
#include "features/chat/views/emoji/mirt_sticker_views.h"
#include "features/chat/views/mirt_mouse_draggable.h"
#include "features/chats/composer/mirt_attach_menu.h"
#include "platform/preferences/preferences_store.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/fake_image_factory.h"
#include "support/fake_platform_adapters.h"
#include "support/printers.h"
#include "support/test_http_server.h"

#include <QtCore/QBuffer>
#include <QtCore/QScopeGuard>
#include <QtGui/QPointingDevice>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtGui/QClipboard>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {


QByteArray widgetPng() {
    QImage image(8, 8, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels; filling it gives the encoded picture a defined
    // content.
    image.fill(Qt::red);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return out;
}

}  // namespace

TEST(ChatViewsWidgets, EditorShowsAnInsertedStickerByOffset) {
    auto images = std::make_shared<FakeImageFactory>();
    // The controller is built on the registry and the editor on the controller. Keep this order,
    // so that destruction in reverse takes the editor down first.
    MirtComposerEmojiRegistry registry;
    MirtEmojiTextEditingController controller({}, registry);
    MirtEmojiTextEdit edit(controller, images);
    edit.resize(400, 120);
    edit.show();
    // The text is three UTF-16 units long and the caret stands behind them, so the sticker goes in
    // at offset 3. The key composerEmoji_3 looked up below carries that offset.
    controller.setValue(MirtTextValue::collapsed(u"早安 "_s, 3));
    ASSERT_TRUE(controller.insertEmoji(fakeStickerRef(u"7"_s, 64, 64, u"https://cdn.test/s/7.png?sig=1"_s)));
    const MirtKeyHit hit = mirtFindKey(u"composerEmoji_3"_s, &edit);
    ASSERT_TRUE(hit) << mirtVisibleKeys(&edit).join(u", "_s).toStdString();
    EXPECT_TRUE(hit.painted);
    EXPECT_EQ(hit.rect.height(), qRound(edit.emojiHeight()));
    EXPECT_FALSE(mirtFindKey(u"composerEmoji_2"_s, &edit));
    // Typed text after the sticker reaches the controller, and backspace takes the unit whole.
    edit.setFocus();
    QTest::keyClicks(&edit, u"!"_s);
    EXPECT_EQ(controller.text().right(1), u"!"_s);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    // The first Backspace took the "!", and this one takes the whole sticker, leaving the three
    // units from the start.
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(controller.text(), u"早安 "_s);
    // The controller and the widget each report the text, and an edit made through the keys must
    // leave both the same.
    EXPECT_EQ(edit.toPlainText(), u"早安 "_s);
}

TEST(ChatViewsWidgets, PastedPrivateUseCharactersAreNeverStickers) {
    auto images = std::make_shared<FakeImageFactory>();
    MirtComposerEmojiRegistry registry;
    MirtEmojiTextEditingController controller({}, registry);
    MirtEmojiTextEdit edit(controller, images);
    edit.show();
    ASSERT_TRUE(controller.insertEmoji(fakeStickerRef(u"7"_s, 64, 64, u"https://cdn.test/s/7.png"_s)));
    // A sticker takes up one private-use character in the text, and the first one inserted gets
    // U+E000. The paste below depends on that exact value to cause a clash.
    ASSERT_EQ(controller.text(), QString(QChar(0xE000)));

    // From another program: the same private-use unit stays a plain character, and the sticker
    // already in the text moves to another unit.
    QApplication::clipboard()->setText(u"x"_s + QChar(0xE000));
    // Moving the cursor to the end also makes the paste add to the text instead of replacing
    // something.
    edit.moveCursor(QTextCursor::End);
    edit.paste();
    EXPECT_EQ(controller.emojiCount(), 1);
    EXPECT_FALSE(registry.isMapped(0xE000));
    // The first unit is the sticker under its new character, so the pasted text starts at index 1
    // and must arrive unchanged.
    EXPECT_EQ(controller.text().mid(1), u"x"_s + QChar(0xE000));
    // The front character is looked up again because its value has changed; it must still lead to
    // sticker 7.
    EXPECT_EQ(registry.lookup(controller.text().front().unicode())->id, u"7"_s);

    // Copied within the app: the sticker comes along.
    edit.selectAll();
    edit.copy();
    // Clears the selection made for the copy. Otherwise the paste would replace the text and leave
    // one sticker, not two.
    edit.moveCursor(QTextCursor::End);
    edit.paste();
    EXPECT_EQ(controller.emojiCount(), 2);
}

TEST(ChatViewsWidgets, MouseDragStartsBeyondEightPixelsAtThePress) {
    QWidget tile;
    tile.resize(200, 60);
    tile.show();
    MirtMouseDraggable drag(&tile);
    QSignalSpy started(&drag, &MirtMouseDraggable::dragStarted);
    const QPoint press(50, 30);
    QTest::mousePress(&tile, Qt::LeftButton, {}, press);
    // Exactly 8 pixels is still a click. The drag starts at 9, as the second gesture shows.
    QTest::mouseMove(&tile, press + QPoint(8, 0));
    EXPECT_EQ(started.count(), 0);
    QTest::mouseRelease(&tile, Qt::LeftButton, {}, press + QPoint(8, 0));
    EXPECT_EQ(started.count(), 0);

    QTest::mousePress(&tile, Qt::LeftButton, {}, press);
    QTest::mouseMove(&tile, press + QPoint(9, 0));
    ASSERT_EQ(started.count(), 1);
    // The signal carries the point of the press, not the point where the threshold was crossed, so
    // a receiver can tell what was grabbed.
    EXPECT_EQ(started.first().first().toPoint(), press);
    // Ends the mouse gesture, so that the touch events below do not run into a drag in progress.
    QTest::mouseRelease(&tile, Qt::LeftButton, {}, press + QPoint(9, 0));

    // Mouse events that come from a touch screen never start one.
    const QPointingDevice touch(u"touch"_s, 77, QInputDevice::DeviceType::TouchScreen,
                                QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 1, 0);
    // The QTest mouse helpers do not report a touch screen as the source, so these events are
    // built by hand with that device. sendEvent() delivers at once, which is why the event may
    // live on the stack.
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, at, tile.mapToGlobal(at), button, buttons, {}, &touch);
        QApplication::sendEvent(&tile, &event);
    };
    send(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    // A move changes no button, so the button is NoButton while the held buttons still list the
    // left one. 40 pixels is far past the threshold, so distance cannot be the reason that no drag
    // starts.
    send(QEvent::MouseMove, press + QPoint(40, 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, press + QPoint(40, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(started.count(), 1);
}

TEST(ChatViewsWidgets, PickerOpensOnRecentsAndKeepsThem) {
    // Both pickers share this store. The first is destroyed at the end of the block, so the second
    // can know the recent emoji from here alone.
    auto preferences = std::make_shared<InMemoryPreferencesStore>();
    {
        MirtEmojiPicker picker(mirtEmojiPickerConfig(AppTheme::light().colors, 300, false), preferences);
        picker.resize(360, 300);
        picker.show();
        // The picker opens on the recents even when there are none, and shows a hint in their
        // place.
        EXPECT_EQ(picker.currentCategory(), u"recent"_s);
        auto* empty = picker.findChild<QLabel*>(u"emojiPickerEmptyRecent"_s);
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->isVisible());
        EXPECT_EQ(empty->text(), u"還沒有最近使用的表情符號"_s);
        EXPECT_FALSE(picker.findChild<QPushButton*>(u"emojiPickerBackspace"_s));

        picker.showCategory(u"smileys"_s);
        QSignalSpy picked(&picker, &MirtEmojiPicker::emojiSelected);
        const MirtKeyHit first = mirtFindKey(u"emojiCell_0"_s, &picker);
        ASSERT_TRUE(first);
        // The click goes to the widget reported by the key finder, at the centre of the hit, so it
        // works for a cell that is painted and not a widget of its own.
        QTest::mouseClick(first.widget, Qt::LeftButton, {}, first.center());
        ASSERT_EQ(picked.count(), 1);
        EXPECT_EQ(picked.first().first().toString(), u"😀"_s);
    }
    // The last argument is true this time, and the backspace button, missing from the first
    // picker, is expected.
    MirtEmojiPicker again(mirtEmojiPickerConfig(AppTheme::light().colors, 300, true), preferences);
    again.resize(360, 300);
    again.show();
    EXPECT_EQ(again.recent(), QStringList{u"😀"_s});
    // The hint label still exists, or this would dereference null; it is merely hidden once there
    // is a recent emoji.
    EXPECT_FALSE(again.findChild<QLabel*>(u"emojiPickerEmptyRecent"_s)->isVisible());
    EXPECT_TRUE(again.findChild<QPushButton*>(u"emojiPickerBackspace"_s));
    EXPECT_FALSE(again.findChild<QWidget*>(u"emojiPickerSearch"_s));
}

TEST(ChatViewsWidgets, EmojiCatalogHasCategoriesAndTones) {
    const auto& catalog = mirtEmojiCatalog();
    QStringList ids;
    for (const auto& c : catalog) ids.append(c.id);
    // Compares the order as well as the ids, so moving a category fails here too.
    EXPECT_EQ(ids, (QStringList{u"smileys"_s, u"animals"_s, u"food"_s, u"activities"_s, u"places"_s,
                                u"objects"_s, u"symbols"_s, u"flags"_s}));
    // Stays false if the emoji is missing from the first category, so a missing entry fails like a
    // wrong number of tones.
    bool thumbsHasTones = false;
    for (const auto& e : catalog.first().emojis) {
        if (e.emoji == u"👍"_s) thumbsHasTones = e.skinTones.size() == 5;
    }
    EXPECT_TRUE(thumbsHasTones);
}

TEST(ChatViewsWidgets, AvatarWithABrokenAddressShowsTheInitialAndIsNotFetchedAgain) {
    TestHttpServer server;
    server.on("GET", u"/ok.png"_s, [](const TestRequest&) {
        TestReply reply;
        reply.body = widgetPng();
        reply.headers.append(std::pair<QByteArray, QByteArray>("content-type", "image/png"));
        return reply;
    });
    // The server has no reply set up for this path, so the picture cannot load.
    const QString broken = server.url(u"/broken.png"_s).toString();
    MirtAvatar avatar(u"🇹🇼 台灣隊"_s, broken, 20);
    avatar.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !avatar.failedUrl().isEmpty(); }, 5000));
    // The flag is one visible character made of two code points and four UTF-16 units. Taking the
    // first QChar of the name would cut it apart.
    EXPECT_EQ(avatar.initial(), u"🇹🇼"_s);
    EXPECT_FALSE(avatar.hasImage());
    avatar.setImageUrl(broken);
    MirtAvatar other(u"王"_s, broken, 20);
    // A new avatar knows about the failure as soon as it is built, because failures are kept in
    // the shared store and not in each widget.
    EXPECT_EQ(other.failedUrl(), other.currentUrl());
    // One request in all: neither setting the same address again nor the second avatar asked the
    // server anew.
    EXPECT_EQ(server.requestsTo(u"/broken.png"_s).size(), 1);

    // The failure belongs to the address, not to the avatar, so another address loads normally.
    avatar.setImageUrl(server.url(u"/ok.png"_s).toString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return avatar.hasImage(); }, 5000));
    EXPECT_EQ(MirtAvatar(u"   "_s, std::nullopt, 20).initial(), u"?"_s);
    EXPECT_EQ(mirtPresenceDotSize(10), 10);
    // The dot does not grow in step with the avatar: doubling the size from 20 to 40 takes it from
    // 12 to 16.
    EXPECT_EQ(mirtPresenceDotSize(20), 12);
    EXPECT_EQ(mirtPresenceDotSize(40), 16);
}

TEST(ChatViewsWidgets, AvatarAfterAServerErrorShowsThePictureOnceTheBackOffIsOver) {
    FakeClock clock;
    // The avatar store is shared, so it takes the fake clock for this test. The wait between
    // attempts then passes when the test advances the clock, not in real time.
    MirtAvatarImages::shared().setClock(clock.handle());
    TestHttpServer server;
    // The queued reply answers the first request with an error, and the handler below answers the
    // next one with a picture.
    server.enqueue("GET", u"/face.png"_s, {500, "oops", {}});
    server.on("GET", u"/face.png"_s, [](const TestRequest&) {
        TestReply reply;
        reply.body = widgetPng();
        reply.headers.append(std::pair<QByteArray, QByteArray>("content-type", "image/png"));
        return reply;
    });
    QSignalSpy failed(&MirtAvatarImages::shared(), &MirtAvatarImages::failed);
    MirtAvatar avatar(u"王"_s, server.url(u"/face.png"_s).toString(), 20);
    avatar.show();
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }));
    // Painting during the wait must not start another load, which the isLoading() check below
    // confirms.
    avatar.repaint();
    // A server error may pass, so the address is not marked as failed the way the broken one in
    // the test above is. With the mark set, there would be no second attempt.
    EXPECT_TRUE(avatar.failedUrl().isEmpty());
    EXPECT_FALSE(avatar.hasImage());
    EXPECT_FALSE(MirtAvatarImages::shared().isLoading(avatar.currentUrl()));

    // Advances by exactly the first delay, so a second attempt that waits any longer fails the
    // test.
    clock.advance(MirtAvatarImages::kRetryDelaysMs[0]);
    ASSERT_TRUE(waitUntil([&] { return avatar.hasImage(); }));
    EXPECT_EQ(server.requestsTo(u"/face.png"_s).size(), 2);
    // The fake clock dies with this test while the store lives on, so the store has to let go of
    // it here.
    MirtAvatarImages::shared().setClock({});
}

TEST(ChatViewsWidgets, StickerSizesAndFallbacks) {
    const auto fitted = mirtStickerDisplaySize(fakeStickerRef(u"1"_s, 370, 320, {}), 160);
    // The longer side is scaled to 160 and the other follows: 320 * 160 / 370 is about 138.4.
    EXPECT_DOUBLE_EQ(fitted.width(), 160);
    EXPECT_NEAR(fitted.height(), 138.4, 0.05);
    // A sticker smaller than the limit keeps its size and is not enlarged.
    EXPECT_EQ(mirtStickerDisplaySize(fakeStickerRef(u"1"_s, 100, 50, {}), 160), QSizeF(100, 50));
    // A zero side gives no ratio to work with, so the sticker takes the full square.
    EXPECT_EQ(mirtStickerDisplaySize(fakeStickerRef(u"1"_s, 0, 50, {}), 160), QSizeF(160, 160));
    // By its ratio it would be 200 wide at height 20, but the width stops at 40, twice the height.
    // Without a known size the emoji is as wide as it is high.
    EXPECT_DOUBLE_EQ(mirtInlineEmojiWidth(fakeStickerRef(u"1"_s, 1000, 100, {}), 20), 40);
    EXPECT_DOUBLE_EQ(mirtInlineEmojiWidth(fakeStickerRef(u"1"_s, 0, 0, {}), 20), 20);

    auto images = std::make_shared<FakeImageFactory>();
    MirtStickerView failing(images, fakeStickerRef(u"9"_s, 100, 50, u"https://cdn.test/broken/9.png"_s), 160, true);
    EXPECT_EQ(failing.objectName(), u"sticker_9"_s);
    // 25 is half of the shorter side, 50. The square sticker below fills 160 x 160 yet gets 32, so
    // the icon does not keep growing with the picture.
    EXPECT_EQ(failing.iconSize(), 25);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failing.status() == MirtStickerPicture::Status::failed; }, 1000));
    MirtStickerView square(images, fakeStickerRef(u"8"_s, 0, 0, u"https://cdn.test/s/8.png?sig=x"_s), 160, true);
    EXPECT_EQ(square.iconSize(), 32);
    ASSERT_TRUE(QTest::qWaitFor([&] { return square.status() == MirtStickerPicture::Status::ready; }, 1000));
    // The last request was made under the cache key, without the scheme and the signature, and not
    // under the full address.
    EXPECT_EQ(images->requests.last(), u"cdn.test/s/8.png"_s);

    QImage wide(4, 2, QImage::Format_RGB32);
    // 450 degrees is a full turn plus 90, so width and height swap.
    EXPECT_EQ(mirtRotatedImage(wide, 450).size(), QSize(2, 4));
    // 45 degrees is no quarter turn, and the picture keeps its size.
    EXPECT_EQ(mirtRotatedImage(wide, 45).size(), QSize(4, 2));
}

// A sticker that asks to animate plays even when the desktop asks for less motion; one that does
// not plays its animated picture only when the desktop does not.
TEST(ChatViewsWidgets, AnimatedStickersPlayUnlessTheyMayStayStill) {
    const bool effects = QApplication::isEffectEnabled(Qt::UI_General);
    // The setting belongs to the whole application. The guard puts it back even when an ASSERT
    // leaves the test early.
    const auto restore = qScopeGuard([effects] { QApplication::setEffectEnabled(Qt::UI_General, effects); });
    auto images = std::make_shared<FakeImageFactory>();
    struct Case {
        bool animate;
        bool desktopEffects;
        bool plays;
    };
    // The four rows cover each combination: the picture plays if the sticker asks for it or the
    // desktop has effects on, and stays still when neither holds.
    const Case cases[] = {{true, false, true}, {true, true, true}, {false, true, true}, {false, false, false}};
    for (const auto& c : cases) {
        QApplication::setEffectEnabled(Qt::UI_General, c.desktopEffects);
        auto sticker = fakeStickerRef(u"a"_s, 64, 64, u"https://cdn.test/anim/a.gif"_s);
        MirtStickerView view(images, sticker, 64, c.animate);
        view.show();
        ASSERT_TRUE(waitUntil([&] { return view.status() == MirtStickerPicture::Status::ready; }));
        EXPECT_EQ(view.hasAnimation(), c.plays) << c.animate << c.desktopEffects;
        if (c.plays) {
            // The fake's animation reaches a green frame, while its still picture is red, so the
            // colour tells which one is shown. Green needs a wait because a frame has to play
            // first.
            EXPECT_TRUE(waitUntil([&] { return view.picture().pixelColor(0, 0) == QColor(Qt::green); }));
        } else {
            EXPECT_EQ(view.picture().pixelColor(0, 0), QColor(Qt::red));
        }
    }
}

TEST(ChatViewsWidgets, AnAnimationOutOfSightPausesUntilItIsSeenAgain) {
    auto images = std::make_shared<FakeImageFactory>();
    QScrollArea area;
    area.resize(120, 120);
    auto* content = new QWidget;
    content->setFixedSize(100, 1000);
    // Neither new needs a delete: the view is a child of the content, and setWidget() hands the
    // content to the scroll area.
    auto* view = new MirtInlineEmojiImage(images, fakeStickerRef(u"e"_s, 64, 64, u"https://cdn.test/anim/e.gif"_s),
                                          36, true, content);
    view->move(10, 10);
    area.setWidget(content);
    area.show();
    ASSERT_TRUE(waitUntil([&] { return view->picture().pixelColor(0, 0) == QColor(Qt::green); }));
    EXPECT_TRUE(view->isAnimating());
    // The content is 1000 high in an area of 120. At 800 the view, placed 10 from the top, is far
    // above the visible part.
    area.verticalScrollBar()->setValue(800);
    // The pause may follow the scroll with a delay, hence the wait; the same goes for the restart.
    EXPECT_TRUE(waitUntil([&] { return !view->isAnimating(); }));
    area.verticalScrollBar()->setValue(0);
    EXPECT_TRUE(waitUntil([&] { return view->isAnimating(); }));
}

TEST(ChatViewsWidgets, AttachMenuEntries) {
    const auto values = [](const std::vector<MirtMenuEntry>& entries) {
        QStringList out;
        for (const auto& e : entries) out.append(e.value.toString());
        return out;
    };
    // Comparing these three calls, the second flag adds paste and the first takes camera away. The
    // order of the entries is checked too.
    EXPECT_EQ(values(mirtAttachMenuItems(true, true)), (QStringList{u"image"_s, u"paste"_s, u"file"_s}));
    EXPECT_EQ(values(mirtAttachMenuItems(false, false)), (QStringList{u"image"_s, u"camera"_s, u"file"_s}));
    EXPECT_EQ(values(mirtAttachMenuItems(true, false)), (QStringList{u"image"_s, u"file"_s}));

    FakePlatform platform;
    auto source = mirtPlatformAttachmentSource(platform.adapters());
    EXPECT_TRUE(await(mirtPickAttachments(source, u"camera"_s)).isEmpty());
    EXPECT_TRUE(await(mirtPickAttachments(source, u"anything"_s)).isEmpty());
    // Of the two calls above, one reaches the file picker, and it asks without name filters.
    // Picking images does set filters, as the next call shows.
    EXPECT_EQ(platform.filePicker->asked.size(), 1);
    EXPECT_TRUE(platform.filePicker->asked.first().nameFilters.isEmpty());
    EXPECT_TRUE(await(mirtPickAttachments(source, u"image"_s)).isEmpty());
    EXPECT_FALSE(platform.filePicker->asked.last().nameFilters.isEmpty());

    QLineEdit field;
    // The caller owns the menu that is returned, just as with createStandardContextMenu(), so both
    // are held in a unique_ptr.
    std::unique_ptr<QMenu> plain(mirtPasteImageContextMenu(&field, false, [] {}));
    std::unique_ptr<QMenu> standard(field.createStandardContextMenu());
    // Without an image to paste the menu has no extra entry, not even a disabled one.
    EXPECT_EQ(plain->actions().size(), standard->actions().size());
    int pasted = 0;
    std::unique_ptr<QMenu> withPaste(mirtPasteImageContextMenu(&field, true, [&pasted] { ++pasted; }));
    ASSERT_EQ(withPaste->actions().last()->text(), u"貼上圖片"_s);
    withPaste->actions().last()->trigger();
    EXPECT_EQ(pasted, 1);

    platform.clipboard->setText(QString());
    // An empty string on the clipboard does not count as text.
    EXPECT_FALSE(mirtClipboardHasText(*platform.clipboard));
    platform.clipboard->setText(u"hi"_s);
    EXPECT_TRUE(mirtClipboardHasText(*platform.clipboard));
}
