#include "desktop_channel.h"

#include "foundation/channel/channel_values.h"
#include "foundation/channel/method_channel.h"

using namespace Qt::StringLiterals;

QVariant DesktopChannelHost::answer(const QString& method, const QVariant& arguments) {
    if (method == u"setDockBadge"_s) {
        const qint64 count = mirtChannelInteger(arguments, 0);
        // Set on every call: the caller sends only changed counts.
        _badgeLabel = mirtDockBadgeLabel(count);
        _launcher.set(count);
        return {};
    }
    if (method == u"launchedAtLogin"_s) return _launchedAtLogin;
    if (method == u"getLaunchAtLogin"_s) return _loginEntry.enabled();
    if (method == u"setLaunchAtLogin"_s) return _loginEntry.setEnabled(mirtChannelBool(arguments, false));
    throw MethodNotImplemented(kDesktopChannelName, method);
}

namespace {
QCoro::Task<QVariant> desktopChannelAnswer(std::shared_ptr<DesktopChannelHost> host, QString method,
                                           QVariant arguments) {
    co_return host->answer(method, arguments);
}
}  // namespace

void mirtInstallDesktopChannel(MethodChannelRegistry& registry,
                               std::shared_ptr<DesktopChannelHost> host) {
    MethodChannel channel(kDesktopChannelName, registry, MethodChannelEnd::host);
    if (!host) {
        channel.setMethodCallHandler({});
        return;
    }
    channel.setMethodCallHandler([host](QString method, QVariant arguments) {
        return desktopChannelAnswer(host, std::move(method), std::move(arguments));
    });
}
