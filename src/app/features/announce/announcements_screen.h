#pragma once

#include "core/widgets/placeholder_page.h"
#include "features/announce/mirt_announce_scope.h"

// The announcement list with its scope tab. Stands in until its subsystem builds the page.
class AnnouncementsScreen : public MirtPlaceholderPage {
public:
    explicit AnnouncementsScreen(MirtAnnounceScope scope, QWidget* parent = nullptr)
        : MirtPlaceholderPage(QStringLiteral("AnnouncementsScreen"), parent), _scope(scope) {
        setDetail(QStringLiteral("scope=") + mirtAnnounceScopeKey(scope));
    }
    MirtAnnounceScope scope() const { return _scope; }

private:
    MirtAnnounceScope _scope;
};
