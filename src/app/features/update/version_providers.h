#pragma once

#include "features/update/version_service.h"
#include "foundation/state/providers.h"

#include <QtCore/QUrl>

#include <memory>
#include <optional>

class MirtClock;

// The clock of the update checks (tests hand in a fake).
extern const Provider<MirtClock*> versionClockProvider;
// The maker's site (AppConfig::releaseSiteUrl; tests point it at a local server).
extern const Provider<QUrl> releaseSiteUrlProvider;
// The one VersionService of the container, disposed with it.
extern const Provider<std::shared_ptr<VersionService>> versionServiceProvider;

// The service's storeCacheRevision; rebuilds on every change.
extern const Provider<int> storeCacheRevisionProvider;
// The stored latest version, read again whenever the stored release information changes.
extern const Provider<std::optional<QString>> latestStoreVersionProvider;
// The stored download address (none on a store install), likewise.
extern const Provider<std::optional<QString>> effectiveStoreUrlProvider;
