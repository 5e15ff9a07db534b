#pragma once

#include "core/config/theme/app_theme.h"

#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

// What a scene builds into: a themed, sized stage that is shown offscreen. Windows the scene opens
// (dialogs, menus) are drawn over the stage where they sit; a dialog is centred on it.
struct GalleryStage {
    QWidget* root;
    AppBrightness brightness;
    // Kept alive until the picture is taken (fixtures, containers).
    std::vector<std::shared_ptr<void>> keep;
};

struct GalleryScene {
    QString name;
    QSize size;
    std::function<void(GalleryStage&)> build;
};

std::vector<GalleryScene>& galleryScenes();

struct GalleryRegistrar {
    explicit GalleryRegistrar(GalleryScene scene) { galleryScenes().push_back(std::move(scene)); }
};

#define GALLERY_CONCAT_(a, b) a##b
#define GALLERY_CONCAT(a, b) GALLERY_CONCAT_(a, b)
// GALLERY_SCENE(u"name"_s, QSize(w, h), [](GalleryStage& stage) { ... }); numbered by a counter, not
// the line, since scene files are compiled in batches.
#define GALLERY_SCENE(...) \
    static const GalleryRegistrar GALLERY_CONCAT(galleryScene_, __COUNTER__){GalleryScene{__VA_ARGS__}}
