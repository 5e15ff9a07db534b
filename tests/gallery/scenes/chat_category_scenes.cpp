// The chat list's category chips and the category manager.
#include "core/config/theme/app_theme.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_notify_settings.h"
#include "features/chat/providers/mirt_room_categories.h"
#include "features/chats/list/manage_room_categories_page.h"
#include "features/chats/list/room_category_chips.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"

#include <QtCore/QMimeData>
#include <QtCore/QTimeZone>
#include <QtGui/QDragEnterEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Other parts of the scene refer to these ids: the rooms are filed under 11, 12 and 13, and the
// drag looks for the chip of 12. The third name is long to show how a chip copes with it.
const QList<MirtRoomCategoryView> kChipSceneCategories = {
    {11, u"工作"_s, 1}, {12, u"家人"_s, 2}, {13, u"專案：2026 春季產品發表會籌備"_s, 3}, {14, u"朋友"_s, 4}};

// Categories shown in memory as user 1 with the filter on selected; nothing reaches a server.
std::shared_ptr<ProviderContainer> galleryCategoryContainer(QList<MirtRoomCategoryView> categories,
                                                            qint64 uncategorizedAfter,
                                                            std::optional<qint64> selected) {
    auto store = std::make_shared<InMemoryPreferencesStore>();
    // The store in memory answers at once.
    if (selected) mirtSpawn(store->setValue(MirtSelectedRoomCategory::prefsKey(1), *selected));
    // Copied into the override, because a provider may be built after this function has returned.
    MirtRoomCategoriesState state{categories, uncategorizedAfter, false};
    std::vector<ProviderOverride> overrides;
    overrides.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
    overrides.push_back(mirtRoomCategoriesProvider.overrideWith([state](Ref ref) {
        // Has neither a repository nor a stream to follow, so the categories remain the ones given
        // here.
        return std::make_shared<MirtRoomCategories>(ref, nullptr, std::nullopt, state);
    }));
    overrides.push_back(mirtSelectedRoomCategoryProvider.overrideWith([store, categories](Ref ref) {
        // The 1 must match the user in the preference key written above, or the stored selection
        // would not be found. The lambda also keeps the store alive.
        return std::make_shared<MirtSelectedRoomCategory>(ref, store, 1, categories);
    }));
    overrides.push_back(mirtDefaultNotifyModeProvider.overrideWith([](Ref ref) {
        return std::make_shared<MirtDefaultNotifyMode>(ref, nullptr, std::nullopt, MirtNotifyMode::all);
    }));
    return std::make_shared<ProviderContainer>(std::move(overrides));
}

// Rooms chosen for their unread counts: category 11 has 3 and 9, twelve in total, 13 has a
// three-digit count, 12 has a room with nothing unread, 14 has no room, and room 4 has no
// category.
QList<MirtRoomView> galleryCategoryRooms() {
    QList<MirtRoomView> rooms;
    auto add = [&](qint64 id, std::optional<qint64> category, qint64 unread) {
        MirtRoomView r;
        r.id = id;
        r.type = MirtRoomType::group;
        r.name = u"Room %1"_s.arg(id);
        r.categoryId = category;
        r.unread = unread;
        rooms.append(r);
    };
    add(1, 11, 3);
    add(2, 11, 9);
    add(3, 13, 128);
    add(4, std::nullopt, 5);
    add(5, 12, 0);
    return rooms;
}

QLabel* chipSceneCaption(const QString& text, const AppThemeData& theme) {
    auto* label = new QLabel(text);
    label->setFont(theme.font(AppTextStyle::labelMedium));
    label->setStyleSheet(u"color: %1; padding: 8px 12px 0 12px;"_s.arg(theme.colors.onSurfaceVariant.name()));
    return label;
}

// Stacks four rows of chips under captions. Each has a container of its own, because the
// categories and the selection are held per container and would otherwise be the same in all rows.
void galleryCategoryChips(GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The same fixed time is given to each row that has rooms, so nothing in the picture follows
    // the real clock.
    const QDateTime now(QDate(2026, 3, 10), QTime(18, 0), QTimeZone::utc());

    auto filled = galleryCategoryContainer(kChipSceneCategories, 2, 11);
    stage.keep.push_back(filled);
    layout->addWidget(chipSceneCaption(u"分類（工作已選）"_s, theme));
    auto* chips = new RoomCategoryChips(*filled);
    chips->setNow(now);
    chips->setRooms(galleryCategoryRooms());
    layout->addWidget(chips);

    auto uncategorised = galleryCategoryContainer(kChipSceneCategories, 0, kMirtUncategorizedChipId);
    // Here the selected filter is the one for rooms without a category, which is where the dragged
    // room 4 belongs.
    stage.keep.push_back(uncategorised);
    layout->addWidget(chipSceneCaption(u"拖曳聊天室到「家人」"_s, theme));
    auto* dropping = new RoomCategoryChips(*uncategorised);
    dropping->setObjectName(u"galleryDroppingChips"_s);
    dropping->setNow(now);
    dropping->setRooms(galleryCategoryRooms());
    layout->addWidget(dropping);

    // The first two categories with nothing stored as selected, so the row falls back to showing
    // all rooms. Room 3 is still filed under 13, which this row does not have.
    auto few = galleryCategoryContainer(kChipSceneCategories.mid(0, 2), 2, std::nullopt);
    stage.keep.push_back(few);
    layout->addWidget(chipSceneCaption(u"全部（兩個分類）"_s, theme));
    auto* short_ = new RoomCategoryChips(*few);
    short_->setNow(now);
    short_->setRooms(galleryCategoryRooms());
    layout->addWidget(short_);

    auto none = galleryCategoryContainer({}, 0, std::nullopt);
    stage.keep.push_back(none);
    layout->addWidget(chipSceneCaption(u"尚無分類"_s, theme));
    layout->addWidget(new RoomCategoryChips(*none));
    layout->addStretch(1);

    // A room held over a chip, once the row is laid out.
    QApplication::processEvents();
    // The chips must be laid out by now, because the event is placed at the centre of the slot's
    // rectangle. The name ends in the category id, 12.
    if (auto* slot = dropping->findChild<QWidget*>(u"categoryChipSlot_12"_s)) {
        auto* data = new QMimeData;
        // The payload is the id of the dragged room as text; room 4 has no category, so dropping
        // it here would be a real change.
        data->setData(kMirtRoomDragMime, "4");
        QDragEnterEvent enter(slot->rect().center(), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        // Just the enter event is sent. With no leave or drop to follow, the chip stays in its
        // hover state for the picture.
        QApplication::sendEvent(slot, &enter);
        // A drag event does not own its data, and no drag object exists here to do so, so the
        // stage takes it over and frees it with the scene.
        stage.keep.push_back(std::shared_ptr<QMimeData>(data));
    }
}

// Shared by the filled and the empty manager scene; the list passed in is the one difference
// between them. No filter is selected, as the page manages categories and does not filter by them.
void galleryCategoryManager(GalleryStage& stage, QList<MirtRoomCategoryView> categories) {
    auto container = galleryCategoryContainer(std::move(categories), 1, std::nullopt);
    stage.keep.push_back(container);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ManageRoomCategoriesPage(*container));
}

}  // namespace

GALLERY_SCENE(u"chat_list_category_chips"_s, QSize(420, 330), galleryCategoryChips);

GALLERY_SCENE(u"chat_list_category_manager"_s, QSize(420, 520),
              [](GalleryStage& stage) { galleryCategoryManager(stage, kChipSceneCategories); });

// An empty list shows what the page offers before the first category has been made.
GALLERY_SCENE(u"chat_list_category_manager_empty"_s, QSize(420, 420),
              [](GalleryStage& stage) { galleryCategoryManager(stage, {}); });
