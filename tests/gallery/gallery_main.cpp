// Renders every registered scene (or those whose names contain an argument) in both themes to
// <out>/<scene>_<light|dark>.png.
#include "gallery.h"
#include "core/widgets/mirt_control_style.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>

#include <cstdio>

using namespace Qt::StringLiterals;

// Collects the scenes that register themselves before main starts, then draws the chosen ones
// offscreen and saves the pictures. The list lives inside a function so that it exists when the
// first registrar appends to it, whatever order the scene files are initialised in. For each
// picture a scene builds into a fresh stage, events run for a moment, and the stage and the
// windows it opened are painted into one image.
std::vector<GalleryScene>& galleryScenes() {
    static std::vector<GalleryScene> scenes;
    return scenes;
}

namespace {

// Keeps going until the time is up even when no event is pending, so timers that fall due in
// between still run.
void settle(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QImage render(const GalleryScene& scene, AppBrightness brightness) {
    const AppThemeData theme = brightness == AppBrightness::dark ? AppTheme::dark() : AppTheme::light();
    QApplication::setPalette(theme.palette());
    // Windows open before the build are remembered, so that they are neither painted nor closed as
    // the scene's own.
    const auto before = QApplication::topLevelWidgets();
    auto stage = std::make_unique<QWidget>();
    stage->setObjectName(u"galleryStage"_s);
    stage->setPalette(theme.palette());
    stage->setAutoFillBackground(true);
    stage->resize(scene.size);
    stage->move(0, 0);
    GalleryStage context{stage.get(), brightness, {}};
    scene.build(context);
    stage->show();
    settle(150);

    QImage image(scene.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(theme.colors.surface);
    QPainter p(&image);
    stage->render(&p);
    const QPoint origin = stage->mapToGlobal(QPoint());
    for (auto* window : QApplication::topLevelWidgets()) {
        if (window == stage.get() || !window->isVisible() || before.contains(window)) continue;
        // The scrim is painted into the image, over all drawn so far, so a second dialog also dims
        // the first.
        if (qobject_cast<QDialog*>(window)) {
            QColor scrim = theme.colors.scrim;
            scrim.setAlphaF(0.32f);
            p.fillRect(image.rect(), scrim);
            window->adjustSize();
            // The size must be settled first, as the centre depends on it: a 400 × 300 dialog on a
            // 720 × 560 stage sits at 160, 130.
            window->move(origin + QPoint((scene.size.width() - window->width()) / 2,
                                         (scene.size.height() - window->height()) / 2));
            settle(50);
        }
        // The offset from the stage's corner keeps a menu where it opened; what lies past the
        // image's edge is cut off.
        window->render(&p, window->mapToGlobal(QPoint()) - origin);
    }
    p.end();
    for (auto* window : QApplication::topLevelWidgets()) {
        if (window != stage.get() && window->isVisible() && !before.contains(window)) window->close();
    }
    // The widgets go while the context still holds what the scene kept, so a container or fixture
    // outlives the widgets that use it.
    stage.reset();
    settle(50);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the application object, which picks its platform when constructed. A value
    // set by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppTheme::installFonts();
    mirtInstallControlStyle();
    QCommandLineParser parser;
    parser.addOption({u"out"_s, u"Folder of the PNG files"_s, u"dir"_s, u"gallery"_s});
    parser.addPositionalArgument(u"scene"_s, u"Parts of the names of the scenes to render"_s);
    parser.addHelpOption();
    parser.process(app);
    const QDir out(parser.value(u"out"_s));
    QDir().mkpath(out.path());
    const QStringList wanted = parser.positionalArguments();
    int written = 0;
    for (const auto& scene : galleryScenes()) {
        // One matching argument is enough and case counts: "update" picks both about_update_dialog
        // and about_update_checking.
        if (!wanted.isEmpty() &&
            std::none_of(wanted.begin(), wanted.end(), [&](const QString& w) { return scene.name.contains(w); })) {
            continue;
        }
        for (const auto brightness : {AppBrightness::light, AppBrightness::dark}) {
            const QString file = out.filePath(
                u"%1_%2.png"_s.arg(scene.name, brightness == AppBrightness::dark ? u"dark"_s : u"light"_s));
            if (!render(scene, brightness).save(file)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                return 1;
            }
            std::printf("%s\n", qPrintable(file));
            ++written;
        }
    }
    // A filter that matches no scene ends with 1, so a mistyped name does not pass as success.
    return written > 0 ? 0 : 1;
}
