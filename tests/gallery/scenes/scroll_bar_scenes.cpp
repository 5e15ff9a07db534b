// The kit's thin scroll bars beside the stock one, and kit windows without a compositor.
#include "core/config/theme/app_theme.h"
#include "core/widgets/lists/keyed_list_view.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "core/widgets/mirt_translucency.h"
#include "core/widgets/overlays/mirt_popup_menu.h"
#include "foundation/async/spawn.h"
#include "gallery.h"

#include <QtGui/QStandardItemModel>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Stacks a title over a scroll area. The stretch of 1 gives the area all the height that the title
// leaves.
QWidget* scrollBarColumn(const QString& title, QAbstractScrollArea* area) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title);
    layout->addWidget(label);
    layout->addWidget(area, 1);
    return column;
}

// Builds the same list of 60 rows with or without the thin bar, so two columns differ in nothing
// but the bar.
QAbstractScrollArea* roomLines(GalleryStage& stage, bool thin) {
    auto model = std::make_shared<QStandardItemModel>();
    for (int i = 1; i <= 60; ++i) model->appendRow(new QStandardItem(u"專案群組 %1　最新訊息預覽"_s.arg(i)));
    // A Qt view does not own its model, so the stage has to keep it for as long as the view is
    // shown.
    stage.keep.push_back(model);
    auto* view = new MirtKeyedListView;
    view->setModel(model.get());
    // The list view comes with the thin bar. Clearing the bar's own style makes it fall back to
    // the inherited one, which gives the stock bar for comparison.
    if (!thin) view->verticalScrollBar()->setStyle(nullptr);
    view->verticalScrollBar()->setValue(120);
    return view;
}

}  // namespace

GALLERY_SCENE(u"ui_kit_scroll_bars"_s, QSize(720, 420), [](GalleryStage& stage) {
    auto* layout = new QHBoxLayout(stage.root);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    layout->addWidget(scrollBarColumn(u"清單（細捲軸）"_s, roomLines(stage, true)));
    auto* page = new QScrollArea;
    auto* content = new QLabel(QStringList(40, u"側欄內容一行，長到需要捲動才看得完"_s).join(u'\n'));
    // The area is not set to resize its widget, so the label keeps its natural size and can
    // overflow in both directions. That is what brings up the horizontal bar as well.
    page->setWidget(content);
    mirtUseThinScrollBars(page);
    layout->addWidget(scrollBarColumn(u"側欄頁面（兩向）"_s, page));
    layout->addWidget(scrollBarColumn(u"原本的捲軸"_s, roomLines(stage, false)));
});

GALLERY_SCENE(u"ui_kit_menu_without_compositor"_s, QSize(420, 320), [](GalleryStage& stage) {
    stage.root->show();
    // Set before the menu is made, so the menu is built as if there were no compositor. The
    // setting is global and outlives this function, hence the guard kept by the stage at the end.
    mirtSetWindowTranslucencyOverride(false);
    std::vector<MirtMenuEntry> entries = {
        MirtMenuEntry::item(u"menuPin"_s, u"置頂"_s, 1, u"push_pin"_s),
        MirtMenuEntry::item(u"menuMute"_s, u"關閉通知"_s, 2, u"notifications_off"_s),
        MirtMenuEntry::divider(),
        MirtMenuEntry::item(u"menuLeave"_s, u"退出群組"_s, 3, u"logout"_s, true, true),
    };
    // The position is given in screen coordinates, so the point on the stage is converted first.
    // The root has been shown by then.
    mirtSpawn(MirtPopupMenu::show(stage.root, stage.root->mapToGlobal(QPoint(40, 40)), std::move(entries),
                                  u"roomMenu"_s),
              u"gallery menu"_s);
    // Later scenes draw with the platform's answer again.
    stage.keep.push_back(std::shared_ptr<void>(nullptr, [](void*) { mirtSetWindowTranslucencyOverride(std::nullopt); }));
});
