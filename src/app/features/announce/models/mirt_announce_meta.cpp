/*
 * Holds the list of publishing organisations and reads the announcement marker from a chat
 * message's meta. A key outside the list has no display name and also makes mirtAnnounceOf return
 * none, so a new organisation must be listed before messages under its key are recognised.
 */
#include "features/announce/models/mirt_announce_meta.h"

#include <QtCore/QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

const QList<MirtAnnounceOrgInfo>& mirtAnnounceOrgs() {
    static const QList<MirtAnnounceOrgInfo> orgs{
        {u"dunmar"_s, u"敦瑪科技社會企業"_s},
        {u"assoc"_s, u"台灣沐芮動物協會"_s},
    };
    return orgs;
}

std::optional<QString> mirtAnnounceOrgName(const std::optional<QString>& key) {
    if (!key) return std::nullopt;
    for (const auto& org : mirtAnnounceOrgs()) {
        if (org.key == *key) return org.displayName;
    }
    return std::nullopt;
}

std::optional<MirtAnnounceMeta> mirtAnnounceOf(const MirtMessageView& message) {
    // Also guards the dereference of meta on the next line.
    if (message.isRecalled() || message.kind != MirtMessageKind::text || !message.meta) return std::nullopt;
    const QJsonValue announce = message.meta->value(u"announce"_s);
    if (!announce.isObject()) return std::nullopt;
    const QJsonObject object = announce.toObject();
    const QJsonValue id = object.value(u"id"_s);
    const QJsonValue org = object.value(u"org"_s);
    if (!id.isDouble() || !std::isfinite(id.toDouble()) || !org.isString()) return std::nullopt;
    if (!mirtAnnounceOrgName(org.toString())) return std::nullopt;
    return MirtAnnounceMeta{static_cast<qint64>(id.toDouble()), org.toString()};
}
