#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <memory>

class MirtRootBackButtonDispatcher;
class QWidget;

// Feeds a window's back action to the root dispatcher: Escape without modifiers that reached the
// window itself (no editor, menu, popup or dialog took it; popups and dialogs have windows of
// their own and keep their Escape), Alt+Left, and the mouse's back button anywhere in the window.
// It serves whichever window holds root now, so root may move into the host's window later.
class MirtWindowBackAction final : public QObject {
    Q_OBJECT
public:
    static MirtWindowBackAction* install(QWidget* root, std::shared_ptr<MirtRootBackButtonDispatcher> dispatcher);

    // The dispatcher serving the window that holds inside, or null where none was installed.
    static std::shared_ptr<MirtRootBackButtonDispatcher> dispatcherFor(const QWidget* inside);

    // Runs the back action; whether something took it.
    bool back();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MirtWindowBackAction(QWidget* root, std::shared_ptr<MirtRootBackButtonDispatcher> dispatcher);

    QPointer<QWidget> _root;
    std::shared_ptr<MirtRootBackButtonDispatcher> _dispatcher;
};
