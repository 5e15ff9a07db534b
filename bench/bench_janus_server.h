#pragma once

// What every media benchmark starts before its rounds: Janus on the loopback shim, and a
// devserver with the bench team whose rooms run in that Janus.
#include "devserver/dev_server.h"
#include "support/janus_process.h"

#include <QtCore/QString>

#include <cstdio>

// Starts janus; says why on stderr when it does not.
inline bool benchStartJanus(JanusProcess& janus) {
    if (janus.start()) return true;
    std::fprintf(stderr, "janus: %s\n", qPrintable(janus.error()));
    return false;
}

inline DevServerOptions benchJanusServerOptions(const JanusProcess& janus) {
    DevServerOptions options;
    options.seedPath = QStringLiteral(VELKIN_BENCH_TEAM);
    options.janusUrl = janus.apiUrl();
    options.janusAdminUrl = janus.adminUrl();
    options.janusAdminSecret = janus.adminSecret();
    options.janusRoomKey = janus.roomKey();
    return options;
}
