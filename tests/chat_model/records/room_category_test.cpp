/*
 * Checks the user's room categories and the chip that stands for rooms without one. The chip has
 * no category of its own, so its place is stored separately as a sort value after which it
 * appears, and the tests follow that value from loose JSON to the final chip order. Sorting, name
 * clean-up and the JSON form of the records are covered as well.
 */
#include "features/chat/models/mirt_room_category.h"

#include "fixture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Sort values run 1, 2, 3, so an expected chip position can be read directly against them.
QList<MirtRoomCategoryView> threeCategories() {
    return {{10, u"工作"_s, 1}, {20, u"家庭"_s, 2}, {30, u"社團"_s, 3}};
}

// Whole non-negative numbers pass; fractions, negatives and other types give 0. 1e300 is whole but
// too large, and is held at the qint64 maximum.
TEST(RoomCategories, SafeUncategorizedAfter) {
    const struct {
        const char* json;
        qint64 expected;
    } cases[] = {
        {"2", 2},     {"3.0", 3},  {"2.5", 0},     {"-1", 0},     {"0", 0},
        {"null", 0},  {"\"4\"", 0}, {"[1]", 0},    {"-3.0", 0},   {"1e300", std::numeric_limits<qint64>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(mirtSafeUncategorizedAfter(jsonValue(c.json)), c.expected);
    }
    // Built directly because JSON text has no way to write infinity. Unlike 1e300 it gives 0.
    EXPECT_EQ(mirtSafeUncategorizedAfter(QJsonValue(std::numeric_limits<double>::infinity())), 0);
    EXPECT_EQ(mirtSafeUncategorizedAfter(QJsonValue()), 0);
}

TEST(RoomCategories, ChipOrder) {
    const auto cats = threeCategories();
    EXPECT_EQ(mirtCategoryChipOrder(cats, 0), (QList<qint64>{-1, 10, 20, 30}));
    // The id -1 marks the uncategorised chip. It follows the categories whose sort is at most the
    // given value: with 2, that is 10 and 20.
    EXPECT_EQ(mirtCategoryChipOrder(cats, 2), (QList<qint64>{10, 20, -1, 30}));
    EXPECT_EQ(mirtCategoryChipOrder(cats, 3), (QList<qint64>{10, 20, 30, -1}));
    // A value beyond the last sort simply puts the chip at the end.
    EXPECT_EQ(mirtCategoryChipOrder(cats, 99), (QList<qint64>{10, 20, 30, -1}));
    EXPECT_EQ(mirtCategoryChipOrder({}, 0), (QList<qint64>{-1}));
    // A category without a sort value (0) stands before an uncategorised chip at position 0.
    const auto unsorted = MirtRoomCategoryView::fromJson(jsonObject(R"({"id":5,"name":"x"})"));
    EXPECT_EQ(unsorted.sort, 0);
    EXPECT_EQ(mirtCategoryChipOrder({unsorted}, 0), (QList<qint64>{5, -1}));
    // The index counts over the whole input, whatever its order.
    EXPECT_EQ(mirtUncategorizedIndex({{1, u"a"_s, 9}, {2, u"b"_s, 1}}, 1), 1);
}

TEST(RoomCategories, SortBySortThenIdWithoutChangingTheInput) {
    // Ids 3 and 1 share sort 2, so the smaller id goes first.
    const QList<MirtRoomCategoryView> input{{3, u"c"_s, 2}, {2, u"b"_s, 1}, {1, u"a"_s, 2}};
    const auto sorted = sortMirtRoomCategories(input);
    EXPECT_EQ(sorted, (QList<MirtRoomCategoryView>{{2, u"b"_s, 1}, {1, u"a"_s, 2}, {3, u"c"_s, 2}}));
    EXPECT_EQ(input[0].id, 3);
}

TEST(RoomCategories, NormalizeName) {
    // A run of whitespace becomes one plain space, whether tab, double space or U+3000.
    EXPECT_EQ(mirtNormalizeCategoryName(u"工作\t專案  A\u3000B"_s), u"工作 專案 A B"_s);
    // The no-break space and U+FEFF are trimmed from the ends too.
    EXPECT_EQ(mirtNormalizeCategoryName(u" \u00A0 a\r\nb \uFEFF"_s), u"a b"_s);
    EXPECT_EQ(mirtNormalizeCategoryName(u" \t\u3000 "_s), u""_s);
}

TEST(RoomCategories, RecordsReadWriteAndPrint) {
    const auto c = MirtRoomCategoryView::fromJson(jsonObject(R"({"id":4.8,"name":"朋友","sort":2})"));
    EXPECT_EQ(c, (MirtRoomCategoryView{4, u"朋友"_s, 2}));
    EXPECT_EQ(mirtJsonText(c.toJson()), QByteArray(R"({"id":4,"name":"朋友","sort":2})"));
    EXPECT_EQ(c.toString(), u"MirtRoomCategoryView(id: 4, name: 朋友, sort: 2)"_s);
    EXPECT_THROW(MirtRoomCategoryView::fromJson(jsonObject(R"({"id":"4","name":"x"})")), MirtJsonError);
    EXPECT_THROW(MirtRoomCategoryView::fromJson(jsonObject(R"({"id":4})")), MirtJsonError);
    // A wrongly typed sort throws, whereas a wrongly typed uncategorizedAfter below merely reads
    // as 0.
    EXPECT_THROW(MirtRoomCategoryView::fromJson(jsonObject(R"({"id":4,"name":"x","sort":"1"})")),
                 MirtJsonError);

    const auto state = MirtRoomCategoryState::fromJson(
        jsonObject(R"({"categories":[{"id":2,"name":"b","sort":2},{"id":1,"name":"a","sort":1}],)"
                   R"("uncategorizedAfter":"1"})"));
    EXPECT_EQ(state.categories.size(), 2);
    EXPECT_EQ(state.categories[0].id, 2);  // kept in the order received
    EXPECT_EQ(state.uncategorizedAfter, 0);
    // A missing list is accepted as empty; a list with a bad entry, or an object in its place,
    // throws.
    EXPECT_TRUE(MirtRoomCategoryState::fromJson(QJsonObject()).categories.isEmpty());
    EXPECT_THROW(MirtRoomCategoryState::fromJson(jsonObject(R"({"categories":[1]})")), MirtJsonError);
    EXPECT_THROW(MirtRoomCategoryState::fromJson(jsonObject(R"({"categories":{}})")), MirtJsonError);
}

}  // namespace
