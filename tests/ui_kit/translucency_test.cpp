/*
 * Opens a popup menu and a confirm dialog, each with window translucency forced off and then on,
 * and reads pixels of the grabbed window to see whether its corner is filled or clear. Each case
 * brings its own open and close callbacks, so one loop drives both kinds of window. The task that
 * open starts is kept outside the case and awaited in close.
 */
#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_translucency.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "core/widgets/overlays/mirt_popup_menu.h"
#include "kit_test_support.h"

#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QWidget* shownWindow(const QString& key) {
    // The menu and the dialog are windows of their own, so they are looked up among the top-level
    // widgets. Hidden ones are skipped, and null means that none is showing.
    for (auto* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->objectName() == key) return top;
    return nullptr;
}

class WindowTranslucencyTest : public KitWindowTest {
protected:
    // A destructor also runs after a failed ASSERT has left the test body early, so the forced
    // value does not reach later tests.
    ~WindowTranslucencyTest() override { mirtSetWindowTranslucencyOverride(std::nullopt); }
};

// Without a compositor a transparent corner shows black: the kit's windows then fill every
// pixel, and with one they keep their rounded, shadowed look.
TEST_F(WindowTranslucencyTest, KitWindowsFillTheirCornersOnlyWhenTranslucencyIsMissing) {
    struct Case {
        const char* name;
        QString key;
        std::function<void()> open;
        std::function<void(QWidget*)> close;
        QColor surface;
    };
    const auto& colors = AppTheme::of(&window).colors;
    // Empty until open assigns a task. close moves the task out, and the next pass assigns a new
    // one.
    std::optional<QCoro::Task<std::optional<QVariant>>> menuTask;
    std::optional<QCoro::Task<MirtDialogResult>> dialogTask;
    const std::vector<Case> cases = {
        {"menu", u"roomMenu"_s,
         [&] {
             menuTask = MirtPopupMenu::show(&window, window.mapToGlobal(QPoint(100, 100)),
                                            {MirtMenuEntry::item(u"menuPin"_s, u"置頂"_s, 1)}, u"roomMenu"_s);
         },
         [&](QWidget* w) {
             qobject_cast<MirtPopupMenu*>(w)->dismiss();
             // The menu has to be dismissed first: the task is waiting for its result.
             await(std::move(*menuTask));
         },
         colors.surfaceContainer},
        {"dialog", u"leaveConfirm"_s,
         [&] {
             dialogTask = MirtConfirmDialog::confirm(
                 &window, {u"退出群組"_s, u"確定要退出？"_s, u"退出"_s, true, u"leaveConfirm"_s, {}, {}});
         },
         [&](QWidget* w) {
             qobject_cast<QDialog*>(w)->reject();
             await(std::move(*dialogTask));
         },
         colors.surfaceContainerHigh},
    };
    for (const auto& c : cases) {
        for (const bool translucent : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (translucent ? " composited" : " plain"));
            mirtSetWindowTranslucencyOverride(translucent);
            c.open();
            QWidget* w = shownWindow(c.key);
            ASSERT_TRUE(w);
            EXPECT_EQ(w->testAttribute(Qt::WA_TranslucentBackground), translucent);
            const QImage image = w->grab().toImage();
            // One pixel in from both edges, because the plain window has its outline on the
            // outermost pixels.
            const QColor corner = image.pixelColor(1, 1);
            if (translucent) {
                EXPECT_EQ(corner.alpha(), 0);
            } else {
                EXPECT_EQ(corner, c.surface);
                // The panel starts at the window's edge: no margin left for a shadow.
                EXPECT_EQ(image.pixelColor(0, image.height() / 2), colors.outlineVariant);
                EXPECT_EQ(image.pixelColor(image.width() - 1, 1), colors.outlineVariant);
            }
            c.close(w);
            // Clears pending deletions before the next pass opens a window under the same key.
            flushDeletes();
        }
    }
}

}  // namespace
