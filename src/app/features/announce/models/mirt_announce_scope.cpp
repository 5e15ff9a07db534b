/*
 * Maps list scopes to their keys and back; parsing compares with mirtAnnounceScopeKey, so both
 * directions share one spelling, and "Mine" gives none.
 */
#include "features/announce/models/mirt_announce_scope.h"

using namespace Qt::StringLiterals;

QString mirtAnnounceScopeKey(MirtAnnounceScope scope) {
    return scope == MirtAnnounceScope::review ? u"review"_s : u"mine"_s;
}

std::optional<MirtAnnounceScope> mirtAnnounceScopeTryParse(const QString& text) {
    for (const auto scope : {MirtAnnounceScope::mine, MirtAnnounceScope::review}) {
        if (mirtAnnounceScopeKey(scope) == text) return scope;
    }
    return std::nullopt;
}
