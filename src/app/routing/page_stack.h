#pragma once

#include "foundation/router/router.h"

#include <QtWidgets/QStackedWidget>

#include <functional>
#include <vector>

// Shows the top page of one of the router's stacks and keeps the pages below it alive. A page
// stays while its entry or, in place, its key stays; one whose location changed under the same
// key is updated instead of rebuilt. An entry removed from below goes alone.
class PageStack : public QStackedWidget {
    Q_OBJECT
public:
    using Build = std::function<QWidget*(const RouterState&)>;
    using Update = std::function<void(QWidget*, const RouterState&)>;

    PageStack(Build build, Update update, QWidget* parent = nullptr);

    void sync(const std::vector<RouterState>& states);
    QWidget* top() const { return _pages.empty() ? nullptr : _pages.back().widget; }

private:
    struct Entry {
        QString key;
        QString location;
        quint64 entry;
        QWidget* widget;
    };
    Build _build;
    Update _update;
    std::vector<Entry> _pages;
};
