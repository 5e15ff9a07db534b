// The composer's emoji panel, and the composer's sticker send, over a signed-in session against
// the development back end.
#include "features/chat/data/mirt_chat_api.h"
#include "features/chats/composer/chat_composer.h"
#include "features/stickers/panels/mirt_emoji_panel.h"
#include "stickers/sticker_test_rig.h"

#include <QtWidgets/QLabel>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace emoji_panel_test {

// Puts a MirtEmojiPanel on the rig's page with a stand-alone label in place of the system picker.
// The two callbacks write down what the panel asks for: the height of each picker it builds and
// the id of each sticker tapped.
class EmojiPanelTest : public StickerRig {
protected:
    // The page is the panel's parent and so deletes it; the panel member is just a pointer for the
    // tests. Packs are set before this call, so the panel opens with them in place.
    MirtEmojiPanel* showPanel(int height = 240) {
        panel = new MirtEmojiPanel(*container, height, [this](int h, QWidget* parent) {
            pickerHeights << h;
            auto* picker = new QLabel(u"picker"_s, parent);
            // The name is what shown(u"fakePicker") looks for.
            picker->setObjectName(u"fakePicker"_s);
            return picker;
        }, [this](const MirtStickerRef& s) { picked << s.id; }, &page);
        panel->resize(480, height);
        panel->show();
        return panel;
    }
    MirtEmojiPanel* panel = nullptr;
    QList<int> pickerHeights;
    QStringList picked;
};

TEST_F(EmojiPanelTest, WithoutEmojiPacksThePickerStandsAloneAtFullHeight) {
    signInReady(u"ana"_s);
    await(holder()->setPacks({libraryPack(u"辦公室貓咪"_s)}));
    showPanel();
    drainEvents();
    // value() gives 0 for an index out of range, so if no picker was ever built this fails as 0
    // against 240 instead of reading past an empty list.
    EXPECT_EQ(pickerHeights.value(pickerHeights.size() - 1), 240);
    EXPECT_EQ(panel->bodyHeight(), 240);
    EXPECT_FALSE(shown(u"emojiTabSystem"_s)) << "no tabs";
    EXPECT_TRUE(shown(u"fakePicker"_s));
}

TEST_F(EmojiPanelTest, EmojiPacksAreTabsUnderTheSystemTabAndAVanishedChoiceFallsBack) {
    signInReady(u"ana"_s);
    const auto cats = libraryPack(u"辦公室貓咪"_s);
    const auto small = libraryPack(u"小表情"_s);
    const auto hands = libraryPack(u"手勢表情"_s);
    await(holder()->setPacks({cats, small, hands}));
    showPanel();
    ASSERT_TRUE(waitUntil([&] { return shown(u"emojiTabSystem"_s); }));
    EXPECT_FALSE(panel->shownPackId().has_value()) << "opens on Emoji";
    EXPECT_TRUE(shown(u"fakePicker"_s));
    // The tab row takes 53 of the 240 pixels, which leaves 187 for the picker.
    EXPECT_EQ(pickerHeights.last(), 240 - 53);
    EXPECT_TRUE(shown(u"emojiTab_"_s + small.id));
    EXPECT_TRUE(shown(u"emojiTab_"_s + hands.id));
    EXPECT_FALSE(shown(u"emojiTab_"_s + cats.id)) << "a sticker pack is never an emoji tab";
    EXPECT_EQ(mirtFindKey(u"emojiTab_"_s + small.id).widget->toolTip(), small.name);

    click(u"emojiTab_"_s + hands.id);
    EXPECT_EQ(panel->shownPackId(), hands.id);
    EXPECT_FALSE(shown(u"fakePicker"_s));
    // The second sticker is tapped, so a panel that reported the first one for any cell would
    // fail.
    click(u"emojiCell_"_s + hands.stickers.at(1).id);
    EXPECT_EQ(picked, QStringList{hands.stickers.at(1).id});

    // The pack is removed while its tab is the chosen one, so the panel holds a choice that no
    // longer exists and has to return to the system tab by itself.
    await(holder()->remove(hands.id));
    ASSERT_TRUE(waitUntil([&] { return !shown(u"emojiTab_"_s + hands.id); }));
    EXPECT_FALSE(panel->shownPackId().has_value()) << "back on the system tab";
    EXPECT_TRUE(shown(u"fakePicker"_s));

    // The same return, this time by a click while the chosen pack is still there.
    click(u"emojiTab_"_s + small.id);
    click(u"emojiTabSystem"_s);
    EXPECT_FALSE(panel->shownPackId().has_value());
}

TEST_F(EmojiPanelTest, APanelFortyHighLeavesNoBody) {
    signInReady(u"ana"_s);
    await(holder()->setPacks({libraryPack(u"小表情"_s)}));
    showPanel(40);
    ASSERT_TRUE(waitUntil([&] { return shown(u"emojiTabSystem"_s); }));
    // 40 - 53 would be -13; the body stops at 0, and the picker is asked for with that same 0.
    EXPECT_EQ(panel->bodyHeight(), 0);
    EXPECT_EQ(pickerHeights.last(), 0);
    EXPECT_EQ(panel->height(), 40);
}

// The composer's own panels: an emoji pack's tap puts an inline emoji into the field, and a
// sticker's tap sends a sticker message that the room then holds.
TEST_F(EmojiPanelTest, TheComposerInsertsInlineEmojiAndSendsStickers) {
    signInReady(u"ana"_s);
    const auto cats = libraryPack(u"辦公室貓咪"_s);
    const auto small = libraryPack(u"小表情"_s);
    await(holder()->setPacks({cats, small}));
    ChatComposerParams params;
    // The same room is read back from the server at the end of the test.
    params.roomId = 10;
    params.roomType = MirtRoomType::group;
    auto* composer = new ChatComposer(*container, clock, params, &page);
    composer->resize(520, 600);
    composer->show();

    click(u"emojiButton"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"emojiTab_"_s + small.id); }));
    EXPECT_TRUE(shown(u"emojiPicker"_s));
    click(u"emojiTab_"_s + small.id);
    click(u"emojiCell_"_s + small.stickers.first().id);
    // The field counts the emoji in its text and also keeps a map to their stickers; both must
    // know the one just inserted.
    EXPECT_EQ(composer->controller().emojiCount(), 1);
    ASSERT_EQ(composer->controller().emojiMap().size(), 1);
    EXPECT_EQ(composer->controller().emojiMap().first().second.id, small.stickers.first().id);

    click(u"stickerButton"_s);
    ASSERT_TRUE(waitUntil([&] { return shown(u"stickerCell_"_s + cats.stickers.first().id); }));
    click(u"stickerCell_"_s + cats.stickers.first().id);
    const auto api = container->read(mirtChatApiProvider);
    // The tap returns before the message has reached the server, so the room is fetched again on
    // each poll until the sticker is in it.
    ASSERT_TRUE(waitUntil([&] {
        const auto page = await(api->messages(10, 20));
        return std::any_of(page.messages.begin(), page.messages.end(), [&](const MirtMessageView& m) {
            // The meta is optional and is tested before it is read, since other messages in the
            // room may have none.
            return m.kind == MirtMessageKind::sticker && m.meta &&
                   m.meta->value(u"sticker"_s).toObject().value(u"id"_s).toString() == cats.stickers.first().id;
        });
    }));
}

}  // namespace emoji_panel_test
