#include "host_services.h"

#include "desktop_channel.h"

#include <QtCore/QCoreApplication>

HostServices::HostServices(MethodChannelRegistry& channels, HostServicesOptions options)
    : _channels(channels), _launchedAtLogin(options.arguments.contains(kLaunchedAtLoginArgument)) {
    QString program = options.executablePath;
    if (program.isEmpty()) program = QCoreApplication::applicationFilePath();
    QString entry = options.loginEntryPath;
    if (entry.isEmpty()) entry = LoginEntry::defaultPath();
    _desktop = std::make_shared<DesktopChannelHost>(_launchedAtLogin, LoginEntry(entry, program));
    mirtInstallDesktopChannel(_channels, _desktop);
}

HostServices::~HostServices() { mirtInstallDesktopChannel(_channels, nullptr); }

std::optional<QString> HostServices::dockBadgeLabel() const { return _desktop->badgeLabel(); }
