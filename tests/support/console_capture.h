#pragma once

#include "foundation/console/console.h"

#include <QtCore/QStringList>

// Captures the lines printed to the debug console while it lives, then restores the console.
struct ConsoleCapture {
    QStringList lines;
    MirtConsole previous;

    ConsoleCapture() {
        previous = mirtSetConsole([this](const QString& line) { lines.append(line); });
    }
    ~ConsoleCapture() { mirtSetConsole(previous); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    QStringList starting(const QString& prefix) const {
        QStringList out;
        for (const auto& l : lines) {
            if (l.startsWith(prefix)) out.append(l);
        }
        return out;
    }
};
