#pragma once

#include "dock_badge.h"
#include "login_entry.h"

#include <QtCore/QVariant>

#include <memory>
#include <optional>

class MethodChannelRegistry;

inline const QString kDesktopChannelName = QStringLiteral("velkinapp/desktop");

// The host's answers on "velkinapp/desktop": the launcher badge, the login launch flag and the
// login entry. Every call is answered at once; a missing or mistyped argument takes the
// method's default and is never an error.
class DesktopChannelHost {
public:
    DesktopChannelHost(bool launchedAtLogin, LoginEntry loginEntry)
        : _launchedAtLogin(launchedAtLogin), _loginEntry(std::move(loginEntry)) {}

    // Throws MethodNotImplemented for a method it does not know and MethodChannelError
    // "launch-at-login" when the login entry cannot be changed.
    QVariant answer(const QString& method, const QVariant& arguments);

    // The label the last setDockBadge gave (none before the first).
    const std::optional<QString>& badgeLabel() const { return _badgeLabel; }

private:
    bool _launchedAtLogin;
    LoginEntry _loginEntry;
    LauncherCount _launcher;
    std::optional<QString> _badgeLabel;
};

// Puts `host` behind the host end of "velkinapp/desktop" (or takes it away with null).
void mirtInstallDesktopChannel(MethodChannelRegistry& registry,
                               std::shared_ptr<DesktopChannelHost> host);
