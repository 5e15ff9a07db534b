/*
 * Carries a signal out of its handler through a pipe: onSignal() writes one byte, the notifier
 * wakes the event loop, and drain() empties the pipe and runs the callback. The pipe is shared by
 * the whole process, so only one QuitOnSignal can be in use at a time.
 */
#include "quit_on_signal.h"

#include <QtCore/QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

int pipeEnds[2] = {-1, -1};

void onSignal(int signal) {
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Non-blocking: a full pipe already holds a pending request.
    [[maybe_unused]] const auto written = ::write(pipeEnds[1], &number, 1);
    errno = saved;
}

}  // namespace

QuitOnSignal::QuitOnSignal(std::function<void(int)> callback, QObject* parent)
    : QObject(parent), _onSignal(std::move(callback)) {
    // Without a pipe no handler is installed and _notifier stays null, so the destructor has
    // nothing to undo.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    _notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &QuitOnSignal::drain);
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

QuitOnSignal::~QuitOnSignal() {
    if (!_notifier) return;
    struct sigaction action = {};
    // Default handling returns before the pipe closes, so a late signal does not write to a closed
    // descriptor.
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    delete _notifier;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void QuitOnSignal::drain() {
    unsigned char number = 0;
    // Queued signals become one call: bytes 2 and 15 give _onSignal(15).
    int last = 0;
    while (::read(pipeEnds[0], &number, 1) == 1) last = number;
    if (last != 0 && _onSignal) _onSignal(last);
}
