#pragma once

#include <QtCore/QString>

#include <functional>

// The debug console: one printed line per call. Reports and start-up lines go here when no
// crash-report service is up.
using MirtConsole = std::function<void(const QString& line)>;

// Replaces where lines go (tests capture them); an empty function restores standard error.
// Returns the previous one.
MirtConsole mirtSetConsole(MirtConsole console);

void mirtPrint(const QString& line);
