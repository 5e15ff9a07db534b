/*
 * Reads the server's list of pending buzzes entry by entry, keeping its order.
 */
#include "features/buzz/models/mirt_buzz_incoming.h"

#include "foundation/records/json_error.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

using namespace Qt::StringLiterals;

QList<MirtBuzzIncoming> mirtBuzzIncomingListFromJson(const QJsonValue& json) {
    // toObject() gives an empty object for any other kind of value, so such input ends at the
    // array check below.
    const auto list = json.toObject().value(u"buzzes"_s);
    if (!list.isArray()) return {};
    QList<MirtBuzzIncoming> out;
    for (const auto& entry : list.toArray()) {
        if (!entry.isObject()) continue;
        try {
            out.append(MirtBuzzIncoming::fromJson(entry));
        } catch (const MirtJsonError&) {
            // one unreadable buzz does not hide the others
        }
    }
    return out;
}
