#include "host_services.h"

#include "desktop_channel.h"
#include "screenshot_host.h"

#include <QtCore/QCoreApplication>

HostServices::HostServices(MethodChannelRegistry& channels, HostServicesOptions options)
    : _channels(channels), _launchedAtLogin(options.arguments.contains(kLaunchedAtLoginArgument)) {
    QString program = options.executablePath;
    if (program.isEmpty()) program = QCoreApplication::applicationFilePath();
    QString entry = options.loginEntryPath;
    if (entry.isEmpty()) entry = LoginEntry::defaultPath();
    _desktop = std::make_shared<DesktopChannelHost>(_launchedAtLogin, LoginEntry(entry, program));
    mirtInstallDesktopChannel(_channels, _desktop);
    _screenshot = std::make_shared<ScreenshotHost>(_channels);
    mirtInstallScreenshotChannel(_channels, _screenshot);
}

HostServices::~HostServices() {
    mirtInstallScreenshotChannel(_channels, nullptr);
    mirtInstallDesktopChannel(_channels, nullptr);
}

void HostServices::setMainWindow(QWidget* window) { _screenshot->setMainWindow(window); }

std::optional<QString> HostServices::dockBadgeLabel() const { return _desktop->badgeLabel(); }
