#pragma once

#include "foundation/records/record.h"

#include <QtCore/QList>
#include <QtCore/QString>

// The user's own room categories and where the uncategorised chip stands among them.

// The id that stands for the uncategorised chip in chip orders.
inline constexpr qint64 kMirtUncategorizedChipId = -1;

struct MirtRoomCategoryView {
    qint64 id = 0;
    QString name;
    qint64 sort = 0;

    static auto mirtRecord() {
        return mirt::record(u"MirtRoomCategoryView", mirt::required(u"id", &MirtRoomCategoryView::id),
                            mirt::required(u"name", &MirtRoomCategoryView::name),
                            mirt::field(u"sort", &MirtRoomCategoryView::sort));
    }
    MIRT_RECORD(MirtRoomCategoryView)
};

// The value when it is a whole number greater than 0 (3.0 reads 3); 0 for everything else.
qint64 mirtSafeUncategorizedAfter(const QJsonValue& json);

// The whole arrangement as the server sends it; only ever read.
struct MirtRoomCategoryState {
    QList<MirtRoomCategoryView> categories;  // in the order received
    qint64 uncategorizedAfter = 0;

    static auto mirtRecord() {
        return mirt::record(u"MirtRoomCategoryState",
                            mirt::field(u"categories", &MirtRoomCategoryState::categories),
                            mirt::field(u"uncategorizedAfter", &MirtRoomCategoryState::uncategorizedAfter)
                                .readWith(&mirtSafeUncategorizedAfter));
    }
    MIRT_READ_ONLY_RECORD(MirtRoomCategoryState)
};

// By sort ascending, equal sort values by id ascending.
QList<MirtRoomCategoryView> sortMirtRoomCategories(const QList<MirtRoomCategoryView>& categories);

// How many categories have a sort value of at most uncategorizedAfter: the uncategorised chip's
// index among the sorted categories.
qsizetype mirtUncategorizedIndex(const QList<MirtRoomCategoryView>& categories,
                                 qint64 uncategorizedAfter);

// The categories' ids in the order given (pass them sorted) with kMirtUncategorizedChipId
// inserted at the uncategorised index.
QList<qint64> mirtCategoryChipOrder(const QList<MirtRoomCategoryView>& categories,
                                    qint64 uncategorizedAfter);

// Runs of white space (ECMAScript \s) become one space; then trimmed at both ends.
QString mirtNormalizeCategoryName(QStringView name);
