#pragma once

// What the benchmarks that run a signed-in client share: a token store that always holds a
// token, a loopback back end that answers the account and leaves every other request open, a
// provider container signed in against a base address over a cache folder, a wait on the event
// loop, and the process's resident memory.

#include "bench_container.h"
#include "bench_ratio.h"
#include "core/network/api_providers.h"
#include "core/network/create_api_client.h"
#include "core/providers/app_providers.h"
#include "core/storage/token_storage.h"
#include "core/storage/token_storage_provider.h"
#include "features/auth/providers/auth_provider.h"
#include "features/chat/data/local/mirt_database.h"
#include "features/chat/data/local/mirt_database_opener.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/provider_container.h"
#include "platform/preferences/preferences_store.h"

#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtHttpServer/QAbstractHttpServer>
#include <QtHttpServer/QHttpServerRequest>
#include <QtHttpServer/QHttpServerResponder>

#include <memory>
#include <vector>

template <class Pred>
void benchSpinUntil(Pred pred) {
    while (!pred()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Answers the account request and nothing else: the room list, the ticket and every other
// request stay open, as a back end that has gone quiet would leave them.
class BenchQuietBackEnd final : public QAbstractHttpServer {
public:
    explicit BenchQuietBackEnd(qint64 me) : _me(me) { _port = listen(QHostAddress::LocalHost, 0); }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port)); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        if (request.url().path() != QStringLiteral("/api/mirt/me")) return true;
        const QJsonObject user{{QStringLiteral("id"), _me},
                               {QStringLiteral("name"), QStringLiteral("林小美")},
                               {QStringLiteral("email"), QStringLiteral("mei@example.com")}};
        const QJsonObject data{{QStringLiteral("user"), user}, {QStringLiteral("access"), QStringLiteral("staff")}};
        makeResponder(request, socket).write(QJsonDocument(QJsonObject{{QStringLiteral("data"), data}}));
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    qint64 _me;
    quint16 _port = 0;
};

// A container whose session takes token, whose REST client talks to base and whose repository
// opens its database in cacheDir. Without a socket, the realtime channel never connects.
inline std::unique_ptr<ProviderContainer> benchContainer(const QUrl& base, const QString& token,
                                                         const QString& cacheDir, bool socket) {
    auto overrides = benchOverrides(base, token, cacheDir, socket);
    auto container = std::make_unique<ProviderContainer>(std::move(overrides));
    container->notifier(authProvider);
    return container;
}

// Disposes the container and waits until its database file is closed.
inline void benchDispose(std::unique_ptr<ProviderContainer>& container) {
    container->dispose();
    benchWait(MirtDatabase::waitAllClosing());
    container.reset();
    QCoreApplication::processEvents();
}

// A "Vm…" line of /proc/self/status in kilobytes (VmRSS: resident now, VmHWM: its peak).
inline qint64 benchStatusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}
