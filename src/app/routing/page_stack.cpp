#include "routing/page_stack.h"

#include <algorithm>

PageStack::PageStack(Build build, Update update, QWidget* parent)
    : QStackedWidget(parent), _build(std::move(build)), _update(std::move(update)) {}

void PageStack::sync(const std::vector<RouterState>& states) {
    const auto stillListed = [&states](size_t from, quint64 entry) {
        return std::any_of(states.begin() + static_cast<std::ptrdiff_t>(from), states.end(),
                           [entry](const RouterState& s) { return s.entryId == entry; });
    };
    std::vector<Entry> kept;
    size_t next = 0;
    bool dropped = false;
    for (auto& page : _pages) {
        if (next < states.size()) {
            const auto& state = states[next];
            // The same entry, or (below anything dropped) a new entry under the same key: a
            // replaced stack keeps the pages it still shows.
            if (page.entry == state.entryId || (!dropped && page.key == state.pageKey)) {
                page.entry = state.entryId;
                if (page.location != state.fullLocation) {
                    page.location = state.fullLocation;
                    if (_update) _update(page.widget, state);
                }
                kept.push_back(page);
                ++next;
                continue;
            }
        }
        // An entry removed from the middle goes alone; anything else ends what is kept.
        if (next < states.size() && !stillListed(next, page.entry)) {
            dropped = true;
        } else {
            dropped = true;
            next = states.size() + 1;  // nothing further is kept
        }
        removeWidget(page.widget);
        page.widget->hide();
        // Later: the page may be the one whose action led here.
        page.widget->deleteLater();
    }
    _pages = std::move(kept);
    for (size_t i = _pages.size(); i < states.size(); ++i) {
        QWidget* page = _build(states[i]);
        addWidget(page);
        _pages.push_back({states[i].pageKey, states[i].fullLocation, states[i].entryId, page});
    }
    if (!_pages.empty()) setCurrentWidget(_pages.back().widget);
}
