// The meet-room entry banner on the root messenger, over a conversation.
#include "core/config/theme/app_theme.h"
#include "core/widgets/root_messenger.h"
#include "features/notifications/meet_enter/mirt_meet_enter_banner.h"
#include "gallery.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Puts a few chat lines behind the banner, in the colours of the stage's theme, so it is seen over
// content.
void meetEnterBackdrop(GalleryStage& stage) {
    const auto& theme = AppTheme::of(stage.brightness);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    const QStringList lines = {u"王小明：十點的週會在大會議室，記得帶筆電"_s, u"陳怡君：我先進去開投影 🙌"_s,
                               u"林志豪：收到，馬上到"_s};
    for (const auto& line : lines) {
        auto* bubble = new QLabel(line);
        bubble->setFont(theme.font(AppTextStyle::bodyLarge));
        bubble->setStyleSheet(u"background: %1; color: %2; border-radius: 16px; padding: 10px 14px;"_s.arg(
            theme.colors.surfaceContainerHigh.name(), theme.colors.onSurface.name()));
        // Aligning to the left keeps each bubble as wide as its text; otherwise the layout would
        // stretch it across the row.
        layout->addWidget(bubble, 0, Qt::AlignLeft);
    }
    layout->addStretch();
}

// The banner call takes no parent widget, so the root messenger is attached to this stage before
// the event is shown. The callback is empty because nothing has to follow from the banner here.
void meetEnterShow(GalleryStage& stage, bool guest, const QString& name) {
    meetEnterBackdrop(stage);
    mirtRootMessengerKey().attach(stage.root);
    MirtMeetRoomEnterEvent event;
    event.code = u"abcde12345"_s;
    event.roomName = u"大會議室（12F）"_s;
    event.name = name;
    event.guest = guest;
    mirtShowMeetEnterBanner(event, [](const MirtMeetRoomEnterEvent&) {});
}

GALLERY_SCENE(u"meet_enter_banner"_s, QSize(720, 360),
              [](GalleryStage& stage) { meetEnterShow(stage, false, u"陳怡君"_s); });

// The narrow stage and a 32 character name leave the text little room, unlike the wide scene
// above.
GALLERY_SCENE(u"meet_enter_banner_guest"_s, QSize(420, 360),
              [](GalleryStage& stage) { meetEnterShow(stage, true, u"Alexandra Montgomery-Fitzwilliam"_s); });

}  // namespace
