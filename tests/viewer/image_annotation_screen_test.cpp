/*
 * Drives the annotation screen through mouse, touch and key events on child widgets found by
 * object name, then checks the controller's strokes, the buttons and the finished signal.
 * AnnotationRig supplies the picture from a coroutine and takes the place of the real send, either
 * recording what it is given or throwing. Leaving and sending complete later than the click that
 * starts them, so the tests wait for a condition before they read the outcome.
 */
#include "features/viewer/annotation/image_annotation_screen.h"

#include "core/widgets/overlays/mirt_dialog.h"
#include "features/chat/logic/chat_errors.h"
#include "features/viewer/annotation/annotation_controller.h"
#include "support/await.h"

#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<QImage> annotationTestImage() {
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(qRgb(90, 140, 200));
    co_return image;
}

QCoro::Task<QImage> annotationBrokenImage() {
    throw std::runtime_error("gone");
    // Never reached, but co_return is what makes this function a coroutine. The exception is
    // therefore kept in the task and appears when the task is awaited, instead of leaving the call
    // itself.
    co_return QImage();
}

// Hosts one screen in a shown window, with a quarter turn and a file name preset. The screen is a
// child of the window, which deletes it.
struct AnnotationRig {
    QWidget window;
    ImageAnnotationScreen* screen;
    // Empty until the screen reports that it is done, then true after a send and false after
    // leaving without one.
    std::optional<bool> finished;
    QList<QString> sentNames;
    QList<QByteArray> sentBytes;
    // When set, the send throws this and records nothing.
    std::exception_ptr refuse;

    explicit AnnotationRig(std::function<QCoro::Task<QImage>()> load = annotationTestImage) {
        window.resize(800, 600);
        ImageAnnotationParams params;
        params.loadImage = std::move(load);
        params.rotation = 90;
        params.fileName = u"photo.final.png"_s;
        // The lambda only passes on record's task and is no coroutine itself. record takes the rig
        // as a parameter, which is copied into the coroutine's frame, so nothing depends on the
        // lambda's capture staying alive.
        params.send = [this](QByteArray bytes, QString name) -> QCoro::Task<void> {
            return record(this, std::move(bytes), std::move(name));
        };
        screen = new ImageAnnotationScreen(std::move(params), &window);
        screen->resize(800, 600);
        QObject::connect(screen, &ImageAnnotationScreen::finished, [this](bool sent) { finished = sent; });
        window.show();
        // Lets the picture load before the test body starts, since the tests use the canvas right
        // away.
        drainEvents();
    }
    static QCoro::Task<void> record(AnnotationRig* rig, QByteArray bytes, QString name) {
        if (rig->refuse) std::rethrow_exception(rig->refuse);
        rig->sentBytes.append(bytes);
        rig->sentNames.append(name);
        co_return;
    }
    template <class T = QWidget>
    T* find(const QString& key) { return window.findChild<T*>(key); }
    QWidget* canvas() { return find(u"annotationCanvas"_s); }
};

TEST(ImageAnnotationScreen, OnlyThePrimaryMouseButtonDraws) {
    AnnotationRig rig;
    ASSERT_TRUE(rig.canvas() && rig.canvas()->isVisible());
    // The canvas keeps the output's aspect ratio: the 400 x 300 picture turned a quarter.
    EXPECT_NEAR(double(rig.canvas()->width()) / rig.canvas()->height(), 300.0 / 400.0, 0.02);
    QTest::mousePress(rig.canvas(), Qt::RightButton, {}, {10, 10});
    QTest::mouseRelease(rig.canvas(), Qt::RightButton, {}, {10, 10});
    QTest::mousePress(rig.canvas(), Qt::MiddleButton, {}, {10, 10});
    QTest::mouseRelease(rig.canvas(), Qt::MiddleButton, {}, {10, 10});
    EXPECT_TRUE(rig.screen->controller().isEmpty());
    // Sending stays disabled as long as there is no stroke.
    EXPECT_FALSE(rig.find<QAbstractButton>(u"annotationSend"_s)->isEnabled());

    QTest::mouseClick(rig.canvas(), Qt::LeftButton, {}, {10, 10});
    ASSERT_EQ(rig.screen->controller().strokes().size(), 1);
    EXPECT_EQ(rig.screen->controller().strokes()[0].points.size(), 1);  // a tap is a dot
    EXPECT_TRUE(rig.find<QAbstractButton>(u"annotationSend"_s)->isEnabled());
    EXPECT_TRUE(rig.find<QAbstractButton>(u"annotationUndo"_s)->isEnabled());
}

TEST(ImageAnnotationScreen, ASecondTouchAddsNothing) {
    AnnotationRig rig;
    QPointingDevice* device = QTest::createTouchDevice();
    // Each statement sends one touch event, when the temporary sequence object is destroyed at its
    // end. Finger 0 draws from (10, 10) to (20, 20), and its release at the same place adds no
    // third point; finger 1 must leave no trace.
    QTest::touchEvent(rig.canvas(), device).press(0, {10, 10});
    QTest::touchEvent(rig.canvas(), device).stationary(0).press(1, {50, 50});
    QTest::touchEvent(rig.canvas(), device).move(0, {20, 20}).move(1, {60, 80});
    QTest::touchEvent(rig.canvas(), device).release(0, {20, 20}).release(1, {60, 80});
    ASSERT_EQ(rig.screen->controller().strokes().size(), 1);
    EXPECT_EQ(rig.screen->controller().strokes()[0].points.size(), 2);
}

TEST(ImageAnnotationScreen, ColourAndWidthChoices) {
    AnnotationRig rig;
    // The first colour and the middle width are preselected.
    EXPECT_TRUE(rig.find<QAbstractButton>(u"annotationColor_0"_s)->isChecked());
    EXPECT_TRUE(rig.find<QAbstractButton>(u"annotationWidth_1"_s)->isChecked());
    rig.find<QAbstractButton>(u"annotationColor_3"_s)->click();
    rig.find<QAbstractButton>(u"annotationWidth_2"_s)->click();
    EXPECT_EQ(rig.screen->controller().color(), 0xFF1E88E5u);
    EXPECT_EQ(rig.screen->controller().width(), 0.016);
    EXPECT_FALSE(rig.find<QAbstractButton>(u"annotationColor_0"_s)->isChecked());
}

TEST(ImageAnnotationScreen, LeavingWithStrokesAsksAndContinueStays) {
    AnnotationRig rig;
    QTest::mouseClick(rig.canvas(), Qt::LeftButton, {}, {10, 10});
    rig.find<QAbstractButton>(u"annotationClose"_s)->click();
    QAbstractButton* stay = nullptr;
    // The question opens as a window of its own, some time after the click, so the visible
    // top-level windows are searched until its button turns up.
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* b = w->findChild<QAbstractButton*>(u"annotationContinue"_s); b && w->isVisible()) stay = b;
        }
        return stay != nullptr;
    }));
    EXPECT_EQ(stay->text(), u"繼續標註"_s);
    // The dialog may be deleted once it closes. QPointer then becomes null, which the wait below
    // accepts as closed.
    QPointer<QWidget> asked = stay->window();
    stay->click();
    ASSERT_TRUE(waitUntil([&] { return !asked || !asked->isVisible(); }));
    // Gives a late finished signal the chance to arrive before its absence is checked.
    drainEvents();
    EXPECT_FALSE(rig.finished.has_value());
    EXPECT_FALSE(rig.screen->controller().isEmpty());
}

TEST(ImageAnnotationScreen, EscapeWithStrokesAsksAndDiscardLeaves) {
    AnnotationRig rig;
    QTest::mouseClick(rig.canvas(), Qt::LeftButton, {}, {10, 10});
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the screen, so the test does not depend on which widget has the keyboard
    // focus.
    QApplication::sendEvent(rig.screen, &escape);
    QAbstractButton* discard = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* b = w->findChild<QAbstractButton*>(u"annotationDiscard"_s); b && w->isVisible()) discard = b;
        }
        return discard != nullptr;
    }));
    discard->click();
    ASSERT_TRUE(waitUntil([&] { return rig.finished.has_value(); }));
    EXPECT_FALSE(*rig.finished);
}

TEST(ImageAnnotationScreen, LeavingWithNothingDrawnClosesAtOnce) {
    AnnotationRig rig;
    rig.find<QAbstractButton>(u"annotationClose"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return rig.finished.has_value(); }));
    EXPECT_FALSE(*rig.finished);
}

TEST(ImageAnnotationScreen, SendsTheJpegUnderTheAnnotatedName) {
    AnnotationRig rig;
    QTest::mouseClick(rig.canvas(), Qt::LeftButton, {}, {10, 10});
    rig.find<QAbstractButton>(u"annotationSend"_s)->click();
    // The sending state is set during the click itself, before the picture has been composed and
    // encoded.
    EXPECT_TRUE(rig.screen->isSending());
    ASSERT_TRUE(waitUntil([&] { return rig.finished.has_value(); }));
    EXPECT_TRUE(*rig.finished);
    ASSERT_EQ(rig.sentNames, QList<QString>{u"標註_photo.final.jpg"_s});
    // The 400 x 300 picture arrives turned by the rig's 90 degrees.
    EXPECT_EQ(QImage::fromData(rig.sentBytes[0]).size(), QSize(300, 400));
}

TEST(ImageAnnotationScreen, ARefusedSendKeepsTheDrawing) {
    AnnotationRig rig;
    rig.refuse = std::make_exception_ptr(ChatSendRejected(u"原訊息已收回，無法傳送"_s));
    QTest::mouseClick(rig.canvas(), Qt::LeftButton, {}, {10, 10});
    rig.find<QAbstractButton>(u"annotationSend"_s)->click();
    // A refused send emits no finished signal, so the end of the sending state is what to wait
    // for.
    ASSERT_TRUE(waitUntil([&] { return !rig.screen->isSending(); }));
    EXPECT_FALSE(rig.finished.has_value());
    EXPECT_FALSE(rig.screen->controller().isEmpty());
    EXPECT_TRUE(rig.find<QAbstractButton>(u"annotationSend"_s)->isEnabled());
    const auto notices = rig.window.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(notices.begin(), notices.end(), [](QLabel* l) {
        // The notice joins a fixed prefix to the text carried by the exception.
        return l->text() == u"傳送失敗：原訊息已收回，無法傳送"_s;
    }));
}

TEST(ImageAnnotationScreen, AFailedLoadShowsItsTextAndCannotSend) {
    AnnotationRig rig(annotationBrokenImage);
    auto* error = rig.find<QLabel>(u"annotationLoadError"_s);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isVisible());
    // A fixed text is shown, not the exception's own "gone".
    EXPECT_EQ(error->text(), u"無法載入圖片"_s);
    EXPECT_FALSE(rig.canvas()->isVisible());
    EXPECT_FALSE(rig.find<QAbstractButton>(u"annotationSend"_s)->isEnabled());
}

}  // namespace
