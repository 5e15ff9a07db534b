#pragma once

#include "features/chat/models/mirt_message.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

// The organisations that publish announcements, in the order the compose screen lists them.
struct MirtAnnounceOrgInfo {
    QString key;
    QString displayName;
};
const QList<MirtAnnounceOrgInfo>& mirtAnnounceOrgs();

// The display name of an organisation key; none when the key is not in the list.
std::optional<QString> mirtAnnounceOrgName(const std::optional<QString>& key);

// The announcement a delivered message carries.
struct MirtAnnounceMeta {
    qint64 id = 0;
    QString org;

    // Empty when the organisation is not in the list.
    QString orgName() const { return mirtAnnounceOrgName(org).value_or(QString()); }
    bool operator==(const MirtAnnounceMeta&) const = default;
};

// For a text message that is not recalled and whose meta "announce" has a numeric id and a
// known organisation key.
std::optional<MirtAnnounceMeta> mirtAnnounceOf(const MirtMessageView& message);
