/*
 * Resolves location texts to page entries and keeps them in one root stack plus one stack per
 * shell branch. The constructor flattens the route tree into an ordered list that matching scans
 * from the front. A navigation resolves its location through the redirects, changes the stacks,
 * announces a new version and completes awaited pushes whose entry is gone; entry ids tie waiters
 * to entries. Root pages cover the shell, so the visible page is the root's top if there is one,
 * else the shown branch's top.
 */
#include "foundation/router/router.h"

#include "foundation/errors/mirt_error.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>

#include <algorithm>

// A plus becomes %20 before percent-decoding, so a plus sent as %2B survives: "a+b%2Bc" reads as
// "a b+c".
std::optional<QString> RouterState::queryParameter(const QString& name) const {
    if (!query.hasQueryItem(name)) return std::nullopt;
    QString value = query.queryItemValue(name, QUrl::FullyEncoded);
    value.replace(u'+', QStringLiteral("%20"));
    return QUrl::fromPercentEncoding(value.toUtf8());
}

struct Router::Compiled {
    const RouteDef* def = nullptr;
    QString fullPattern;
    QRegularExpression regex;
    QStringList paramNames;
    int branch = -1;                  // -1: a top-level route
    std::shared_ptr<Compiled> parent;
};

struct Router::Match {
    std::shared_ptr<Compiled> route;
    QMap<QString, QString> params;
    QString matchedLocation;
};

namespace {

QString joinPattern(const QString& parent, const QString& child) {
    if (child.startsWith(u'/')) return child;
    if (parent.endsWith(u'/')) return parent + child;
    return parent + u'/' + child;
}

// "/rooms/:roomId/info" → ^/rooms/([^/]+)/info$ ; ":rest(.*)" takes its own pattern.
QRegularExpression compilePattern(const QString& pattern, QStringList& names) {
    QString re = QStringLiteral("^");
    qsizetype i = 0;
    while (i < pattern.size()) {
        const QChar c = pattern[i];
        if (c == u':') {
            qsizetype j = i + 1;
            while (j < pattern.size() && (pattern[j].isLetterOrNumber() || pattern[j] == u'_')) ++j;
            // Names are collected in the order of their capture groups, and match() pairs name i
            // with group i + 1, so groups inside a custom pattern have to be non-capturing.
            names.append(pattern.mid(i + 1, j - i - 1));
            if (j < pattern.size() && pattern[j] == u'(') {
                int depth = 0;
                qsizetype k = j;
                for (; k < pattern.size(); ++k) {
                    if (pattern[k] == u'(') ++depth;
                    if (pattern[k] == u')' && --depth == 0) break;
                }
                re += u'(' + pattern.mid(j + 1, k - j - 1) + u')';
                i = k + 1;
            } else {
                re += QStringLiteral("([^/]+)");
                i = j;
            }
        } else {
            re += QRegularExpression::escape(QString(c));
            ++i;
        }
    }
    re += u'$';
    return QRegularExpression(re);
}

}  // namespace

// Adds each route ahead of its children and hands the branch number down unchanged. This order is
// the matching priority, since match() takes the first hit. The entries point into defs, so the
// route vectors must stay in place as long as the router lives.
void Router::compileTree(const std::vector<RouteDef>& defs, const QString& parentPattern,
                         const std::shared_ptr<Compiled>& parent, int branch,
                         std::vector<std::shared_ptr<Compiled>>& out) {
    for (const auto& def : defs) {
        auto c = std::make_shared<Compiled>();
        c->def = &def;
        c->fullPattern = parentPattern.isEmpty() ? def.pattern : joinPattern(parentPattern, def.pattern);
        c->regex = compilePattern(c->fullPattern, c->paramNames);
        if (!c->regex.isValid()) {
            throw MirtError(QStringLiteral("bad route pattern: ") + c->fullPattern);
        }
        c->branch = branch;
        c->parent = parent;
        out.push_back(c);
        compileTree(def.children, c->fullPattern, c, branch, out);
    }
}

// Top-level routes go in first, so they win over branch routes that match the same path. The
// branch stacks need their size before go(), because apply() indexes them.
Router::Router(RouterConfig config) : _config(std::move(config)) {
    compileTree(_config.routes, {}, nullptr, -1, _compiled);
    for (size_t b = 0; b < _config.branches.size(); ++b) {
        compileTree(_config.branches[b].routes, {}, nullptr, static_cast<int>(b), _compiled);
    }
    _branches.resize(_config.branches.size());
    go(_config.initialLocation);
}

Router::~Router() {
    auto waiters = std::move(_waiters);
    _waiters.clear();
    for (auto& [entry, waiter] : waiters) completeLater(waiter, std::nullopt);
}

std::optional<Router::Match> Router::match(const QString& path) const {
    auto tryPath = [&](const QString& p) -> std::optional<Match> {
        for (const auto& c : _compiled) {
            const auto m = c->regex.match(p);
            if (!m.hasMatch()) continue;
            Match out;
            out.route = c;
            // Values are decoded only after the match, so an encoded slash stays inside its
            // segment: "/rooms/a%2Fb" fits "/rooms/:roomId" and yields "a/b".
            for (int i = 0; i < c->paramNames.size(); ++i) {
                out.params.insert(c->paramNames[i],
                                  QUrl::fromPercentEncoding(m.captured(i + 1).toUtf8()));
            }
            out.matchedLocation = p;
            return out;
        }
        return std::nullopt;
    };
    // The exact path is tried first; only then is one trailing slash dropped, so "/rooms/" can
    // find "/rooms" while "/" stays as it is.
    if (auto m = tryPath(path)) return m;
    if (path.size() > 1 && path.endsWith(u'/')) return tryPath(path.chopped(1));
    return std::nullopt;
}

RouterState Router::resolveOnce(const QString& text, const std::any& extra,
                                QString& redirectTo) const {
    const QUrl uri(text, QUrl::TolerantMode);
    RouterState state;
    state.location = text;
    state.uri = uri;
    state.path = uri.path(QUrl::FullyEncoded);
    if (state.path.isEmpty()) state.path = QStringLiteral("/");
    state.query = QUrlQuery(uri);
    state.fullLocation =
        uri.hasQuery() ? state.path + u'?' + uri.query(QUrl::FullyEncoded) : state.path;
    state.extra = extra;

    const auto m = match(state.path);
    if (m) {
        state.matchedLocation = m->matchedLocation;
        state.pattern = m->route->fullPattern;
        state.pathParameters = m->params;
        state.pageId = m->route->def->pageId;
    } else {
        state.matchedLocation = state.path;
    }

    // This runs even when no route matched, so the redirect can send an unknown location elsewhere
    // before it becomes an error page.
    if (_config.redirect) {
        if (auto to = _config.redirect(state)) {
            redirectTo = *to;
            return state;
        }
    }
    if (!m) {
        state.error = QStringLiteral("no route for ") + state.fullLocation;
        state.pageKey = QStringLiteral("error:") + state.fullLocation;
        return state;
    }
    // Route redirects, outermost route first.
    std::vector<std::shared_ptr<Compiled>> chain;
    for (auto c = m->route; c; c = c->parent) chain.insert(chain.begin(), c);
    for (const auto& c : chain) {
        if (c->def->redirect) {
            if (auto to = c->def->redirect(state)) {
                redirectTo = *to;
                return state;
            }
        }
    }
    if (state.pageId.isEmpty()) {
        state.error = QStringLiteral("no page for ") + state.fullLocation;
        state.pageKey = QStringLiteral("error:") + state.fullLocation;
        return state;
    }
    state.pageKey = m->route->def->pageKey ? m->route->def->pageKey(state) : state.fullLocation;
    return state;
}

RouterState Router::resolve(const QString& location, std::any extra) const {
    QString next = location;
    // The limit counts redirects, not passes: with 10, up to 11 passes run, and an eleventh
    // redirect ends in the error entry for the location first asked for.
    for (int hop = 0; hop <= _config.redirectLimit; ++hop) {
        QString redirectTo;
        auto state = resolveOnce(next, extra, redirectTo);
        if (redirectTo.isNull() || redirectTo == state.fullLocation) {
            if (!redirectTo.isNull()) {
                // A redirect to the same place ends the chain there.
                QString unused;
                return resolveOnce(next, extra, unused);
            }
            return state;
        }
        next = redirectTo;
        extra = {};  // arguments belong to the location they were handed with
    }
    RouterState error;
    error.location = location;
    error.fullLocation = location;
    error.path = location;
    error.error = QStringLiteral("too many redirects from ") + location;
    error.pageKey = QStringLiteral("error:") + location;
    return error;
}

// Builds the stack for a fresh navigation, bottom page first: with ":roomId" as a child of
// "/chats", "/chats/42" gives "/chats", then "/chats/42". Parents are derived from their patterns
// without being resolved, so their redirects do not run here.
std::vector<RouterState> Router::hierarchy(const RouterState& top) const {
    std::vector<RouterState> out;
    if (!top.error.isEmpty()) {
        out.push_back(top);
        return out;
    }
    const auto m = match(top.matchedLocation);
    if (!m) {
        out.push_back(top);
        return out;
    }
    // Parent routes with pages stand below the page (e.g. the list below a room).
    for (auto c = m->route->parent; c; c = c->parent) {
        if (c->def->pageId.isEmpty()) continue;
        RouterState parent = top;
        parent.extra = {};
        parent.pattern = c->fullPattern;
        parent.pageId = c->def->pageId;
        QString loc = c->fullPattern;
        for (auto it = top.pathParameters.begin(); it != top.pathParameters.end(); ++it) {
            loc.replace(u':' + it.key(), QString::fromUtf8(QUrl::toPercentEncoding(it.value())));
        }
        parent.matchedLocation = loc;
        parent.location = loc;
        parent.path = loc;
        parent.fullLocation = loc;
        parent.query = {};
        parent.pageKey = c->def->pageKey ? c->def->pageKey(parent) : loc;
        out.insert(out.begin(), parent);
    }
    out.push_back(top);
    return out;
}

int Router::branchOfPattern(const QString& pattern) const {
    for (const auto& c : _compiled) {
        if (c->fullPattern == pattern) return c->branch;
    }
    return -1;
}

// Only a push onto the shown, uncovered branch stacks there. A go, or a push to another branch or
// under covering root pages, rebuilds the target branch and leaves the other branches' stacks
// alone. Errors and top-level routes use the root stack: a push covers what is there, a go
// replaces it and drops the shell.
void Router::apply(RouterState state, bool asPush) {
    const int branch = state.error.isEmpty() ? branchOfPattern(state.pattern) : -1;
    if (branch >= 0) {
        if (asPush && _shellInStack && _root.empty() && _currentBranch == branch &&
            !_branches[branch].empty()) {
            state.entryId = ++_nextEntry;
            _branches[branch].push_back(std::move(state));
        } else {
            _root.clear();
            _shellInStack = true;
            _currentBranch = branch;
            _branches[branch] = hierarchy(state);
            place(_branches[branch]);
        }
    } else if (asPush && (!_root.empty() || _shellInStack)) {
        state.entryId = ++_nextEntry;
        _root.push_back(std::move(state));
    } else {
        _root = hierarchy(state);
        place(_root);
        // The branch stacks are kept so that goBranch() can show them again, though settle() now
        // counts their entries as gone.
        _shellInStack = false;
    }
    announce();
    settle();
}

void Router::place(std::vector<RouterState>& entries) {
    // Ids start at 1 and are not reused, so a waiter cannot be mistaken for one on a later entry,
    // and 0 can mean unplaced.
    for (auto& entry : entries) entry.entryId = ++_nextEntry;
}

bool Router::holds(quint64 entryId) const {
    const auto in = [entryId](const std::vector<RouterState>& stack) {
        return std::any_of(stack.begin(), stack.end(),
                           [entryId](const RouterState& s) { return s.entryId == entryId; });
    };
    if (in(_root)) return true;
    // Branch stacks stay while root pages cover the shell; they go with it.
    if (!_shellInStack) return false;
    return std::any_of(_branches.begin(), _branches.end(), in);
}

// Has to run once the stacks have their final shape, since an entry missing at this moment
// completes its waiter with nothing.
void Router::settle() {
    for (auto it = _waiters.begin(); it != _waiters.end();) {
        if (holds(it->first)) {
            ++it;
            continue;
        }
        completeLater(it->second, std::nullopt);
        it = _waiters.erase(it);
    }
}

void Router::completeLater(Completer<std::optional<std::any>> waiter, std::optional<std::any> value) {
    auto* app = QCoreApplication::instance();
    // Without an application there is no event loop to deliver a queued call, so the waiter
    // completes at once. Otherwise the call is queued on the application, not the router, and
    // still arrives after the router is gone.
    if (!app) {
        waiter.complete(std::move(value));
        return;
    }
    // The waiting page resumes on a clean stack, not inside the click or the sync that navigated.
    QMetaObject::invokeMethod(
        app, [waiter, value = std::move(value)]() mutable { waiter.complete(std::move(value)); },
        Qt::QueuedConnection);
}

void Router::go(const QString& location, std::any extra) {
    apply(resolve(location, std::move(extra)), false);
}

// Extra arguments take no part in the duplicate check: pushing the same location and page with a
// new extra leaves the old entry untouched.
void Router::push(const QString& location, std::any extra) {
    auto state = resolve(location, std::move(extra));
    // A push that lands where we already are (often after a redirect) stacks no duplicate.
    if (state.error.isEmpty() && state.fullLocation == current().fullLocation &&
        state.pageId == current().pageId) {
        return;
    }
    apply(std::move(state), true);
}

// Something has to stay visible after a pop: a single root page may go only if the shell is below
// it, and a branch keeps its first page.
bool Router::canPop() const {
    if (_root.size() > 1) return true;
    if (_root.size() == 1) return _shellInStack;
    return _shellInStack && _branches[_currentBranch].size() > 1;
}

// Not a coroutine, so the push happens at the call, before anyone awaits. The entry id is read
// afterwards because the push may have assigned it. try_emplace keeps an existing completer, so
// two waits on one entry share it.
QCoro::Task<std::optional<std::any>> Router::pushForResult(QString location, std::any extra) {
    push(location, std::move(extra));
    // The completer's state outlives the router, which may go while this waits.
    return _waiters.try_emplace(current().entryId).first->second.future();
}

bool Router::pop(std::any value) {
    if (!canPop()) return false;
    auto& stack = _root.empty() ? _branches[_currentBranch] : _root;
    const quint64 entry = stack.back().entryId;
    stack.pop_back();
    // The value must be handed over before settle(), which would find the entry gone and complete
    // the waiter with nothing. An empty any counts as no value.
    if (const auto it = _waiters.find(entry); it != _waiters.end()) {
        completeLater(it->second, value.has_value() ? std::optional<std::any>(std::move(value)) : std::nullopt);
        _waiters.erase(it);
    }
    announce();
    settle();
    return true;
}

bool Router::remove(quint64 entryId) {
    if (entryId == 0) return false;
    std::vector<RouterState>* holder = nullptr;
    if (std::any_of(_root.begin(), _root.end(), [entryId](const RouterState& s) { return s.entryId == entryId; })) {
        holder = &_root;
    } else if (_shellInStack) {
        for (auto& stack : _branches) {
            if (std::any_of(stack.begin(), stack.end(),
                            [entryId](const RouterState& s) { return s.entryId == entryId; })) {
                holder = &stack;
            }
        }
    }
    if (!holder) return false;
    // A root page is the last only while no shell stands below the root pages.
    const bool last = holder->size() == 1 && (holder != &_root || !_shellInStack);
    // A branch's only page stays even while root pages hide it, because current() reads it once
    // they are gone.
    if (last) return false;
    holder->erase(std::find_if(holder->begin(), holder->end(),
                               [entryId](const RouterState& s) { return s.entryId == entryId; }));
    announce();
    settle();
    return true;
}

void Router::refresh() {
    // A copy is needed, since current() returns a reference into a stack that apply() rewrites.
    const RouterState now = current();
    const auto again = resolve(now.location, now.extra);
    // The error is compared too, because a location can turn into an error page, or back, without
    // its text changing.
    if (again.fullLocation != now.fullLocation || again.error != now.error) {
        apply(again, false);
    }
}

void Router::goBranch(int index, bool initialLocation) {
    if (index < 0 || index >= static_cast<int>(_branches.size())) return;
    auto& stack = _branches[index];
    if (initialLocation || stack.empty()) {
        const auto& def = _config.branches[index];
        QString first = def.initialLocation;
        if (first.isEmpty() && !def.routes.empty()) first = def.routes.front().pattern;
        go(first);
        return;
    }
    // Redirects may answer differently than when this branch was last shown, so its top is
    // resolved again, and a new outcome is navigated to instead of showing the old page.
    const auto again = resolve(stack.back().location, stack.back().extra);
    if (again.fullLocation != stack.back().fullLocation) {
        apply(again, false);
        return;
    }
    _root.clear();
    _shellInStack = true;
    _currentBranch = index;
    announce();
    settle();
}

// Relies on the shown branch holding a page whenever there are no root pages. The reference points
// into that stack, so take a copy if the state is needed after a navigation.
const RouterState& Router::current() const {
    if (!_root.empty()) return _root.back();
    return _branches.at(_currentBranch).back();
}

void Router::announce() { _changes.add(++_version); }
