/*
 * Connects handler methods to the router behind sign-in and writes record lists under a named key.
 */
#pragma once

#include "devserver/chat/dev_chat.h"
#include "devserver/http/dev_router.h"

// Registers owner's handler for method and path, called with the signed-in caller.
template <class Owner>
void devCallerRoute(DevRouter& router, const DevChat::Authenticate& authenticate,
                    const QByteArray& method, const QString& path, Owner* owner,
                    DevResponse (Owner::*fn)(const DevCaller&, const DevRequest&)) {
    // The owner is captured as a plain pointer, so it must outlive the router's use of this
    // handler. Authentication runs first; if it throws, the handler is not called.
    router.add(method, path, [owner, authenticate, fn](const DevRequest& r) {
        const auto caller = authenticate(r);
        return (owner->*fn)(caller, r);
    });
}

// {"data": {key: [record, …]}}.
template <MirtRecord R>
DevResponse devDataListUnder(QStringView key, const QList<R>& records) {
    MirtJsonWriter w;
    w.beginObject();
    w.key(u"data");
    w.beginObject();
    w.key(key);
    w.beginArray();
    for (const auto& record : records) mirtWriteJson(w, record);
    w.endArray();
    w.endObject();
    w.endObject();
    DevResponse r;
    r.body = w.toUtf8();
    return r;
}
