/*
 * Checks which cards a message text yields, how they are fetched and how their thumbnails load.
 * The rig's store calls a lambda that records each batch and answers with one card per reference,
 * so tests can count the batches and read what was asked. Answers and pictures arrive later, so
 * tests wait for a condition or drain events before they look.
 */
#include "core/widgets/key_finder.h"
#include "features/chat/providers/mirt_zavo_card_store.h"
#include "features/chat/views/cards/mirt_zavo_cards.h"
#include "support/await.h"
#include "support/fake_clock.h"
#include "support/fake_image_factory.h"
#include "support/printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

MirtZavoCard zavoCard(qint64 id, const std::optional<QString>& photo = std::nullopt) {
    MirtZavoCard card;
    card.type = MirtZavoRefType::ani;
    card.id = id;
    card.no = QString::number(id);
    card.label = u"小黑 %1"_s.arg(id);
    card.project = u"中和收容所"_s;
    card.photoUrl = photo;
    card.key = u"ani:id:%1"_s.arg(id);
    return card;
}

struct CardsRig {
    FakeClock clock;
    QList<QList<MirtZavoCardRef>> fetches;
    // The lambda holds the rig's address, so the rig must stay where it was made.
    std::shared_ptr<MirtZavoCardStore> store = std::make_shared<MirtZavoCardStore>(
        [this](QList<MirtZavoCardRef> refs) -> QCoro::Task<MirtZavoCardsResult> {
            fetches.append(refs);
            MirtZavoCardsResult result;
            // The server keys each card by the reference it answers.
            for (const auto& ref : refs) {
                // A reference written as a number has no id, so its number stands in for one: "1"
                // becomes card 1. The key set next replaces ani:id:1 with the reference's own
                // ani:no:1, under which the view looks it up.
                auto card = zavoCard(ref.no ? ref.no->toLongLong() : *ref.id);
                card.key = ref.key();
                result.cards.append(card);
            }
            co_return result;
        },
        clock);
    std::shared_ptr<FakeImageFactory> images = std::make_shared<FakeImageFactory>();
    // Disposes the store while the fetch list and the clock it uses still exist.
    ~CardsRig() { store->dispose(); }
};

}  // namespace

TEST(ZavoCards, ShowAtMostThreeCachedCardsOnceTheBatchAnswers) {
    CardsRig rig;
    MirtZavoCards cards({u"#動物1 #動物2 #動物3 #動物4"_s, 300, {}, {}, {}, u"https://zavo.test"_s}, rig.store,
                        rig.images, {});
    cards.show();
    // Nothing before the answer: no placeholder.
    EXPECT_TRUE(cards.shownKeys().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return cards.shownKeys().size() == 3; }));
    // Four references are in the text. The fourth is dropped, and the rest keep the order of the
    // text.
    EXPECT_EQ(cards.shownKeys(), (QStringList{u"ani:no:1"_s, u"ani:no:2"_s, u"ani:no:3"_s}));
    EXPECT_EQ(rig.fetches.size(), 1);
    // Lets pending layout work run before the card's width is read.
    drainEvents();
    const auto hit = mirtFindKey(u"zavoCard_ani:no:1"_s, &cards);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit.widget->width(), MirtZavoCardView::kMaxWidth);
    // These cards carry no photo address, so the thumbnail is named as an icon.
    EXPECT_TRUE(mirtFindKey(u"zavoIcon_ani:no:1"_s, &cards));
}

TEST(ZavoCards, NothingWithoutAStoreOrSearchableReferences) {
    CardsRig rig;
    MirtZavoCards off({u"#動物1"_s, 300, {}, {}, {}, {}}, nullptr, rig.images, {});
    EXPECT_TRUE(off.isHidden());
    MirtZavoCards notSearchable({u"#請款5"_s, 300, {}, {}, {}, {}}, rig.store, rig.images, {});
    EXPECT_TRUE(notSearchable.isHidden());
    // A searchable card made after them: its batch is the only one, and holds only its own.
    MirtZavoCards searchable({u"#動物1"_s, 300, {}, {}, {}, {}}, rig.store, rig.images, {});
    // Waiting for this batch also gives the two earlier widgets time to ask, so a fetch of theirs
    // would show up in the counts below.
    ASSERT_TRUE(waitUntil([&] { return !rig.fetches.isEmpty(); }));
    ASSERT_EQ(rig.fetches.size(), 1);
    ASSERT_EQ(rig.fetches[0].size(), 1);
    EXPECT_EQ(rig.fetches[0][0].key(), u"ani:no:1"_s);
}

TEST(ZavoCards, PhotosShareOneCacheKeyWhateverTheirSignature) {
    auto images = std::make_shared<FakeImageFactory>();
    MirtZavoThumb a(zavoCard(5, u"https://cdn.test/p/5.jpg?sig=aaa"_s), 48, images);
    MirtZavoThumb b(zavoCard(5, u"https://cdn.test/p/5.jpg?sig=bbb"_s), 48, images);
    ASSERT_TRUE(waitUntil([&] { return a.showsPhoto() && b.showsPhoto(); }));
    // The key comes from the card's type and id, not from the address, so a newly signed address
    // can still find the cached picture.
    EXPECT_EQ(images->requests, (QList<QString>{u"zavo_ani_5"_s, u"zavo_ani_5"_s}));
    EXPECT_EQ(a.objectName(), u"zavoPhoto_ani:id:5"_s);
    // A photo that fails keeps the icon.
    MirtZavoThumb broken(zavoCard(6, u"https://cdn.test/broken.jpg"_s), 48, images);
    // A failed load sets nothing that could be waited for, so the events are drained before
    // checking that the icon stayed.
    drainEvents();
    EXPECT_FALSE(broken.showsPhoto());
    EXPECT_EQ(broken.objectName(), u"zavoIcon_ani:id:6"_s);
}
