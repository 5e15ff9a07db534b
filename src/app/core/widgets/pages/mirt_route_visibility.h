#pragma once

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class MirtChildBackButtonDispatcher;

// Sent to a routed page when it becomes or stops being the visible one: the top of the shown
// stack in the shown branch, with no root page above it. A page that polls or holds the back
// action while it is seen listens for it (override event()).
class MirtRouteVisibilityEvent final : public QEvent {
public:
    explicit MirtRouteVisibilityEvent(bool visible) : QEvent(eventType()), _visible(visible) {}
    static QEvent::Type eventType();
    bool visible() const { return _visible; }

    // Tells page (whose own handler may navigate again; the caller checks what is current after).
    static void send(QWidget* page, bool visible);
    // What page was last told (false for a page never told).
    static bool isVisible(const QWidget* page);

private:
    bool _visible;
};

// Holds a routed page's own say over the back action while the page is the visible one: takes
// is asked, after any sheet or full-window page above it, and answers whether it took the action
// (a page that refuses and asks first); when it answers false, the router pops as usual. It may
// be made at any time in the page's life.
class MirtRoutePageBackTaker final : public QObject {
    Q_OBJECT
public:
    MirtRoutePageBackTaker(QWidget* page, std::function<bool()> takes);
    ~MirtRoutePageBackTaker() override;

    bool isHeld() const { return _taker != nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hold();

    QPointer<QWidget> _page;
    std::function<bool()> _takes;
    bool _visible = false;
    std::shared_ptr<MirtChildBackButtonDispatcher> _taker;
};
