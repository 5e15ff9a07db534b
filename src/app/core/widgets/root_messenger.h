#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

// The key of the root snackbar host: the view that shows app-wide notices (meet-room entries,
// buzz alerts). The root view attaches itself; others find it here.
class MirtRootMessengerKey {
public:
    QWidget* currentHost() const { return _host; }
    void attach(QWidget* host) { _host = host; }

private:
    QPointer<QWidget> _host;
};

MirtRootMessengerKey& mirtRootMessengerKey();
