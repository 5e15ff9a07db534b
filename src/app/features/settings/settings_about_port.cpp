#include "features/settings/settings_about_port.h"

using namespace Qt::StringLiterals;

const Provider<SettingsAboutPort> settingsAboutPortProvider(u"settingsAboutPortProvider"_s,
                                                            [](Ref) { return SettingsAboutPort{}; });
const Provider<std::optional<QString>> settingsLatestVersionProvider(
    u"settingsLatestVersionProvider"_s, [](Ref) { return std::optional<QString>(); });
const Provider<std::optional<QString>> settingsStoreUrlProvider(u"settingsStoreUrlProvider"_s,
                                                               [](Ref) { return std::optional<QString>(); });
