/*
 * Reads decimal message ids into unsigned 64-bit values. Validity, comparison, maximum and the
 * signed sort key all go through parseMirtId, so they agree on what counts as an id.
 */
#include "features/chat/models/mirt_id.h"

#include <limits>

// A hand-written check of ^[0-9]{1,19}$: cheaper than a pattern on the hot sort paths and
// exactly as strict (ASCII digits only, nothing after the last digit).
std::optional<MirtIdValue> parseMirtId(MirtIdText text) {
    const QStringView t = text.view();
    if (t.isEmpty() || t.size() > 19) return std::nullopt;
    MirtIdValue value = 0;
    for (const QChar ch : t) {
        const char16_t c = ch.unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + static_cast<MirtIdValue>(c - u'0');
    }
    return value;
}

bool isMirtMessageId(MirtIdText text) { return parseMirtId(text).has_value(); }

int compareMirtId(MirtIdText a, MirtIdText b) {
    const auto va = parseMirtId(a);
    const auto vb = parseMirtId(b);
    if (!va && !vb) return 0;
    if (!va) return -1;
    if (!vb) return 1;
    return *va < *vb ? -1 : (*va > *vb ? 1 : 0);
}

std::optional<QString> maxMirtId(MirtIdText a, MirtIdText b) {
    const bool validA = isMirtMessageId(a);
    const bool validB = isMirtMessageId(b);
    // Equal values keep a's own spelling: "007" and "7" give "007".
    if (validA && validB) return (compareMirtId(a, b) < 0 ? b : a).view().toString();
    if (validA) return a.view().toString();
    if (validB) return b.view().toString();
    return std::nullopt;
}

qint64 mirtIdSeq(MirtIdText text) {
    const auto v = parseMirtId(text);
    if (!v) return 0;
    // Nineteen digits reach 9999999999999999999, above the signed limit of 9223372036854775807.
    // Limiting before the cast keeps such an id from turning negative and sorting first.
    constexpr auto kMax = static_cast<MirtIdValue>(std::numeric_limits<qint64>::max());
    return static_cast<qint64>(*v > kMax ? kMax : *v);
}
