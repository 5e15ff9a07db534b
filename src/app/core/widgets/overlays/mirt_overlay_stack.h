#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <vector>

class MirtChildBackButtonDispatcher;
class QWidget;

// The layers open over one window's content, in opening order: the kit's bottom sheets and
// full-window pages. Each takes the window's back action while it is the top one (through the
// root dispatcher where the window has one, else through its own Escape). Dialogs are windows of
// their own and always lie above the layers.
class MirtOverlayStack final : public QObject {
    Q_OBJECT
public:
    // The stack of window, made at first use.
    static MirtOverlayStack* of(QWidget* window);

    // Puts layer on top; back runs when the back action reaches it and answers whether it took
    // the action.
    void open(QWidget* layer, std::function<bool()> back);
    // Takes layer out, wherever it lies; the others keep their places.
    void close(QWidget* layer);

    // Whether a later layer or a dialog of this window lies above layer.
    bool hasAnythingAbove(const QWidget* layer) const;
    // The top layer, or null.
    QWidget* top() const;
    // Whether the window's back action reaches layer through the root dispatcher (its own
    // Escape then passes to the window).
    bool backServedByWindow(const QWidget* layer) const;
    // The back action for windows without a dispatcher: the top layer's.
    bool backWithoutDispatcher();

private:
    explicit MirtOverlayStack(QWidget* window);
    void prune();

    struct Layer {
        QPointer<QWidget> widget;
        std::function<bool()> back;
        std::shared_ptr<MirtChildBackButtonDispatcher> taker;
    };
    QWidget* _window;
    std::vector<Layer> _layers;
};
