#pragma once

#include "devserver/dev_chat.h"
#include "devserver/dev_router.h"

// Registers owner's handler for method and path, called with the signed-in caller.
template <class Owner>
void devCallerRoute(DevRouter& router, const DevChat::Authenticate& authenticate,
                    const QByteArray& method, const QString& path, Owner* owner,
                    DevResponse (Owner::*fn)(const DevCaller&, const DevRequest&)) {
    router.add(method, path, [owner, authenticate, fn](const DevRequest& r) {
        const auto caller = authenticate(r);
        return (owner->*fn)(caller, r);
    });
}
