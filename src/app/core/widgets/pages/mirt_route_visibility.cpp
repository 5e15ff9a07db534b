/*
 * Tells a routed page whether it is the visible one and lets it hold the back action for that
 * time. send() records the state on the page before delivering the event, so a taker made later
 * can still read what it missed. The taker watches its page for that event and for Show, and both
 * lead to hold().
 */
#include "core/widgets/pages/mirt_route_visibility.h"

#include "core/providers/mirt_back_button.h"
#include "core/widgets/overlays/mirt_window_back.h"

#include <QtCore/QCoreApplication>

QEvent::Type MirtRouteVisibilityEvent::eventType() {
    // Each registration yields a new number, so it is done once and kept; otherwise comparisons
    // with this type would never match.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

namespace {
constexpr char kMirtRouteVisibleProperty[] = "mirtRouteVisible";
}  // namespace

bool MirtRouteVisibilityEvent::isVisible(const QWidget* page) {
    return page && page->property(kMirtRouteVisibleProperty).toBool();
}

void MirtRouteVisibilityEvent::send(QWidget* page, bool visible) {
    if (!page) return;
    // Set before the event goes out, so a handler that calls isVisible() sees the new state.
    page->setProperty(kMirtRouteVisibleProperty, visible);
    MirtRouteVisibilityEvent event(visible);
    QCoreApplication::sendEvent(page, &event);
}

MirtRoutePageBackTaker::MirtRoutePageBackTaker(QWidget* page, std::function<bool()> takes)
    : QObject(page), _page(page), _takes(std::move(takes)), _visible(MirtRouteVisibilityEvent::isVisible(page)) {
    page->installEventFilter(this);
    // Already the visible page: it holds after the frame, as on a later notice.
    if (_visible) QMetaObject::invokeMethod(this, [this] { hold(); }, Qt::QueuedConnection);
}

MirtRoutePageBackTaker::~MirtRoutePageBackTaker() = default;

bool MirtRoutePageBackTaker::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _page) return false;
    if (event->type() == QEvent::Show) {
        hold();  // shown in a window only now
    } else if (event->type() == MirtRouteVisibilityEvent::eventType()) {
        _visible = static_cast<MirtRouteVisibilityEvent*>(event)->visible();
        if (!_visible) {
            // Dropped at once, not queued: a hold() still pending from an earlier notice then
            // finds _visible false and does nothing.
            _taker.reset();
        } else {
            // After the frame: the page may still be on its way into the window.
            QMetaObject::invokeMethod(this, [this] { hold(); }, Qt::QueuedConnection);
        }
    }
    return false;
}

void MirtRoutePageBackTaker::hold() {
    // Several notices may lead here, and the _taker check keeps it to one registration. If no
    // dispatcher is found yet, nothing is held and a later Show or notice tries again.
    if (!_visible || _taker || !_page) return;
    if (auto dispatcher = MirtWindowBackAction::dispatcherFor(_page)) {
        QPointer<MirtRoutePageBackTaker> self(this);
        _taker = dispatcher->addTaker([self] { return self && self->_takes && self->_takes(); },
                                      MirtBackLayer::page);
    }
}
