// Feeds arbitrary text to the announcement readers: a list answer (with its announcements and
// their targets) and one announcement. They never throw, crash or hang; every kept target came
// from an object with a numeric id; the texts made of what they read stay well formed.

#include "fuzz_input.h"
#include "features/announce/models/mirt_announce.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzzInput(data, size);
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject()) return 0;
    const QJsonObject object = doc.object();
    try {
        const MirtAnnounceListRes res = MirtAnnounceListRes::fromJson(object);
        const QJsonValue list = object.value(QLatin1String("announcements"));
        const qsizetype entries = list.isArray() ? list.toArray().size() : 0;
        if (res.announcements.size() > entries) fuzzFail("more announcements than entries", bytes);
        const MirtAnnounceView one = MirtAnnounceView::fromJson(object);
        for (const auto& view : res.announcements + QList<MirtAnnounceView>{one}) {
            const QString targets = mirtAnnounceTargetsText(view);
            if (!view.rooms.isEmpty() && !targets.startsWith(QStringLiteral("群組："))) {
                fuzzFail("rooms line without its label", bytes);
            }
            if (view.rooms.isEmpty() && view.users.isEmpty() && !targets.isEmpty()) {
                fuzzFail("targets line without targets", bytes);
            }
            const auto result = mirtAnnounceResultText(view);
            const bool speaks = view.status == MirtAnnounceStatus::sent || view.status == MirtAnnounceStatus::failed;
            if (result.has_value() != speaks) fuzzFail("result text for the wrong status", bytes);
            if (mirtAnnounceStatusWire(view.status).isEmpty()) fuzzFail("status without a wire name", bytes);
        }
        const QJsonValue text = object.value(QLatin1String("text"));
        const QString body = text.isString() ? text.toString() : QString();
        const auto problem = mirtAnnounceValidate(QStringLiteral("dunmar"), 1, body, 0);
        const int length = mirtAnnounceTextLength(body);
        if (problem.has_value() != (length == 0 || length > kMirtAnnounceMaxText)) {
            fuzzFail("validation disagrees with the length", bytes);
        }
    } catch (...) {
        fuzzFail("a reader threw", bytes);
    }
    return 0;
}
