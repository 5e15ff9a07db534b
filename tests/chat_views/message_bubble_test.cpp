/*
 * Checks the chat bubble widget and the parts drawn in and around it: width, state line, body
 * kinds, reply quote, gestures, buzz badge, file tiles and the bug report card. Most tests build a
 * MirtMessageView, wrap it in MirtBubbleParams, show it in a BubbleWindow, and look up children by
 * object name, so those names are part of what is tested. Time that matters to a gesture comes
 * from a FakeClock advanced by hand, and callbacks are small coroutines that record their calls in
 * locals. Pictures come from a local test server, so those checks wait for the result instead of
 * reading it at once.
 */
#include "core/config/theme/app_theme.h"
#include "core/widgets/images/image_cache.h"
#include "core/widgets/images/media_fetcher.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/announce/models/mirt_announce_meta.h"
#include "features/buzz/badge/mirt_buzz_badge.h"
#include "features/buzz/badge/mirt_buzz_targets.h"
#include "features/chat/logic/chat_errors.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/message/message_bubble.h"
#include "features/chat/views/message/mirt_file_tile.h"
#include "features/chat/views/message/mirt_reaction_chips.h"
#include "features/chat/views/message/mirt_voice_player.h"
#include "foundation/state/provider_container.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/fake_image_factory.h"
#include "support/printers.h"
#include "support/test_http_server.h"

#include <QtCore/QBuffer>
#include <QtCore/QJsonArray>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPointingDevice>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A plain text message from user 2 in room 10, which the tests then alter. The client id is built
// from the server id, so "m1" gives "c-m1" and the send marks are looked up under names such as
// queued_c-m1. An empty id stands for a message that has no server id yet.
MirtMessageView bubbleView(const QString& id, const QString& text = u"午餐吃什麼？"_s) {
    MirtMessageView v;
    v.id = id;
    v.roomId = 10;
    v.senderId = 2;
    v.senderName = u"小美"_s;
    v.kind = MirtMessageKind::text;
    v.text = text;
    v.clientMsgId = u"c-"_s + id;
    v.createdAt = u"2026-03-05T02:30:00Z"_s;
    return v;
}

// Own and foreign messages differ in two fields that have to agree: mine, and the user's own id.
// With mine set, that id is copied from the sender, so it is 2 for a view straight from
// bubbleView; otherwise it is 1, which differs from that sender.
MirtBubbleParams bubbleParams(MirtMessageView view, bool mine = false) {
    MirtBubbleParams p;
    p.message = ChatMessage::fromServer(std::move(view));
    p.mine = mine;
    // The sender is read back from p because view was moved from two lines above.
    p.myUserId = mine ? p.message.message.senderId : std::optional<qint64>(1);
    return p;
}

// One bubble in a window of the given width and theme, shown offscreen.
struct BubbleWindow {
    // Declared before the window so that it is destroyed after it: members go in reverse order,
    // and the bubble inside the window was built with this clock.
    FakeClock clock;
    QWidget window;
    // Owned by the window as its child widget, so it must not be deleted here.
    MessageBubble* bubble = nullptr;

    explicit BubbleWindow(MirtBubbleParams params, int width = 800, AppBrightness brightness = AppBrightness::light) {
        // The palette is the only way the brightness reaches the bubble, so it is set before the
        // bubble is built. The width is set first as well, because the bubble's limit follows the
        // window.
        window.setPalette(AppTheme::of(brightness).palette());
        window.resize(width, 600);
        auto* layout = new QVBoxLayout(&window);
        bubble = new MessageBubble(std::move(params), clock, &window);
        layout->addWidget(bubble);
        // The stretch takes the spare height, so the bubble is not pulled out to the window's 600
        // pixels.
        layout->addStretch(1);
        window.show();
    }

    // Searches all levels below the window. The result is null when no child has that object name
    // or when the child is not a T, which is what the tests for an absent part rely on.
    template <class T = QWidget>
    T* find(const QString& key) const {
        return window.findChild<T*>(key);
    }
};

// Records each request for the message menu. Both lists grow together, so the same index describes
// one call as long as neither list is cleared alone.
struct MenuCalls {
    QList<QPoint> positions;
    QList<QWidget*> contexts;
    // The callback keeps a pointer to this recorder, so the recorder has to outlive the bubble
    // that holds the callback; the tests declare it first for that reason.
    std::function<QCoro::Task<void>(QWidget*, QPoint)> fn() {
        // A QCoro task starts running when it is called and nothing here suspends, so the call is
        // already recorded when the gesture returns.
        return [this](QWidget* box, QPoint at) -> QCoro::Task<void> {
            contexts.append(box);
            positions.append(at);
            co_return;
        };
    }
};

// Makes an input device of the wanted kind, since the bubble treats a mouse, a finger and a pen
// differently and reads that from the event's device.
QPointingDevice* pointer(QPointingDevice::DeviceType type, QPointingDevice::PointerType kind) {
    // Kept as long as the application: events hold a pointer to their device.
    static qint64 next = 1000;
    // Counting up from 1000 gives each device its own system id. The application is the parent and
    // frees them at the end.
    return new QPointingDevice(u"test"_s, next++, type, kind, QInputDevice::Capability::Position, 1, 2,
                               QString(), QPointingDeviceUniqueId(), QCoreApplication::instance());
}

// Sends the event straight to the widget and returns once it is handled. There is no hit testing
// and no context-menu event alongside, so a test sees the effect of the mouse events alone; the
// position is in the widget's own coordinates.
void press(QWidget* w, QPoint at, Qt::MouseButton button, const QPointingDevice* device) {
    QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), button, button, Qt::NoModifier, device);
    QApplication::sendEvent(w, &e);
}

void release(QWidget* w, QPoint at, Qt::MouseButton button, const QPointingDevice* device) {
    // On a release the button that changed is named, but the set of buttons still held is empty.
    QMouseEvent e(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier, device);
    QApplication::sendEvent(w, &e);
}

// Lists the named widgets of the line under the message in the order findChildren returns them, so
// comparing with a fixed list checks the order as well as the presence. The bubble must have a
// bubbleMeta child, as the result of the lookup is used unchecked.
QStringList metaKeys(const BubbleWindow& w) {
    QStringList keys;
    for (auto* child : w.find(u"bubbleMeta"_s)->findChildren<QWidget*>()) {
        // Widgets without a name would only add empty strings to the list.
        if (!child->objectName().isEmpty()) keys.append(child->objectName());
    }
    return keys;
}

}  // namespace

// The limit is 70 % of the window, or 80 % for a poll, held between 160 and 520. A 500 pixel
// window gives 350, or 400 for a poll; 200 gives 140, raised to 160; 700 with a poll gives 560,
// cut to 520.
TEST(MessageBubbleWidth, FollowsTheWindowWithinTheClamp) {
    struct Case {
        int window;
        bool poll;
        int max;
    };
    const Case cases[] = {{200, false, 160}, {1000, false, 520}, {500, false, 350}, {500, true, 400},
                          {1000, true, 520}, {150, true, 160},   {700, true, 520}};
    for (const auto& c : cases) EXPECT_EQ(mirtBubbleMaxWidth(c.window, c.poll), c.max) << c.window << c.poll;

    BubbleWindow narrow(bubbleParams(bubbleView(u"m1"_s)), 200);
    EXPECT_EQ(narrow.bubble->maxBubbleWidth(), 160);
    EXPECT_EQ(narrow.bubble->bubbleBox()->maximumWidth(), 160);
    BubbleWindow wide(bubbleParams(bubbleView(u"m1"_s)), 1000);
    EXPECT_EQ(wide.bubble->maxBubbleWidth(), 520);
    // Only an upper bound is checked, because a short text may leave the box narrower than its
    // limit.
    EXPECT_LE(wide.bubble->bubbleBox()->width(), 520);

    // A resize within the clamp keeps what is laid out; narrowing past it takes the bubble along.
    QPointer<QWidget> content = wide.find(u"messageContent"_s);
    // 70 % of 900 is 630, still cut to 520, so the limit does not change and the content must be
    // the very same widget.
    wide.window.resize(900, 600);
    // Layout work after a resize is posted, not done at once, so it is delivered here before
    // anything is measured.
    QApplication::sendPostedEvents();
    EXPECT_EQ(wide.find(u"messageContent"_s), content.data());
    // Now 70 % is 140, raised to 160, so the limit does change and the box has to shrink with it.
    wide.window.resize(200, 600);
    QApplication::sendPostedEvents();
    EXPECT_EQ(wide.bubble->maxBubbleWidth(), 160);
    EXPECT_LE(wide.bubble->bubbleBox()->width(), 160);
}

// Until a message is sent, the mark of its state takes the place of the read label and the time,
// even when a read label was handed in. The edited label does not depend on this and appears
// beside the sending mark too.
TEST(MessageBubbleMeta, SendStatesReadLabelsEditedAndTime) {
    struct Case {
        ChatSendStatus status;
        bool mine;
        std::optional<QString> readLabel;
        bool edited;
        QStringList keys;
    };
    const Case cases[] = {
        {ChatSendStatus::queued, true, u"已讀"_s, false, {u"queued_c-m1"_s}},
        {ChatSendStatus::sending, true, std::nullopt, true, {u"sending_c-m1"_s, u"editedLabel"_s}},
        {ChatSendStatus::failed, true, u"已讀 3"_s, false, {u"failed_c-m1"_s}},
        {ChatSendStatus::sent, true, u"已讀 3"_s, true, {u"readLabel"_s, u"editedLabel"_s, u"bubbleTime"_s}},
        // Read marks belong to own messages only.
        {ChatSendStatus::sent, false, u"已讀 3"_s, false, {u"bubbleTime"_s}},
    };
    for (const auto& c : cases) {
        auto view = bubbleView(u"m1"_s);
        if (c.edited) view.editedAt = u"2026-03-05T02:31:00Z"_s;
        auto p = bubbleParams(view, c.mine);
        // Replaces the status that fromServer gave. The message after the loop keeps that status
        // and shows the read label and time, as a sent one does.
        p.message.status = c.status;
        p.readLabel = c.readLabel;
        BubbleWindow w(std::move(p));
        EXPECT_EQ(metaKeys(w), c.keys) << int(c.status) << c.mine;
    }

    auto p = bubbleParams(bubbleView(u"m1"_s), true);
    p.readLabel = u"已讀 3"_s;
    BubbleWindow read(std::move(p));
    EXPECT_EQ(read.find<QLabel>(u"readLabel"_s)->text(), u"已讀 3"_s);
    // The stored time is UTC and the label is local, so the expected text is converted in the same
    // way and the test holds in any time zone. At UTC+8, for example, it reads 10:30.
    EXPECT_EQ(read.find<QLabel>(u"bubbleTime"_s)->text(),
              QDateTime::fromString(u"2026-03-05T02:30:00Z"_s, Qt::ISODate).toLocalTime().toString(u"HH:mm"_s));
}

// A missing error and an empty one both fall back to the general text; any other error is shown as
// it is. The mark is also the button for trying again, so a click has to reach the callback once.
TEST(MessageBubbleMeta, FailedMarkExplainsAndRetries) {
    for (const auto& [error, tooltip] : {std::pair{std::optional<QString>(), u"送出失敗"_s},
                                         std::pair{std::optional<QString>(u""_s), u"送出失敗"_s},
                                         std::pair{std::optional<QString>(u"檔案太大"_s), u"檔案太大"_s}}) {
        // The message has no server id, so the mark can only be named after the client id, giving
        // failed_c9.
        auto p = bubbleParams(bubbleView(QString()), true);
        p.message.message.clientMsgId = u"c9"_s;
        p.message.status = ChatSendStatus::failed;
        p.message.error = error;
        int taps = 0;
        p.onFailedTap = [&taps]() -> QCoro::Task<void> {
            ++taps;
            co_return;
        };
        BubbleWindow w(std::move(p));
        auto* mark = w.find<QToolButton>(u"failed_c9"_s);
        ASSERT_TRUE(mark);
        EXPECT_EQ(mark->accessibleDescription(), tooltip);  // what the tooltip shows
        // A failed message shows no time, as the mark stands in its place.
        EXPECT_FALSE(w.find(u"bubbleTime"_s));
        QTest::mouseClick(mark, Qt::LeftButton);
        EXPECT_EQ(taps, 1);
    }
}

// The view is given everything a bubble could draw, so that the test shows the recall taking
// precedence over edit, to-do, reactions and buzz. What stays is the notice, the read label and
// the time.
TEST(MessageBubbleBody, RecalledShowsOnlyTheNoticeAndTheMeta) {
    auto view = bubbleView(u"m1"_s);
    view.recalledAt = u"2026-03-05T02:40:00Z"_s;
    view.editedAt = u"2026-03-05T02:35:00Z"_s;
    view.todo = MirtTodoView{};
    view.reactions = {MirtReactionView{u"👍"_s, {3}}};
    // The leading 7 is the buzz id, from which the badge takes its name buzzBadge_7.
    view.buzz = MirtBuzzView{7, 10, u"m1"_s, 1, u"老闆"_s, u"2026-03-05T02:30:00Z"_s, {}, 0};
    auto p = bubbleParams(view, true);
    p.readLabel = u"已讀"_s;
    BubbleWindow w(std::move(p));
    auto* recalled = w.find<QLabel>(u"recalledText"_s);
    ASSERT_TRUE(recalled);
    EXPECT_EQ(recalled->text(), u"此訊息已收回"_s);
    EXPECT_TRUE(recalled->font().italic());
    // The notice is toned down to the theme's secondary text colour, which tells it from a message
    // whose text happens to say the same.
    EXPECT_EQ(recalled->palette().color(QPalette::WindowText), AppTheme::light().colors.onSurfaceVariant);
    for (const auto& gone : {u"messageContent"_s, u"todoHeader"_s, u"buzzBadge_7"_s, u"editedLabel"_s}) {
        EXPECT_FALSE(w.find(gone)) << gone.toStdString();
    }
    EXPECT_FALSE(w.window.findChild<MirtReactionChips*>());
    EXPECT_TRUE(w.find(u"readLabel"_s));
    EXPECT_TRUE(w.find(u"bubbleTime"_s));
}

// Covers what stands beside and above the box: the avatar or its blank, the sender's name and the
// badges. Which of these appear depends on mine, groupStart, showName, the announcement data and
// the origin.
TEST(MessageBubbleRow, SenderLineAvatarSlotAndBadges) {
    // Another's message in a run keeps a blank where the avatar goes.
    auto cont = bubbleParams(bubbleView(u"m1"_s));
    cont.groupStart = false;
    cont.showName = false;
    BubbleWindow run(std::move(cont));
    // The blank is 36 wide so that later bubbles of a run keep the same indent as one with an
    // avatar.
    EXPECT_EQ(run.find(u"avatarBlank"_s)->width(), 36);
    EXPECT_FALSE(run.find(u"senderLine"_s));

    // A group start with a tappable avatar: a keyed button that calls back.
    auto start = bubbleParams(bubbleView(u"m2"_s));
    start.showName = true;
    int taps = 0;
    // With this callback set, the avatar is looked up as a button named after the message id, and
    // the sender's name serves as its accessible name.
    start.onAvatarTap = [&taps]() -> QCoro::Task<void> {
        ++taps;
        co_return;
    };
    BubbleWindow first(std::move(start));
    EXPECT_EQ(first.find<QLabel>(u"senderName"_s)->text(), u"小美"_s);
    auto* avatar = first.find<QAbstractButton>(u"avatar_m2"_s);
    ASSERT_TRUE(avatar);
    EXPECT_EQ(avatar->accessibleName(), u"小美"_s);
    QTest::mouseClick(avatar, Qt::LeftButton);
    EXPECT_EQ(taps, 1);

    // An announcement names its organisation even for the user's own message out of a run.
    auto view = bubbleView(u"m3"_s);
    // The announcement replaces the name line: the label shows the full name that belongs to the
    // code "assoc", not the sender's own name.
    view.meta = QJsonObject{{u"announce"_s, QJsonObject{{u"id"_s, 5}, {u"org"_s, u"assoc"_s}}}};
    auto own = bubbleParams(view, true);
    own.groupStart = false;
    BubbleWindow announce(std::move(own));
    EXPECT_TRUE(announce.find(u"announceBadge"_s));
    EXPECT_EQ(announce.find<QLabel>(u"senderName"_s)->text(), u"台灣沐芮動物協會"_s);
    // Own messages have no avatar side, so no blank is kept for them even outside a group start.
    EXPECT_FALSE(announce.find(u"avatarBlank"_s));

    // A companion-service message carries its badge before the name.
    auto relayed = bubbleView(u"m4"_s);
    relayed.origin = MirtMessageOrigin::quillow;
    auto relayedParams = bubbleParams(relayed);
    relayedParams.showName = true;
    BubbleWindow quillow(std::move(relayedParams));
    EXPECT_TRUE(quillow.find(u"quillowBadge"_s));
}

// On the desktop a mouse opens the menu by releasing the right button, while touch and pen open it
// by holding. Off the desktop the mouse holds too. The bubble's timers run on the fake clock, so a
// hold takes no real time.
TEST(MessageBubbleGestures, RightReleaseOpensTheMenuAMouseHoldNeverDoes) {
    MenuCalls menu;
    auto p = bubbleParams(bubbleView(u"m1"_s));
    p.onMenu = menu.fn();
    BubbleWindow w(std::move(p));
    QWidget* box = w.bubble->bubbleBox();
    // A spot of the box itself, outside the text.
    const QPoint at(3, 3);
    const auto* mouse = QPointingDevice::primaryPointingDevice();

    press(box, at, Qt::LeftButton, mouse);
    // However long the left button is held, a desktop mouse must not open the menu, since dragging
    // with it selects text.
    w.clock.advance(2000);
    release(box, at, Qt::LeftButton, mouse);
    EXPECT_TRUE(menu.positions.isEmpty());

    press(box, at, Qt::RightButton, mouse);
    EXPECT_TRUE(menu.positions.isEmpty());  // not on the press
    release(box, at, Qt::RightButton, mouse);
    ASSERT_EQ(menu.positions.size(), 1);
    // The position handed to the callback is in the coordinates of the box, which is passed along
    // as the context.
    EXPECT_EQ(menu.positions[0], at);
    EXPECT_EQ(menu.contexts[0], box);

    // Fingers and pens hold; the menu opens at the press once the hold is long enough.
    for (auto* device : {pointer(QInputDevice::DeviceType::TouchScreen, QPointingDevice::PointerType::Finger),
                         pointer(QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen),
                         pointer(QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Eraser)}) {
        // Only the positions are emptied, so from here on the contexts no longer match them by
        // index and are not read again.
        menu.positions.clear();
        press(box, QPoint(5, 4), Qt::LeftButton, device);
        // Pins the length of the hold to the millisecond: one short of it nothing happens, and the
        // next one opens the menu while the finger is still down.
        w.clock.advance(kMirtLongPressMs - 1);
        EXPECT_TRUE(menu.positions.isEmpty());
        w.clock.advance(1);
        EXPECT_EQ(menu.positions, QList<QPoint>{QPoint(5, 4)});
        release(box, QPoint(5, 4), Qt::LeftButton, device);
    }
    // A hold let go early does nothing.
    menu.positions.clear();
    auto* finger = pointer(QInputDevice::DeviceType::TouchScreen, QPointingDevice::PointerType::Finger);
    press(box, at, Qt::LeftButton, finger);
    w.clock.advance(300);
    release(box, at, Qt::LeftButton, finger);
    // Time goes on after the release, so that a hold still being counted would get the chance to
    // fire.
    w.clock.advance(1000);
    EXPECT_TRUE(menu.positions.isEmpty());

    // Off the desktop every pointer holds.
    auto mobile = bubbleParams(bubbleView(u"m2"_s));
    mobile.desktop = false;
    mobile.onMenu = menu.fn();
    BubbleWindow m(std::move(mobile));
    press(m.bubble->bubbleBox(), at, Qt::LeftButton, mouse);
    // The same primary mouse that did nothing above opens the menu here, so the desktop flag
    // decides and not the device. The list was empty before, hence exactly one entry.
    m.clock.advance(kMirtLongPressMs);
    EXPECT_EQ(menu.positions.size(), 1);
}

// Updates go through setParams, which should rebuild only the parts whose data changed. A kept
// part is recognised by its unchanged pointer, and a rebuilt one by a QPointer that has turned
// null.
TEST(MessageBubbleUpdates, EqualContentKeepsEveryChildAndTakesTheNewCallbacks) {
    MenuCalls first;
    MenuCalls second;
    auto view = bubbleView(u"m1"_s);
    view.reactions = {MirtReactionView{u"👍"_s, {3}}};
    auto p = bubbleParams(view);
    p.onMenu = first.fn();
    // The params are copied, not moved, because each later step starts from the one before and
    // changes a single thing.
    BubbleWindow w(p);
    QPointer<QWidget> content = w.find(u"messageContent"_s);
    QPointer<QWidget> time = w.find(u"bubbleTime"_s);
    QPointer<QWidget> chips = w.window.findChild<MirtReactionChips*>();
    QPointer<QWidget> avatar = w.window.findChild<MirtAvatar*>();
    ASSERT_TRUE(content && time && chips && avatar);

    auto same = p;
    // Only the callback differs. An update that stops early because the content is equal must
    // still take it, or clicks would go on reaching the first recorder.
    same.onMenu = second.fn();
    w.bubble->setParams(same);
    EXPECT_EQ(w.find(u"messageContent"_s), content.data());
    EXPECT_EQ(w.find(u"bubbleTime"_s), time.data());
    EXPECT_EQ(w.window.findChild<MirtReactionChips*>(), chips.data());
    EXPECT_EQ(w.window.findChild<MirtAvatar*>(), avatar.data());
    press(w.bubble->bubbleBox(), QPoint(3, 3), Qt::RightButton, QPointingDevice::primaryPointingDevice());
    release(w.bubble->bubbleBox(), QPoint(3, 3), Qt::RightButton, QPointingDevice::primaryPointingDevice());
    EXPECT_TRUE(first.positions.isEmpty());
    EXPECT_EQ(second.positions.size(), 1);

    // A new reaction redraws the chips only; an edit redraws the meta and the body.
    auto reacted = same;
    // This changes the reactions alone. The old chips must be gone right after setParams, with no
    // event loop run in between, so a deleteLater would not be enough.
    reacted.message.message.reactions.append(MirtReactionView{u"🎉"_s, {4}});
    w.bubble->setParams(reacted);
    EXPECT_EQ(w.find(u"messageContent"_s), content.data());
    EXPECT_EQ(w.find(u"bubbleTime"_s), time.data());
    EXPECT_TRUE(chips.isNull());

    // Highlighting only paints.
    auto highlighted = reacted;
    highlighted.highlighted = true;
    w.bubble->setParams(highlighted);
    EXPECT_EQ(w.find(u"messageContent"_s), content.data());

    auto edited = highlighted;
    // Text and edit time change together, so the body and the state line are both replaced, while
    // the avatar, which depends on neither, stays.
    edited.message.message.text = u"改吃麵"_s;
    edited.message.message.editedAt = u"2026-03-05T02:33:00Z"_s;
    w.bubble->setParams(edited);
    EXPECT_TRUE(content.isNull());
    EXPECT_TRUE(time.isNull());
    EXPECT_TRUE(w.find(u"editedLabel"_s));
    EXPECT_EQ(w.window.findChild<MirtAvatar*>(), avatar.data());
}

// Checks which bodies drop the coloured box or change its colour, and how a to-do alters that.
// Colours are read from a rendered picture, since the fill is painted and not held by a child
// widget.
TEST(MessageBubbleBody, ColoursAndBareForms) {
    const auto& light = AppTheme::light().colors;
    auto sticker = bubbleView(u"s1"_s, QString());
    sticker.kind = MirtMessageKind::sticker;
    sticker.meta = QJsonObject{
        {u"sticker"_s, fakeStickerRef(u"cat"_s, 370, 320, u"https://cdn.test/cat.png"_s).toJson().toJsonObject()}};
    sticker.todo = MirtTodoView{};

    // A sticker with a to-do stays bare and still shows the to-do line.
    BubbleWindow stickerWindow(bubbleParams(sticker, true));
    EXPECT_TRUE(stickerWindow.find(u"sticker_cat"_s));
    EXPECT_TRUE(stickerWindow.find(u"todoHeader"_s));
    EXPECT_TRUE(stickerWindow.find(u"todoCheck_s1"_s));
    // The sticker's own size is 370 by 320; in the bubble it is scaled down to 160 wide.
    EXPECT_EQ(stickerWindow.find(u"sticker_cat"_s)->width(), 160);

    // One emoji alone is drawn large, unless it is a to-do.
    auto emoji = bubbleView(u"e1"_s, u" [表情] "_s);
    emoji.meta = QJsonObject{{u"emojis"_s, QJsonArray{MirtInlineEmojiRef{1, fakeStickerRef(u"e"_s, 64, 64,
                                                                                          u"https://cdn.test/e.png"_s)}
                                                           .toJson()
                                                           .toJsonObject()}}};
    BubbleWindow big(bubbleParams(emoji));
    EXPECT_TRUE(big.find(u"bigEmoji"_s));
    EXPECT_TRUE(big.find(u"bigEmoji_1"_s));
    EXPECT_EQ(big.find(u"bigEmoji_1"_s)->height(), 64);
    // As a to-do the same message goes back to ordinary text.
    emoji.todo = MirtTodoView{};
    BubbleWindow todo(bubbleParams(emoji));
    EXPECT_FALSE(todo.find(u"bigEmoji"_s));
    EXPECT_TRUE(todo.window.findChild<MessageText*>());

    // An own poll is neutral, not the primary colour, and 80 % of the window wide.
    auto poll = bubbleView(u"p1"_s, QString());
    poll.kind = MirtMessageKind::poll;
    poll.poll = MirtPollView{};
    poll.poll->question = u"週五聚餐？"_s;
    BubbleWindow pollWindow(bubbleParams(poll, true), 500);
    EXPECT_EQ(pollWindow.bubble->maxBubbleWidth(), 400);
    EXPECT_TRUE(pollWindow.find(u"pollCard_p1"_s));
    // The poll card takes the place of the usual content widget, so that key is absent.
    EXPECT_FALSE(pollWindow.find(u"messageContent"_s));
    // A new option or vote updates the card in place.
    QPointer<QWidget> card = pollWindow.find(u"pollCard_p1"_s);
    // Starts from the params the bubble holds now, so the added option is the only difference. The
    // card must take it in without being replaced.
    auto more = pollWindow.bubble->params();
    more.message.message.poll->options.append(MirtPollOption{u"c"_s, u"燒肉"_s, std::nullopt, {}});
    pollWindow.bubble->setParams(more);
    EXPECT_EQ(pollWindow.find(u"pollCard_p1"_s), card.data());
    EXPECT_TRUE(pollWindow.find(u"pollOption_c"_s));
    // The pixel is taken halfway across and 2 down, near the top edge, where the box's own fill
    // shows and not its content. The own text message below is sampled at the same spot for
    // comparison.
    const QImage shot = pollWindow.bubble->bubbleBox()->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, 2)).rgb(), light.surfaceContainerHigh.rgb());
    BubbleWindow ownText(bubbleParams(bubbleView(u"t1"_s), true));
    const QImage own = ownText.bubble->bubbleBox()->grab().toImage();
    EXPECT_EQ(QColor(own.pixel(own.width() / 2, 2)).rgb(), light.primary.rgb());
}

// The checkbox does not hold the state itself. A click only passes the wanted value to the
// callback, and the tick changes when new params say so.
TEST(MessageBubbleTodo, TheBoxAsksAndShowsWhatTheServerSays) {
    auto view = bubbleView(u"m1"_s);
    view.todo = MirtTodoView{};
    view.todo->setAt = u"2026-03-05T02:30:00Z"_s;
    QList<bool> asked;
    auto p = bubbleParams(view);
    p.onTodoToggle = [&asked](bool ticked) -> QCoro::Task<void> {
        asked.append(ticked);
        co_return;
    };
    BubbleWindow w(p);
    auto* box = w.find<QCheckBox>(u"todoCheck_m1"_s);
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isEnabled());
    EXPECT_EQ(box->accessibleName(), u"待辦事項：午餐吃什麼？"_s);
    EXPECT_EQ(w.find<QLabel>(u"todoState"_s)->text(), u"待辦"_s);
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(asked, QList<bool>{true});
    // The callback finished without new params, so the box has to show the old state again
    // although it was clicked.
    EXPECT_FALSE(box->isChecked());

    // Busy or without a callback the box is off.
    for (const bool busy : {true, false}) {
        auto q = p;
        q.todoBusy = busy;
        // Two separate reasons for a disabled box: the first round is busy with a callback
        // present, the second is idle without one.
        if (!busy) q.onTodoToggle = nullptr;
        BubbleWindow off(q);
        EXPECT_FALSE(off.find<QCheckBox>(u"todoCheck_m1"_s)->isEnabled());
    }
}

// One line sums up the quoted message. Image, poll and task kinds put a bracketed label before the
// snippet and show the label alone if there is none. A sticker shows only its label and drops the
// snippet, while text and unknown kinds show only the snippet.
TEST(MessageContent, ReplyQuoteLines) {
    struct Case {
        MirtMessageKind kind;
        QString snippet;
        QString line;
    };
    const Case cases[] = {
        {MirtMessageKind::sticker, u"貓咪"_s, u"[貼圖]"_s},
        {MirtMessageKind::text, u"好啊"_s, u"好啊"_s},
        {MirtMessageKind::image, u"風景"_s, u"[圖片] 風景"_s},
        {MirtMessageKind::image, QString(), u"[圖片]"_s},
        {MirtMessageKind::poll, u"聚餐"_s, u"[投票] 聚餐"_s},
        {MirtMessageKind::taskCard, QString(), u"[任務]"_s},
        {MirtMessageKind::unknown, u"新功能"_s, u"新功能"_s},
    };
    for (const auto& c : cases) {
        MirtReplyRef reply{u"q1"_s, 5, u"阿明"_s, c.kind, c.snippet};
        EXPECT_EQ(mirtReplyQuoteLine(reply), c.line) << int(c.kind);
    }
}

// Each block has its own window, destroyed before the next is made. They share the base params and
// the list of tapped ids, so each block copies p before changing it.
TEST(MessageContent, QuoteTapsBlockedFormAndTheDarkBand) {
    QStringList tapped;
    auto view = bubbleView(u"m1"_s, u"我也要"_s);
    view.replyTo = MirtReplyRef{u"q1"_s, 5, u"阿明"_s, MirtMessageKind::image, u"風景"_s};
    auto p = bubbleParams(view);
    p.onQuoteTap = [&tapped](QString id) -> QCoro::Task<void> {
        tapped.append(id);
        co_return;
    };
    {
        BubbleWindow w(p);
        auto* quote = w.find(u"replyQuote_q1"_s);
        ASSERT_TRUE(quote);
        EXPECT_EQ(w.find<QLabel>(u"replyQuoteText"_s)->text(), u"[圖片] 風景"_s);
        QTest::mouseClick(quote, Qt::LeftButton, {}, QPoint(4, 4));
        EXPECT_EQ(tapped, QStringList{u"q1"_s});
        EXPECT_FALSE(w.find(u"replyBand"_s));  // never in the light theme
    }
    {
        auto blocked = p;
        // The quote is still drawn, but only as a notice, so neither the name nor the text of the
        // blocked person may appear.
        blocked.quoteFromBlocked = true;
        BubbleWindow w(blocked);
        EXPECT_TRUE(w.find(u"replyQuoteBlocked"_s));
        EXPECT_FALSE(w.find(u"replyQuoteName"_s));
        EXPECT_FALSE(w.find(u"replyQuoteText"_s));
    }
    {
        // In the dark theme anyone else's reply sits on the band, which begins with the body.
        BubbleWindow w(p, 800, AppBrightness::dark);
        auto* band = w.find(u"replyBand"_s);
        ASSERT_TRUE(band);
        QWidget* first = band->layout()->itemAt(0)->widget();
        EXPECT_TRUE(qobject_cast<MessageText*>(first));
        // The quote stays outside the band, which holds the reply's own body and has the text as
        // its first item.
        EXPECT_FALSE(band->isAncestorOf(w.find(u"replyQuote_q1"_s)));
        auto own = p;
        // Only this flag is changed, which shows that the band depends on it and on the theme.
        own.mine = true;
        BubbleWindow mine(own, 800, AppBrightness::dark);
        EXPECT_FALSE(mine.find(u"replyBand"_s));
    }
    {
        // A quote without an id cannot be tapped.
        auto noId = p;
        // The key is built from the quoted id, so an empty one leaves just "replyQuote_".
        noId.message.message.replyTo->id.clear();
        BubbleWindow w(noId);
        // The first block left "q1" in the list, so it is emptied to make the final check mean
        // something.
        tapped.clear();
        QTest::mouseClick(w.find(u"replyQuote_"_s), Qt::LeftButton, {}, QPoint(4, 4));
        EXPECT_TRUE(tapped.isEmpty());
    }
}

// Goes through the body kinds that look different while sending, or that fall back to another form
// when their data is missing.
TEST(MessageContent, BodiesByKind) {
    // A voice note not yet uploaded plays nothing and takes its length from the attachment.
    auto voice = bubbleView(QString(), QString());
    voice.kind = MirtMessageKind::audio;
    auto vp = bubbleParams(voice, true);
    vp.message.status = ChatSendStatus::sending;
    // The length is given in milliseconds, so 4000 has to read 0:04 on the player.
    vp.message.attachments = {ChatLocalAttachment{u"/tmp/v.m4a"_s, u"v.m4a"_s, u"audio/mp4"_s, 900, 4000, {}}};
    BubbleWindow voiceWindow(vp);
    auto* player = voiceWindow.find<MirtVoicePlayer>(u"voicePlayer"_s);
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->label().contains(u"0:04"_s)) << player->label().toStdString();

    // Files: uploaded ones open, pending ones are plain.
    auto files = bubbleView(QString(), QString());
    files.kind = MirtMessageKind::file;
    MirtFileRef doc;
    doc.id = u"f1"_s;
    doc.name = u"報價單.pdf"_s;
    doc.size = 2048;
    doc.url = u"https://cdn.test/f1.pdf"_s;
    files.files = {doc};
    auto fp = bubbleParams(files, true);
    fp.message.status = ChatSendStatus::sending;
    // The second attachment carries the same file that is already in the message's list. It must
    // appear once, so there are two tiles and not three, and the uploaded one comes first although
    // it was attached second.
    fp.message.attachments = {ChatLocalAttachment{u"/tmp/a.pdf"_s, u"a.pdf"_s, u"application/pdf"_s, 10, {}, {}},
                              ChatLocalAttachment{u"/tmp/f1.pdf"_s, u"報價單.pdf"_s, u"application/pdf"_s, 2048,
                                                  {}, doc}};
    BubbleWindow fileWindow(fp);
    const auto tiles = fileWindow.window.findChildren<MirtFileTile*>();
    ASSERT_EQ(tiles.size(), 2);
    EXPECT_EQ(tiles[0]->objectName(), u"file_f1"_s);
    EXPECT_TRUE(tiles[0]->isOpenable());
    EXPECT_EQ(tiles[1]->shownName(), u"a.pdf"_s);
    EXPECT_FALSE(tiles[1]->isOpenable());

    // A task card with report data is the card and never the text as well.
    auto task = bubbleView(u"t1"_s, u"登入失敗"_s);
    task.kind = MirtMessageKind::taskCard;
    BubbleWindow plain(bubbleParams(task));
    // Without report data in the meta, a task card falls back to showing its text.
    EXPECT_TRUE(plain.window.findChild<MessageText*>());
    task.meta = QJsonObject{{u"bugReport"_s, QJsonObject{{u"taskId"_s, 3}, {u"boardId"_s, 4}, {u"parentTaskId"_s, 5},
                                                          {u"title"_s, u"登入失敗"_s}, {u"statusLabel"_s, u"處理中"_s}}}};
    BubbleWindow card(bubbleParams(task));
    EXPECT_TRUE(card.find(u"bugReportCard"_s));
    EXPECT_FALSE(card.window.findChild<MessageText*>());

    // Nothing to show: an empty box.
    auto empty = bubbleView(u"x1"_s, QString());
    BubbleWindow nothing(bubbleParams(empty));
    // The content widget exists even without text, so lookups find it, but it takes no room.
    EXPECT_EQ(nothing.find(u"messageContent"_s)->size(), QSize(0, 0));
}

// Three tiles differ only in their address: a web one, a local file and none. The local one must
// be refused by the tile itself with a message, and the one without an address ignores the click.
TEST(MirtFileTile, OpensOnlyWebAddressesAndSaysWhenItCannot) {
    QWidget page;
    page.resize(400, 300);
    QList<QUrl> opened;
    // Captured by reference, so the opener's later replies can be changed without making new
    // tiles.
    bool answer = false;
    const MirtUrlOpenerFn opener = [&](QUrl url) -> QCoro::Task<bool> {
        opened.append(url);
        co_return answer;
    };
    auto* tile = new MirtFileTile(u"報價單.pdf"_s, 2048, u"https://cdn.test/f1.pdf"_s, Qt::black, opener, 300, &page);
    auto* local = new MirtFileTile(u"x.pdf"_s, 1, u"file:///etc/passwd"_s, Qt::black, opener, 300, &page);
    auto* pending = new MirtFileTile(u"y.pdf"_s, 1, std::nullopt, Qt::black, opener, 300, &page);
    local->move(0, 80);
    pending->move(0, 160);
    page.show();
    auto* host = MirtSnackBarHost::of(&page);

    QTest::mouseClick(pending, Qt::LeftButton);
    EXPECT_TRUE(opened.isEmpty());
    // A file still on its way has nothing to report, so no snack bar appears either.
    EXPECT_FALSE(host->current());

    QTest::mouseClick(tile, Qt::LeftButton);
    // The opener was called and replied false, and that reply brings up the notice.
    EXPECT_EQ(opened, QList<QUrl>{QUrl(u"https://cdn.test/f1.pdf"_s)});
    ASSERT_TRUE(host->current());
    EXPECT_EQ(host->current()->text(), u"無法開啟檔案（可能已過期）"_s);
    host->hideCurrent();

    QTest::mouseClick(local, Qt::LeftButton);
    EXPECT_EQ(opened.size(), 1);  // never handed to the opener
    ASSERT_TRUE(host->current());
    // Cleared so that the last check, where opening succeeds, cannot be met by an old notice.
    host->hideCurrent();

    answer = true;
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_EQ(opened.size(), 2);
    EXPECT_FALSE(host->current());
}

// An announcement is accepted only if it is an object with a numeric id and a known organisation
// code, in a text message that has not been recalled. Each rejected case breaks just one of these
// conditions.
TEST(MirtAnnounceMeta, OnlyTextMessagesOfAKnownOrganisation) {
    const auto with = [](QJsonValue announce, MirtMessageKind kind = MirtMessageKind::text, bool recalled = false) {
        MirtMessageView v;
        v.kind = kind;
        v.meta = QJsonObject{{u"announce"_s, announce}};
        if (recalled) v.recalledAt = u"2026-01-01T00:00:00Z"_s;
        return mirtAnnounceOf(v);
    };
    const auto known = with(QJsonObject{{u"id"_s, 5}, {u"org"_s, u"dunmar"_s}});
    ASSERT_TRUE(known);
    EXPECT_EQ(known->id, 5);
    EXPECT_EQ(known->orgName(), u"敦瑪科技社會企業"_s);
    EXPECT_FALSE(with(QJsonObject{{u"id"_s, 5}, {u"org"_s, u"other"_s}}));
    // The id is given as text here; it is not converted to a number but makes the whole
    // announcement invalid.
    EXPECT_FALSE(with(QJsonObject{{u"id"_s, u"5"_s}, {u"org"_s, u"assoc"_s}}));
    EXPECT_FALSE(with(u"assoc"_s));
    EXPECT_FALSE(with(QJsonObject{{u"id"_s, 5}, {u"org"_s, u"assoc"_s}}, MirtMessageKind::image));
    EXPECT_FALSE(with(QJsonObject{{u"id"_s, 5}, {u"org"_s, u"assoc"_s}}, MirtMessageKind::text, true));
}

// The badge counts the targets that have an answer time against all targets. With one of two
// answered it reads 1/2 and is not complete; filling in the second time completes it.
TEST(MirtBuzzBadge, CountsAnswersAndHighlightsWhenEveryoneAnswered) {
    MirtBuzzView buzz{9, 10, u"m1"_s, 1, u"老闆"_s, u"2026-03-05T02:30:00Z"_s, {}, 0};
    buzz.targets = {MirtBuzzTarget{2, u"小美"_s, u"2026-03-05T02:31:00Z"_s, MirtBuzzAckAction::ack},
                    MirtBuzzTarget{3, u"阿明"_s, std::nullopt, std::nullopt}};
    MirtBuzzBadge open(buzz, false, [] { return QDateTime(); });
    EXPECT_EQ(open.objectName(), u"buzzBadge_9"_s);
    EXPECT_EQ(open.text(), u"🔔 已確認 1/2"_s);
    EXPECT_FALSE(open.isComplete());
    buzz.targets[1].ackedAt = u"2026-03-05T02:32:00Z"_s;
    EXPECT_TRUE(MirtBuzzBadge(buzz, true, {}).isComplete());
    buzz.targets.clear();
    // No targets means not complete, although 0 of 0 would pass a plain comparison of the two
    // counts.
    EXPECT_FALSE(MirtBuzzBadge(buzz, true, {}).isComplete());

    // Shown under a sent, live message only.
    auto view = bubbleView(u"m1"_s);
    view.buzz = buzz;
    BubbleWindow shown(bubbleParams(view, true));
    EXPECT_TRUE(shown.find(u"buzzBadge_9"_s));
    // Only the id is emptied and the status is left alone, so the missing server id is enough to
    // hide the badge.
    view.id.clear();
    BubbleWindow unsent(bubbleParams(view, true));
    EXPECT_FALSE(unsent.find(u"buzzBadge_9"_s));
}

// Bubbles read their shared helpers from the container. A second read must return the same object,
// so that the bubbles have picture loading and opening in common.
TEST(MirtBubbleServices, TheContainerGivesEveryBubbleOneSetSignedOutDetailsFail) {
    ProviderContainer container;
    const auto services = container.read(mirtBubbleServicesProvider);
    ASSERT_TRUE(services);
    EXPECT_TRUE(services->images);
    EXPECT_TRUE(services->mediaLoader);
    EXPECT_TRUE(services->openUrl);
    EXPECT_TRUE(services->makeAudioPlayer);
    EXPECT_EQ(container.read(mirtBubbleServicesProvider), services);
    // Nobody is signed in: the report's detail cannot be had.
    EXPECT_THROW(await(services->bugDetails(u"m1"_s)), MirtChatDisposed);
    container.dispose();
}

// While pictures are being sent, the uploaded files take precedence over the local ones. If at
// least one is up, only uploaded cells show; if none is, the local files are shown under their
// index.
TEST(MessageContent, MediaOfAMessageBeingSent) {
    TestHttpServer server;  // answers 404: the cells stay without pictures
    FakeClock clock;
    // Declared before the services so that it outlives them: the loader inside them was built on
    // this fetcher.
    MirtMediaFetcher fetcher{clock};
    auto services = std::make_shared<MirtBubbleServices>();
    services->mediaLoader = std::make_shared<MirtImageLoader>(fetcher, nullptr);
    const auto photo = [&](const QString& id) {
        MirtFileRef f;
        f.id = id;
        f.kind = MirtFileKind::image;
        f.mime = u"image/png"_s;
        f.url = server.url(u"/f/"_s + id).toString();
        return f;
    };
    const auto local = [&](const QString& name, std::optional<MirtFileRef> uploaded = {}) {
        return ChatLocalAttachment{u"/tmp/"_s + name, name, u"image/png"_s, 10, {}, std::move(uploaded)};
    };
    struct Case {
        QList<MirtFileRef> files;
        QList<ChatLocalAttachment> attachments;
        QStringList cells;
    };
    const Case cases[] = {
        // The first picture is up, the second is not: only the uploaded one until the rest arrive.
        {{photo(u"p1"_s)}, {local(u"a.png"_s, photo(u"p1"_s)), local(u"b.png"_s)}, {u"media_p1"_s}},
        {{}, {local(u"a.png"_s), local(u"b.png"_s)}, {u"mediaLocal_0"_s, u"mediaLocal_1"_s}},
    };
    for (const auto& c : cases) {
        auto view = bubbleView(QString(), QString());
        view.kind = MirtMessageKind::image;
        view.files = c.files;
        auto p = bubbleParams(view, true);
        p.message.status = ChatSendStatus::sending;
        p.message.attachments = c.attachments;
        p.services = services;
        BubbleWindow w(std::move(p));
        QStringList cells;
        for (auto* cell : w.window.findChildren<QWidget*>()) {
            // Cells of either sort have names starting with "media", and no other named part is
            // expected to. The names are sorted because only the set matters here, not the order
            // of the widgets.
            if (cell->objectName().startsWith(u"media"_s)) cells.append(cell->objectName());
        }
        cells.sort();
        EXPECT_EQ(cells, c.cells);
    }
}

// A missing or unreadable time gives empty text. A time on the same local day as now shows hours
// and minutes only, and one from another day gets month and day in front, as in 3/4 23:59.
TEST(MirtBuzzBadge, ATapListsWhoAnsweredAsTheBuzzWasThen) {
    struct Case {
        std::optional<QString> time;
        QString text;
    };
    const QDateTime now = QDateTime(QDate(2026, 3, 5), QTime(15, 0));  // local
    const Case cases[] = {{std::nullopt, QString()},
                          {u"不是時間"_s, QString()},
                          {QDateTime(QDate(2026, 3, 5), QTime(9, 5)).toUTC().toString(Qt::ISODate), u"09:05"_s},
                          {QDateTime(QDate(2026, 3, 4), QTime(23, 59)).toUTC().toString(Qt::ISODate), u"3/4 23:59"_s}};
    for (const auto& c : cases) EXPECT_EQ(mirtBuzzTimeText(c.time, now), c.text);

    // Written as UTC from a local time, so the labels read 10:31 in any time zone.
    const QString at = QDateTime(QDate(2026, 3, 5), QTime(10, 31)).toUTC().toString(Qt::ISODate);
    // The sender's name holds only spaces, which counts as no name, so the subtitle falls back to
    // the word for "someone".
    MirtBuzzView buzz{9, 10, u"m1"_s, 1, u"  "_s, at, {}, 0};
    // Each target tests one rule: an answer by reply, no name and no answer, and an answer time
    // without an action. The last still counts as answered and gets the plain acknowledgement,
    // which makes it 2 of 3.
    buzz.targets = {MirtBuzzTarget{2, u"小美"_s, at, MirtBuzzAckAction::reply},
                    MirtBuzzTarget{3, QString(), std::nullopt, std::nullopt},
                    MirtBuzzTarget{4, u"阿明"_s, at, std::nullopt}};
    QWidget page;
    page.resize(500, 600);
    // The badge asks this function for the present time. A fixed one keeps the answers on "today",
    // so no date is put in front of them.
    auto* badge = new MirtBuzzBadge(buzz, false, [now] { return now; }, &page);
    page.show();
    QTest::mouseClick(badge, Qt::LeftButton);
    auto* sheet = page.findChild<QWidget*>(u"buzzTargetsSheet"_s);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->findChild<QLabel*>(u"buzzTargetsTitle"_s)->text(), u"打訊息・已確認 2/3"_s);
    EXPECT_EQ(sheet->findChild<QLabel*>(u"buzzTargetsSubtitle"_s)->text(), u"有人 於 10:31 發起"_s);
    EXPECT_EQ(sheet->findChild<QLabel*>(u"buzzTargetState_2"_s)->text(), u"回覆・10:31"_s);
    EXPECT_EQ(sheet->findChild<QLabel*>(u"buzzTargetState_3"_s)->text(), u"尚未確認"_s);
    EXPECT_EQ(sheet->findChild<QLabel*>(u"buzzTargetState_4"_s)->text(), u"知道了・10:31"_s);
    QStringList names;
    // The name label is not looked up by a key of its own, so the texts of all labels in the row
    // are collected.
    for (auto* label : sheet->findChild<QWidget*>(u"buzzTarget_3"_s)->findChildren<QLabel*>()) names.append(label->text());
    EXPECT_TRUE(names.contains(u"未知使用者"_s));
    // The sheet was found as a plain QWidget, so the cast relies on that key naming a
    // MirtBottomSheet. It is closed without a result while the page and the badge still exist.
    static_cast<MirtBottomSheet*>(sheet)->finish(std::nullopt);
}

// One right click can reach the bubble twice, as a button release and as a context-menu event, and
// the text widget may handle either. Exactly one menu has to come of it, with the position turned
// into box coordinates.
TEST(MessageBubbleGestures, ARightClickOnTheTextOpensTheMenuOnce) {
    for (const bool desktop : {true, false}) {
        MenuCalls menu;
        auto p = bubbleParams(bubbleView(u"m1"_s, u"一段可以選取的文字"_s));
        p.desktop = desktop;
        p.onMenu = menu.fn();
        BubbleWindow w(std::move(p));
        // The text has a viewport that receives the clicks, so positions are mapped from there and
        // not from the text widget.
        auto* body = w.window.findChild<MessageTextBody*>();
        ASSERT_TRUE(body);
        // Through the window, as a real click comes, with the context-menu event it brings.
        QTest::mouseClick(w.window.windowHandle(), Qt::RightButton, {}, body->viewport()->mapTo(&w.window, QPoint(10, 8)));
        ASSERT_EQ(menu.positions.size(), 1) << desktop;
        EXPECT_EQ(menu.contexts[0], w.bubble->bubbleBox());
        EXPECT_EQ(menu.positions[0], body->viewport()->mapTo(w.bubble->bubbleBox(), QPoint(10, 8)));
    }
    // On the box's own margin and on a child that lets clicks through: once as well.
    MenuCalls menu;
    auto file = bubbleView(u"f1"_s, QString());
    file.kind = MirtMessageKind::file;
    file.files = {MirtFileRef{u"d1"_s, MirtFileKind::file, u"a.pdf"_s, u"application/pdf"_s, 10, {}, {}, {}, {}, {}, u"https://cdn.test/a.pdf"_s, {}, {}}};
    auto p = bubbleParams(file);
    p.onMenu = menu.fn();
    BubbleWindow w(std::move(p));
    QWidget* box = w.bubble->bubbleBox();
    QTest::mouseClick(w.window.windowHandle(), Qt::RightButton, {}, box->mapTo(&w.window, QPoint(3, 3)));
    QWidget* tile = w.find(u"file_d1"_s);
    QTest::mouseClick(w.window.windowHandle(), Qt::RightButton, {}, tile->mapTo(&w.window, QPoint(5, 5)));
    // Two clicks, two entries: a doubled event would add more. The outer parentheses keep the
    // macro from splitting its argument at the comma inside the braces.
    EXPECT_EQ(menu.positions, (QList<QPoint>{QPoint(3, 3), tile->mapTo(box, QPoint(5, 5))}));
}

namespace {

// Makes a picture of one colour, so that a single pixel is enough to tell whether it was loaded
// and drawn.
QByteArray bubblePng(QColor colour) {
    QImage image(48, 32, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    // The buffer writes directly into bytes, so the array has to be declared first and outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The same address goes into the description's image mark and into the attachment list, which lets
// the test check that one download serves both. The address is taken by value, so the coroutine
// has its own copy.
QCoro::Task<MirtBugReportDetail> bugDetailWithPicture(QString picture) {
    MirtBugReportDetail detail;
    detail.description = u"按下登入後沒有反應。\n\n![登入畫面](%1)"_s.arg(picture);
    detail.reporterName = u"王小明"_s;
    detail.statusLabel = u"處理中"_s;
    detail.attachments = {{u"錄影.png"_s, picture, u"image/png"_s}};
    co_return detail;
}

// The bugReport object in the meta is what turns the task message into a card; the text alone
// would be shown as plain text.
MirtMessageView bugReportMessage() {
    auto view = bubbleView(u"b1"_s, u"問題回報"_s);
    view.kind = MirtMessageKind::taskCard;
    view.meta = QJsonObject{{u"bugReport"_s, QJsonObject{{u"taskId"_s, 42}, {u"boardId"_s, 3}, {u"parentTaskId"_s, 40},
                                                           {u"project"_s, u"官網改版"_s}, {u"title"_s, u"登入按鈕沒有反應"_s},
                                                           {u"reporterName"_s, u"王小明"_s}, {u"statusId"_s, 2},
                                                           {u"statusLabel"_s, u"處理中"_s}}}};
    return view;
}

}  // namespace

// The card as the conversation shows it: inside a bubble, with the container's picture source.
TEST(MessageContent, BugReportCardInABubbleIsSelectableOpensTheMenuAndLoadsItsPictures) {
    TestHttpServer http;
    http.on("GET", u"/shot.png"_s, [](const TestRequest&) {
        return TestReply{200, bubblePng(QColor(Qt::red)), {{"Content-Type", "image/png"}}};
    });
    ProviderContainer container;
    auto services = std::make_shared<MirtBubbleServices>();
    // Only the picture source is the container's own. The details come from the canned reply
    // below, so nobody needs to be signed in.
    services->images = container.read(mirtImageProviderFactory);
    const QString shot = http.url(u"/shot.png"_s).toString();
    services->bugDetails = [shot](QString) { return bugDetailWithPicture(shot); };
    MenuCalls menu;
    auto p = bubbleParams(bugReportMessage());
    p.services = services;
    p.onMenu = menu.fn();
    BubbleWindow w(std::move(p));
    auto* card = w.find<MirtBugReportCardView>(u"bugReportCard"_s);
    ASSERT_TRUE(card);
    card->toggle();
    // Opening the card asks for the details through a coroutine, so the body is waited for instead
    // of expected at once.
    ASSERT_TRUE(waitUntil([&] { return w.find(u"bugReportBody"_s) != nullptr; }));

    // Desktop: the texts are selected by hand, so there is nothing to copy with.
    EXPECT_FALSE(w.find(u"bugReportCopyBody"_s));
    auto* title = w.find<QLabel>(u"bugReportTitle"_s);
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->textInteractionFlags() & Qt::TextSelectableByMouse);

    // Nothing selected: a secondary click asks for the message's menu at the press.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), title->mapToGlobal(QPoint(4, 4)));
    // Sent straight to the title label, so the request has to travel from the label through the
    // card to the bubble, which maps the point to its own box.
    QCoreApplication::sendEvent(title, &event);
    ASSERT_TRUE(waitUntil([&] { return !menu.positions.isEmpty(); }));
    EXPECT_EQ(menu.contexts[0], w.bubble->bubbleBox());
    EXPECT_EQ(menu.positions[0], title->mapTo(w.bubble->bubbleBox(), QPoint(4, 4)));

    // The description's and the attachment's pictures come from the server, not the broken mark.
    for (const QString& key : {u"bugReportBodyImage_0"_s, u"bugReportAttachment_0"_s}) {
        QWidget* thumb = w.find(key);
        ASSERT_TRUE(thumb) << key.toStdString();
        EXPECT_TRUE(waitUntil([&] { return thumb->grab().toImage().pixelColor(60, 40) == QColor(Qt::red); })) << key.toStdString();
    }
    // The description and the attachment show the same address, and the server must have been
    // asked only once.
    EXPECT_EQ(http.requestsTo(u"/shot.png"_s).size(), 1);
}

// Reactors the member list does not name: the user, the sender and a direct room's peer.
TEST(MessageBubbleReactions, TheTooltipNamesTheUserTheSenderAndThePeer) {
    // A non-empty name from the member lookup is used where there is one. Otherwise the user is 我,
    // the sender has the name from the message, and in a direct room the peer takes the room's
    // name; what is left is unknown. For reactors 1, 2, 3 without members that gives 我, 小美 and the
    // unknown label.
    struct Case {
        const char* what;
        bool mine;  // sent by the user, 1, in a direct room; else by 小美, 2, in a group
        QString roomName;
        QHash<qint64, QString> members;
        QList<qint64> reactors;
        QString title;
    };
    const Case cases[] = {
        {"a group whose members are not known yet", false, {}, {}, {1, 2, 3}, u"我、小美、未知使用者"_s},
        {"members first, an empty name falls through", false, {}, {{1, QString()}, {2, u"美美"_s}, {3, u"阿哲"_s}},
         {1, 2, 3}, u"我、美美、阿哲"_s},
        {"a direct room's peer is named by the room", true, u"阿哲"_s, {}, {1, 5}, u"我、阿哲"_s},
        {"an empty room name is no name", true, QString(), {}, {1, 5}, u"我、未知使用者"_s},
    };
    for (const auto& c : cases) {
        auto view = bubbleView(u"r1"_s);
        // Has to happen before bubbleParams, which copies the sender as the user's own id when the
        // message is mine. Left at 2, reactor 1 would no longer be the user.
        if (c.mine) view.senderId = 1;
        view.reactions = {MirtReactionView{u"👍"_s, c.reactors}};
        auto p = bubbleParams(view, c.mine);
        p.directRoom = c.mine;
        p.roomName = c.roomName;
        const auto members = c.members;
        p.nameOf = [members](qint64 id) -> std::optional<QString> {
            // Keeps apart a person who is not listed, which gives no value, and one who is listed
            // with an empty name. Both have to lead on to the next source of a name.
            if (!members.contains(id)) return std::nullopt;
            return members.value(id);
        };
        BubbleWindow w(std::move(p));
        auto* chip = w.find<QAbstractButton>(u"reactionChip_👍"_s);
        ASSERT_TRUE(chip) << c.what;
        // The number is filled in before the names are added, so three reactors give "👍 3 人："
        // followed by the expected list.
        EXPECT_EQ(chip->accessibleName(), u"👍 %1 人："_s.arg(c.reactors.size()) + c.title) << c.what;
    }
}
