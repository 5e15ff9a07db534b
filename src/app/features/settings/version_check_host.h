#pragma once

#include "core/widgets/wrapper_widget.h"

// Wraps the main shell and runs the update check after the first delay and then every period.
// Until the settings subsystem gives it its work, it only passes its child through.
class VersionCheckHost : public MirtWrapperWidget {
    Q_OBJECT
public:
    VersionCheckHost(int firstDelayMs, int periodMs, QWidget* parent = nullptr)
        : MirtWrapperWidget(parent), _firstDelayMs(firstDelayMs), _periodMs(periodMs) {
        setObjectName(QStringLiteral("versionCheckHost"));
    }
    int firstDelayMs() const { return _firstDelayMs; }
    int periodMs() const { return _periodMs; }

private:
    int _firstDelayMs;
    int _periodMs;
};
