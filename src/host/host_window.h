#pragma once

#include <QtWidgets/QMainWindow>

struct MirtHostHooks;

// The main window. It stays hidden until the app shows it, and a close request goes to the
// app's hook: closing it no longer quits by itself.
class HostMainWindow final : public QMainWindow {
public:
    explicit HostMainWindow(const MirtHostHooks& hooks);

    // Shown, out of its minimised state, raised and active: a second start asked for it.
    void activate();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    const MirtHostHooks& _hooks;
};

// Ends the program through the app's exit hook, or hides the window and leaves the event loop
// when the app has not installed one yet.
void mirtHostExit(const MirtHostHooks& hooks, QWidget* window);
