#pragma once

#include <QtCore/QObject>

#include <functional>

class QSocketNotifier;

// Turns SIGTERM and SIGINT (a desktop log-out, Ctrl+C) into a call on the event loop. The
// handler only writes the signal's number into a pipe; everything else runs on the UI thread.
class QuitOnSignal final : public QObject {
public:
    explicit QuitOnSignal(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~QuitOnSignal() override;

private:
    void drain();

    std::function<void(int)> _onSignal;
    QSocketNotifier* _notifier = nullptr;
};
