/*
 * Arranges the user's room categories and places the uncategorised chip among them. The raw
 * position is first reduced to a non-negative whole number, then compared with each category's
 * sort value to give an index, and that index is where the chip's id goes into the id list. Name
 * clean-up stands apart from this.
 */
#include "features/chat/models/mirt_room_category.h"

#include "foundation/text/text.h"

#include <algorithm>
#include <cmath>
#include <limits>

qint64 mirtSafeUncategorizedAfter(const QJsonValue& json) {
    if (!json.isDouble()) return 0;
    const qint64 exact = json.toInteger(0);
    // toInteger returns its fallback when the value is not exactly a qint64, so two different
    // fallbacks agree only for a real integer: 3.0 gives 3 twice, 2.5 gives 0 and 1.
    if (exact == json.toInteger(1)) return exact > 0 ? exact : 0;
    const double d = json.toDouble();
    if (!std::isfinite(d) || d <= 0 || d != std::trunc(d)) return 0;
    // A whole number beyond 64 bits still means "after every category".
    return std::numeric_limits<qint64>::max();
}

QList<MirtRoomCategoryView> sortMirtRoomCategories(const QList<MirtRoomCategoryView>& categories) {
    QList<MirtRoomCategoryView> out = categories;
    std::stable_sort(out.begin(), out.end(),
                     [](const MirtRoomCategoryView& a, const MirtRoomCategoryView& b) {
                         return a.sort != b.sort ? a.sort < b.sort : a.id < b.id;
                     });
    return out;
}

qsizetype mirtUncategorizedIndex(const QList<MirtRoomCategoryView>& categories,
                                 qint64 uncategorizedAfter) {
    return std::count_if(categories.cbegin(), categories.cend(),
                         [&](const MirtRoomCategoryView& c) { return c.sort <= uncategorizedAfter; });
}

QList<qint64> mirtCategoryChipOrder(const QList<MirtRoomCategoryView>& categories,
                                    qint64 uncategorizedAfter) {
    QList<qint64> out;
    out.reserve(categories.size() + 1);
    for (const auto& c : categories) out.append(c.id);
    // With ids 10, 11, 12 sorted 1, 3, 5 and a position of 3, the index is 2 and the result is 10,
    // 11, -1, 12.
    out.insert(mirtUncategorizedIndex(categories, uncategorizedAfter), kMirtUncategorizedChipId);
    return out;
}

QString mirtNormalizeCategoryName(QStringView name) {
    // Every white space character is in the BMP, so code units suffice (and lone surrogates pass
    // through untouched).
    QString out;
    out.reserve(name.size());
    bool inSpace = false;
    for (const QChar ch : name) {
        if (mirtIsSpace(ch.unicode())) {
            inSpace = true;
            continue;
        }
        // A space is written only once a later visible character arrives, which drops leading and
        // trailing runs.
        if (inSpace && !out.isEmpty()) out += u' ';
        inSpace = false;
        out += ch;
    }
    return out;
}
