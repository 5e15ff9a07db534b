#pragma once

// A small location router with no product knowledge: path patterns with parameters, query
// parameters, typed extra arguments, a redirect chain, a stateful shell whose branches keep
// their own page stacks, and push/pop/go. It resolves locations to page entries; drawing the
// pages is the caller's business.

#include "foundation/async/completer.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>

#include <QtCore/QMap>
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// What a route, a redirect or a page builder sees of one location.
struct RouterState {
    QString location;        // the text as opened, before parsing (percent escapes untouched)
    QUrl uri;                // as opened (scheme and host only for links from outside)
    QString fullLocation;    // path, then "?" and the query when there is one
    QString path;
    QString matchedLocation; // the path as the route matched it
    QString pattern;         // the matched route's full pattern, e.g. "/chats/:roomId"
    QMap<QString, QString> pathParameters;  // percent-decoded
    QUrlQuery query;
    std::any extra;          // typed arguments handed over with the navigation
    QString pageId;          // the matched route's id (empty for the error page)
    QString pageKey;         // identity of the page; a new key gives a new page
    QString error;           // set on the error page
    quint64 entryId = 0;     // the entry's identity in its stack (0 until it is placed in one)

    QString scheme() const { return uri.scheme(); }
    // Decoded as a web form's query is: "+" stands for a blank.
    std::optional<QString> queryParameter(const QString& name) const;
    QString pathParameter(const QString& name) const { return pathParameters.value(name); }
};

using RouteRedirect = std::function<std::optional<QString>(const RouterState&)>;

struct RouteDef {
    QString pattern;  // absolute for top-level routes, relative ("details", ":id") for children
    QString pageId;   // empty: a redirect-only route
    RouteRedirect redirect;
    std::function<QString(const RouterState&)> pageKey;  // default: the full location
    std::vector<RouteDef> children;
};

struct ShellBranchDef {
    std::vector<RouteDef> routes;
    QString initialLocation;  // empty: the first route's pattern
};

struct RouterConfig {
    std::vector<RouteDef> routes;        // tried in order; the shell's branches after them
    std::vector<ShellBranchDef> branches;  // empty: no shell
    QString shellPageId = QStringLiteral("shell");
    RouteRedirect redirect;              // runs first, for every location
    QString initialLocation = QStringLiteral("/");
    int redirectLimit = 10;
};

class Router {
public:
    explicit Router(RouterConfig config);
    // Awaited pushes still open complete with nothing.
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Replaces the page stack with the location (after redirects).
    void go(const QString& location, std::any extra = {});
    // Puts the location's page on top of the current stack (after redirects).
    void push(const QString& location, std::any extra = {});
    // The same, completing once when the pushed entry leaves its stack: with the value handed to
    // pop(value), or nothing when it left otherwise (popped without a value, replaced by go,
    // removed, or the router went). A switch of shell branch leaves it pending. A push that lands
    // where we already are waits for the entry on top. Completions arrive on a later turn of the
    // event loop, never inside the navigation that caused them.
    QCoro::Task<std::optional<std::any>> pushForResult(QString location, std::any extra = {});
    // Removes the top page, handing value to an awaited push of it; false when there is nothing
    // to pop.
    bool pop(std::any value = {});
    bool canPop() const;
    // Removes one entry from whichever stack holds it, leaving the entries above it in place;
    // false when no stack holds it or it is the last entry of its stack.
    bool remove(quint64 entryId);
    // Runs the redirect chain again for the current location (e.g. when the session changed).
    void refresh();

    // The shell: which branch is shown, and switching (the kept stack, or its first location).
    int currentBranch() const { return _currentBranch; }
    void goBranch(int index, bool initialLocation = false);
    // The shell stands at the bottom of the page stack (its branch pages show unless root pages
    // were pushed above it).
    bool shellInStack() const { return _shellInStack; }

    // The page on top, and the stacks the caller draws.
    const RouterState& current() const;
    // Pages above the shell (or all pages when the shell is not in the stack).
    const std::vector<RouterState>& rootStack() const { return _root; }
    const std::vector<RouterState>& branchStack(int index) const { return _branches.at(index); }

    // The entry the user sees: the top of the root pages, else the top of the shown branch.
    quint64 visibleEntry() const { return current().entryId; }

    // Announced after every change of the stacks or the branch.
    Stream<int> changes() const { return _changes.stream(); }

    // Resolves a location through the redirect chain without navigating (for tests and links).
    RouterState resolve(const QString& location, std::any extra = {}) const;

private:
    struct Compiled;
    struct Match;
    static void compileTree(const std::vector<RouteDef>& defs, const QString& parentPattern,
                            const std::shared_ptr<Compiled>& parent, int branch,
                            std::vector<std::shared_ptr<Compiled>>& out);
    int branchOfPattern(const QString& pattern) const;
    std::optional<Match> match(const QString& path) const;
    RouterState resolveOnce(const QString& text, const std::any& extra, QString& redirectTo) const;
    std::vector<RouterState> hierarchy(const RouterState& top) const;
    void apply(RouterState state, bool asPush);
    void announce();
    void place(std::vector<RouterState>& entries);
    bool holds(quint64 entryId) const;
    // Completes the awaited pushes whose entries are no longer in any stack.
    void settle();
    static void completeLater(Completer<std::optional<std::any>> waiter, std::optional<std::any> value);

    RouterConfig _config;
    std::vector<std::shared_ptr<Compiled>> _compiled;
    std::vector<RouterState> _root;
    std::vector<std::vector<RouterState>> _branches;
    int _currentBranch = 0;
    bool _shellInStack = false;
    int _version = 0;
    quint64 _nextEntry = 0;
    std::map<quint64, Completer<std::optional<std::any>>> _waiters;
    StreamController<int> _changes;
};
