/*
 * Answers a request with the first added route whose pattern and method both fit, so the order of
 * add() calls decides between overlapping patterns. Patterns and paths are split alike with empty
 * parts skipped: "/a//b/" matches "/a/b".
 */
#include "devserver/http/dev_router.h"

using namespace Qt::StringLiterals;

namespace {
QStringList splitPath(const QString& path) {
    return path.split(u'/', Qt::SkipEmptyParts);
}
}  // namespace

// Only the route's method is upper-cased; dispatch() compares it with the request's as it stands.
void DevRouter::add(const QByteArray& method, const QString& pattern, Handler handler) {
    _routes.push_back(Route{method.toUpper(), splitPath(pattern), std::move(handler)});
}

bool DevRouter::match(const Route& route, const QStringList& segments, QStringList* params) {
    if (route.segments.size() != segments.size()) return false;
    QStringList captured;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString& want = route.segments.at(i);
        if (want.startsWith(u'{') && want.endsWith(u'}')) {
            captured.append(segments.at(i));
        } else if (want != segments.at(i)) {
            return false;
        }
    }
    *params = std::move(captured);
    return true;
}

DevResponse DevRouter::dispatch(DevRequest request) const {
    const QStringList segments = splitPath(request.path);
    bool pathKnown = false;
    for (const auto& route : _routes) {
        QStringList params;
        if (!match(route, segments, &params)) continue;
        // The search goes on after a wrong method, since a later route may share the path; the
        // flag then separates 405 from 404.
        pathKnown = true;
        if (route.method != request.method) continue;
        request.params = std::move(params);
        return route.handler(request);
    }
    if (pathKnown) throw DevHttpError(405, u"不支援這個請求方法"_s, u"mirt-method-not-allowed"_s);
    throw DevHttpError(404, u"找不到這個路徑"_s, u"mirt-not-found"_s);
}
