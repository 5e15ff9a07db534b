// The meeting list: the global list with meet rooms, live, upcoming and ended meetings; a room's
// list with nothing in it.
#include "features/meeting/screens/meeting_list_screen.h"
#include "gallery.h"
#include "meeting/meeting_list_fixture.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

void galleryMeetingList(GalleryStage& stage, bool filled, std::optional<qint64> roomId) {
    auto world = std::make_shared<MeetingListWorld>();
    if (filled) world->fill();
    world->build();
    stage.keep.push_back(world);
    auto* screen = new MeetingListScreen(*world->container, roomId, {}, &world->clock, stage.root);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

GALLERY_SCENE(u"meeting_list"_s, QSize(720, 1100), [](GalleryStage& stage) { galleryMeetingList(stage, true, std::nullopt); });
GALLERY_SCENE(u"meeting_list_room_empty"_s, QSize(720, 420), [](GalleryStage& stage) { galleryMeetingList(stage, false, 10); });
