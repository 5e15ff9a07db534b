#pragma once

#include <QtCore/QByteArray>

#include <sys/types.h>

// A private X server for tests of X11 features: Xvfb picks a free display number itself
// (-displayfd), so parallel runs never race for one. Ends the server when it goes.
class XvfbDisplay {
public:
    // screen: "WIDTHxHEIGHTxDEPTH". The display name (":N") stays empty when it did not start.
    explicit XvfbDisplay(const QByteArray& screen);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    const QByteArray& display() const { return _display; }

private:
    pid_t _pid = -1;
    QByteArray _display;
};
