#pragma once

#include <QtCore/QObject>

// A signal to await (with qCoro) for a callback of the media module, which has no signals of
// its own across the module's edge.
class MirtSignalRelay final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed();
};
