#pragma once

#include "support/await.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

// A shown 800 × 600 window to open the kit's overlays on. Overlays delete themselves later;
// flushDeletes() makes them gone, as each test's end does.
class KitWindowTest : public ::testing::Test {
protected:
    KitWindowTest() {
        window.resize(800, 600);
        window.show();
    }
    ~KitWindowTest() override { flushDeletes(); }
    static void flushDeletes() {
        drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QWidget window;
};
