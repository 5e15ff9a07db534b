// Holding a message's text with a finger or a stylus opens the message's menu; the mouse never does.
#include "features/chat/views/message/message_text.h"
#include "support/await.h"
#include "support/fake_clock.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPointingDevice>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QPointingDevice* pressDevice(QInputDevice::DeviceType type, QPointingDevice::PointerType pointer) {
    // Devices live as long as the process, as the platform's own do.
    static std::vector<std::unique_ptr<QPointingDevice>> devices;
    // The id is taken from the list's size before the device is added, so every device gets its
    // own, from 1000 up.
    devices.push_back(std::make_unique<QPointingDevice>(u"test device"_s, 1000 + qint64(devices.size()), type, pointer,
                                                        QInputDevice::Capability::Position, 1, 3));
    // The pointer stays valid when the vector grows, because only the owning pointers move and not
    // the devices.
    return devices.back().get();
}

void sendMouse(QWidget* target, QEvent::Type type, QPoint at, const QPointingDevice* device) {
    // These are the buttons still down after the event, so a release reports none. A move is
    // caused by no button, yet the left one stays held during it.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, target->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      held, Qt::NoModifier, device);
    QApplication::sendEvent(target, &event);
}

TEST(MessageTextLongPress, TouchAndStylusHoldsOpenTheMenuAndTheMouseNever) {
    using Type = QInputDevice::DeviceType;
    using Pointer = QPointingDevice::PointerType;
    const struct {
        const char* what;
        Type type;
        Pointer pointer;
        bool selectable;
        // A null point sends no move. (10, 10) is about 14.1 away in a straight line and still
        // opens the menu, while (0, 19) does not; adding the axes would give 20 and 19 and put the
        // two the wrong way round.
        QPoint moveBy;
        bool releaseEarly;
        bool opens;
    } cases[] = {
        {"touch", Type::TouchScreen, Pointer::Finger, true, {}, false, true},
        {"stylus", Type::Stylus, Pointer::Pen, true, {}, false, true},
        {"inverted stylus", Type::Stylus, Pointer::Eraser, true, {}, false, true},
        {"mouse", Type::Mouse, Pointer::Generic, true, {}, false, false},
        {"touch within the slop", Type::TouchScreen, Pointer::Finger, true, {10, 10}, false, true},
        {"touch that moved away", Type::TouchScreen, Pointer::Finger, true, {0, 19}, false, false},
        {"touch lifted before the time", Type::TouchScreen, Pointer::Finger, true, {}, true, false},
        {"not the desktop layout", Type::TouchScreen, Pointer::Finger, false, {}, false, false},
    };
    for (const auto& c : cases) {
        // A new clock for each case starts the hold from zero, and being declared before the view
        // it outlives the view that points to it.
        FakeClock clock;
        QList<QPoint> menus;
        MessageTextInput in;
        in.text = u"按住這段文字"_s;
        in.storageId = u"m1"_s;
        in.textColor = QColor(0x1d1b20);
        in.selectable = c.selectable;
        MessageTextServices services;
        services.openMenu = [&menus](QWidget*, QPoint at) { menus.append(at); };
        services.clock = &clock;
        MessageText view(in, services);
        view.resize(300, 80);
        view.show();
        // A scroll area gets its mouse events through the viewport, so they are sent there and not
        // to the view.
        auto* surface = view.body()->viewport();
        const QPoint at(12, 8);
        const auto* device = pressDevice(c.type, c.pointer);

        sendMouse(surface, QEvent::MouseButtonPress, at, device);
        if (!c.moveBy.isNull()) sendMouse(surface, QEvent::MouseMove, at + c.moveBy, device);
        // Stops one step short of the hold time of 500, so that the next advance of 1 decides. An
        // early release falls between the two.
        clock.advance(499);
        EXPECT_TRUE(menus.isEmpty()) << c.what;
        if (c.releaseEarly) sendMouse(surface, QEvent::MouseButtonRelease, at, device);
        clock.advance(1);
        if (c.opens) {
            ASSERT_EQ(menus.size(), 1) << c.what;
            // The menu's point is where the finger went down, in the view's coordinates; a move
            // within the slop does not shift it.
            EXPECT_EQ(menus[0], surface->mapTo(&view, at)) << c.what;
        } else {
            EXPECT_TRUE(menus.isEmpty()) << c.what;
        }
        sendMouse(surface, QEvent::MouseButtonRelease, at, device);
        // Runs well past a second hold time after the release, to show that no timer was left
        // running.
        clock.advance(1000);
        EXPECT_EQ(menus.size(), c.opens ? 1 : 0) << c.what << ": one menu per hold";
    }
}

}  // namespace
