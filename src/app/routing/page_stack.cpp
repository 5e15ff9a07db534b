#include "routing/page_stack.h"

PageStack::PageStack(Build build, Update update, QWidget* parent)
    : QStackedWidget(parent), _build(std::move(build)), _update(std::move(update)) {}

void PageStack::sync(const std::vector<RouterState>& states) {
    size_t keep = 0;
    while (keep < states.size() && keep < _pages.size() && _pages[keep].key == states[keep].pageKey) {
        ++keep;
    }
    while (_pages.size() > keep) {
        QWidget* gone = _pages.back().widget;
        _pages.pop_back();
        removeWidget(gone);
        gone->hide();
        // Later: the page may be the one whose action led here.
        gone->deleteLater();
    }
    for (size_t i = 0; i < keep; ++i) {
        if (_pages[i].location != states[i].fullLocation) {
            _pages[i].location = states[i].fullLocation;
            if (_update) _update(_pages[i].widget, states[i]);
        }
    }
    for (size_t i = keep; i < states.size(); ++i) {
        QWidget* page = _build(states[i]);
        addWidget(page);
        _pages.push_back({states[i].pageKey, states[i].fullLocation, page});
    }
    if (!_pages.empty()) setCurrentWidget(_pages.back().widget);
}
