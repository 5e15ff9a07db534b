/*
 * Starts Xvfb as a child process and learns its display number through a pipe. The constructor
 * blocks until the number arrives, the child ends or 20 seconds pass without output; the
 * destructor ends the child and reaps it.
 */
#include "support/xvfb_display.h"

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

XvfbDisplay::XvfbDisplay(const QByteArray& screen) {
    int fds[2];
    if (pipe(fds) != 0) return;
    _pid = fork();
    if (_pid == 0) {
        close(fds[0]);
        // A test that crashes takes its server with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const QByteArray fd = QByteArray::number(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.constData(), "-nolisten", "tcp", "-screen", "0",
               screen.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // With this end left open, a child that failed to start would not end the pipe, and the loop
    // below would wait out its 20 seconds.
    close(fds[1]);
    if (_pid < 0) {
        close(fds[0]);
        return;
    }
    // Xvfb writes the display number and a line break once it accepts connections.
    QByteArray out;
    pollfd wait{fds[0], POLLIN, 0};
    while (!out.contains('\n') && poll(&wait, 1, 20'000) > 0) {
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, n);
    }
    close(fds[0]);
    if (out.trimmed().isEmpty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return;
    }
    // "99" and a line break become ":99".
    _display = ":" + out.trimmed();
}

XvfbDisplay::~XvfbDisplay() {
    // Without this check a failed fork would lead to kill(-1), which signals every process the
    // user may signal.
    if (_pid <= 0) return;
    kill(_pid, SIGTERM);
    waitpid(_pid, nullptr, 0);
}
