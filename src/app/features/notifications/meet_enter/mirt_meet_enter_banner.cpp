/*
 * Shows one snackbar per meeting code and rewrites it in place when a newer entry arrives. A
 * process-wide map leads from the code to a holder with the newest event and the text the bar
 * follows; showing a banner inserts the holder and closing the bar takes it out. Nothing locks the
 * map, so the calls belong on the GUI thread.
 */
#include "features/notifications/meet_enter/mirt_meet_enter_banner.h"

#include "core/widgets/overlays/snack_bar.h"
#include "core/widgets/root_messenger.h"
#include "features/meeting/models/mirt_meet_room_enter_text.h"

#include <QtCore/QHash>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// What a code's banner shows: its newest entry.
struct MeetEnterBannerHolder {
    // Read when the button is pressed, not when the bar is built, so it must be replaced together
    // with the text.
    MirtMeetRoomEnterEvent event;
    // The same object the bar follows; a new text has to be set on it, not put in its place.
    std::shared_ptr<MirtSnackBarText> text;
};

QString meetEnterSentence(const MirtMeetRoomEnterEvent& e) { return mirtMeetRoomEnterText(e.guest, e.name, e.roomName); }

// Lives as long as the process; an entry as long as its banner.
QHash<QString, std::shared_ptr<MeetEnterBannerHolder>>& pendingMeetEnterBanners() {
    static QHash<QString, std::shared_ptr<MeetEnterBannerHolder>> banners;
    return banners;
}

}  // namespace

bool mirtShowMeetEnterBanner(const MirtMeetRoomEnterEvent& event,
                             std::function<void(const MirtMeetRoomEnterEvent&)> enter) {
    auto* root = mirtRootMessengerKey().currentHost();
    auto* host = root ? MirtSnackBarHost::nearest(root) : nullptr;
    // Checked before the map is touched: a holder without a bar would never be removed and would
    // swallow later entries of its code.
    if (!host) return false;
    auto& banners = pendingMeetEnterBanners();
    // An update keeps the bar's first enter callback; the one passed with the newer entry is
    // dropped.
    if (const auto it = banners.constFind(event.code); it != banners.cend()) {
        (*it)->event = event;
        (*it)->text->setText(meetEnterSentence(event));
        return true;
    }
    auto holder = std::make_shared<MeetEnterBannerHolder>(
        MeetEnterBannerHolder{event, std::make_shared<MirtSnackBarText>(meetEnterSentence(event))});
    // Stored before the bar is shown, so the close callback finds it whenever it runs.
    banners.insert(event.code, holder);
    std::weak_ptr<MeetEnterBannerHolder> weak = holder;
    const QString code = event.code;
    host->show(MirtSnackBarSpec()
                   .withKey(u"meetEnterBanner"_s)
                   .withIcon(u"meeting_room"_s)
                   .following(holder->text)
                   .withDuration(8000)
                   .asLasting()
                   .withAction(u"進入"_s,
                               // Held here: the bar closes (and leaves the map) before this runs.
                               [holder, enter = std::move(enter)] {
                                   if (enter) enter(holder->event);
                               })
                   .onClose([code, weak] {
                       auto& all = pendingMeetEnterBanners();
                       const auto it = all.find(code);
                       // Compares the holder as well as the code, so a late close of an old bar
                       // cannot remove the holder of a newer banner for the same meeting.
                       if (it != all.end() && *it == weak.lock()) all.erase(it);
                   }),
               MirtSnackBarMode::replace);
    return true;
}

int mirtPendingMeetEnterBanners() { return static_cast<int>(pendingMeetEnterBanners().size()); }
