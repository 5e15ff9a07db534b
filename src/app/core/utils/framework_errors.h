#pragma once

#include <QtCore/QString>

#include <exception>
#include <functional>

// A failure inside the UI framework's own work (building, layout, painting, input handling of
// a view), as the view that caught it describes it.
struct FrameworkErrorDetails {
    std::exception_ptr error;
    QString stackTrace;
    // The part of the UI that reports it, e.g. "widgets library" or "image resource service".
    QString library;
    // What it was doing, e.g. "while rendering App".
    QString context;
};

using FrameworkErrorHandler = std::function<void(const FrameworkErrorDetails&)>;

// Installs the process-wide handler; an empty one restores the default, which dumps the error
// to the console. Returns the previous handler.
FrameworkErrorHandler mirtSetFrameworkErrorHandler(FrameworkErrorHandler handler);

// Views call this with what they caught. Never throws.
void mirtReportFrameworkError(const FrameworkErrorDetails& details);

// The default handler.
void mirtDumpFrameworkError(const FrameworkErrorDetails& details);
