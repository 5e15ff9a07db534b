#pragma once

#include "foundation/state/container_handle.h"

#include <QtWidgets/QWidget>

class MirtRoutePageBackTaker;
class QAbstractButton;

// Leaves the current page: pops it when there is a page below, else goes to the chat list
// ("/chats"). Nothing without a router.
void mirtPopOrChats(ProviderContainer& container);

// Wraps a routed page that can be reached directly (a link, a notification) with nothing below
// it: there the back action goes to "/chats" instead of doing nothing; pushed over another page
// it leaves as usual.
class MirtBackGuard final : public QWidget {
    Q_OBJECT
public:
    MirtBackGuard(ProviderContainer& container, QWidget* child, QWidget* parent = nullptr);

    QWidget* child() const { return _child; }

private:
    ProviderContainerHandle _container;
    QWidget* _child;
    MirtRoutePageBackTaker* _taker;
};

// The leading control of a page's toolbar: none when the page can pop (the toolbar shows its
// own back control), else a back button ("mirtBackLeading") that runs mirtPopOrChats.
QAbstractButton* mirtBackLeading(ProviderContainer& container, QWidget* parent);
