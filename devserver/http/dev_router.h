#pragma once

#include "devserver/http/dev_http.h"

#include <functional>
#include <vector>

// Method and path-pattern routing: "/api/mirt/rooms/{roomId}/messages" matches one segment per
// placeholder and hands the captures to the handler in DevRequest::params.
class DevRouter {
public:
    using Handler = std::function<DevResponse(const DevRequest&)>;

    void add(const QByteArray& method, const QString& pattern, Handler handler);

    // The handler's answer; 404 when no pattern matches the path, 405 when only other methods do.
    // Handlers signal failures by throwing DevHttpError.
    DevResponse dispatch(DevRequest request) const;

private:
    struct Route {
        QByteArray method;
        QStringList segments;
        Handler handler;
    };
    static bool match(const Route& route, const QStringList& segments, QStringList* params);

    std::vector<Route> _routes;
};
