#pragma once

#include <QtCore/QStringList>

#include <memory>
#include <optional>

class DesktopChannelHost;
class QWidget;
class ScreenshotHost;
class MethodChannelRegistry;

// Where the host services look: the program's arguments and files (tests give their own).
struct HostServicesOptions {
    QStringList arguments;
    // The executable the login entry starts; the running program's by default.
    QString executablePath;
    // The login entry; LoginEntry::defaultPath() by default.
    QString loginEntryPath;
};

// What the host answers on its ends of the channels ("velkinapp/desktop", "velkinapp/screenshot"). Both ends live in
// this process on Linux. Its handlers are taken away when it goes.
class HostServices {
public:
    HostServices(MethodChannelRegistry& channels, HostServicesOptions options);
    ~HostServices();
    HostServices(const HostServices&) = delete;
    HostServices& operator=(const HostServices&) = delete;

    // "--minimized" among the arguments: the login session started the program.
    bool launchedAtLogin() const { return _launchedAtLogin; }
    // The badge label the app last set (none: no badge).
    std::optional<QString> dockBadgeLabel() const;
    // The window the screenshot services snapshot, turn into the overlay and restore.
    void setMainWindow(QWidget* window);

private:
    MethodChannelRegistry& _channels;
    bool _launchedAtLogin;
    std::shared_ptr<DesktopChannelHost> _desktop;
    std::shared_ptr<ScreenshotHost> _screenshot;
};

// The login launch marker the autostart entry passes.
inline const QString kLaunchedAtLoginArgument = QStringLiteral("--minimized");
