// The call views over a scripted controller: the call screen with 0, 1, 4 and 10 remote
// participants, the minimised pill and the lost-call banner over a page, the incoming panel
// (voice and video) and the switch prompt.
#include "core/config/theme/app_theme.h"
#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/providers/app_providers.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/call/views/mirt_call_overlay.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"
#include "support/fake_call_controller.h"

#include <QtGui/QPainter>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A stand-in page under the overlay: a header with the room's name and a few message lines.
class GalleryCallPage final : public QWidget {
protected:
    // Draws in back-to-front order: background, a 60 pixel header with a one pixel rule beneath
    // it, then the bubbles. Colours and fonts come from the theme found through this widget, so
    // the page follows the scene's brightness.
    void paintEvent(QPaintEvent*) override {
        const auto& theme = AppTheme::of(this);
        const auto& c = theme.colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), c.surfaceContainerLowest);
        p.fillRect(QRect(0, 0, width(), 60), c.surface);
        p.fillRect(QRect(0, 60, width(), 1), c.outlineVariant);
        p.setPen(c.onSurface);
        p.setFont(theme.font(AppTextStyle::titleMedium));
        p.drawText(QRect(20, 0, width() - 40, 60), Qt::AlignVCenter, u"設計組"_s);
        p.setFont(theme.font(AppTextStyle::bodyMedium));
        const QStringList lines{u"下午的評審改到三點"_s, u"好，我會帶原型過去"_s, u"記得把新版圖示一起放上去"_s};
        int y = 110;
        for (int i = 0; i < lines.size(); ++i) {
            // Odd rows belong to the user and sit on the right, so of the three lines the second
            // is the user's own.
            const bool mine = i % 2 == 1;
            // The extra 28 leaves 14 pixels on each side of the centred text. The width is
            // measured with the bodyMedium font, so that font must be set on the painter before
            // this loop.
            const int w = p.fontMetrics().horizontalAdvance(lines[i]) + 28;
            const QRect bubble(mine ? width() - 24 - w : 24, y, w, 38);
            // The pen is cleared because drawRoundedRect would otherwise outline the bubble in the
            // last text colour. It is set again before the text, which would not show without a
            // pen.
            p.setPen(Qt::NoPen);
            p.setBrush(mine ? c.primaryContainer : c.surfaceContainerHigh);
            p.drawRoundedRect(bubble, 18, 18);
            p.setPen(mine ? c.onPrimaryContainer : c.onSurface);
            p.drawText(bubble, Qt::AlignCenter, lines[i]);
            // Each bubble is 38 high, so a step of 58 leaves a gap of 20: the tops fall at 110,
            // 168 and 226.
            y += 58;
        }
    }
};

MirtRoomView galleryCallRoom(qint64 id, MirtRoomType type, QString name) {
    MirtRoomView r;
    r.id = id;
    r.type = type;
    r.name = std::move(name);
    return r;
}

// Derives a participant from the number i, which must differ within a call because it becomes both
// the user id and the identity, as in u:4 for 4.
MirtCallParticipant galleryPerson(int i, QString name, bool local = false) {
    MirtCallParticipant p;
    p.identity = u"u:"_s + QString::number(i);
    p.userId = i;
    p.name = std::move(name);
    p.isLocal = local;
    // Mixes microphone states among the remotes: numbers 2, 5 and 8 are muted, the rest of 1 to 10
    // are not. With one remote the microphone is therefore on, and that same remote is the one
    // speaking.
    p.micOn = i % 3 != 2;
    p.speaking = i == 1;
    return p;
}

// Builds call 70, started by user 2. The started flag sets two things that belong together: an
// active call gets a start time, a ringing one has none.
MirtCallView galleryCall(qint64 roomId, MirtCallKind kind, bool started) {
    MirtCallView c;
    c.id = 70;
    c.roomId = roomId;
    c.kind = kind;
    c.status = started ? MirtCallStatus::active : MirtCallStatus::ringing;
    c.startedBy = 2;
    c.startedByName = u"王小明"_s;
    // Set back 267 seconds from the real clock, so the call has lasted about 4:27 when the scene
    // is built, whatever the day. A fixed date would give a duration that grows with each run.
    if (started) c.startedAt = QDateTime::currentDateTimeUtc().addSecs(-(4 * 60 + 27)).toString(Qt::ISODate);
    return c;
}

// The overlay over the stand-in page, showing state.
void galleryCallOverlay(GalleryStage& stage, MirtCallState state) {
    // A shared slot for the controller. The inner pointer starts out null and is filled through
    // the override made from fake.get(), so it may be dereferenced only once the provider has
    // created its controller.
    auto fake = std::make_shared<std::shared_ptr<FakeCallController>>();
    std::vector<ProviderOverride> o;
    o.push_back(preferencesStoreProvider.overrideWithValue(
        std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
    o.push_back(apiClientProvider.overrideWith(
        [](Ref) { return std::make_shared<ApiClient>(ApiClientSettings{}, MirtClock::system()); }));
    // There is no repository behind these scenes; the rooms come from the mirtRoomProvider
    // override that follows.
    o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
    o.push_back(mirtRoomProvider.overrideWith([](Ref, qint64 id) {
        StreamController<std::optional<MirtRoomView>> c;
        // Room 9 is the group and any other id is a direct room, so a scene picks the kind of room
        // through the id it gives its call.
        const auto room = id == 9 ? galleryCallRoom(9, MirtRoomType::group, u"設計組"_s)
                                  : galleryCallRoom(id, MirtRoomType::direct, u"王小明"_s);
        // The room is sent when someone starts to listen, not when the stream is made, so the
        // first listener cannot miss it. It is captured by value because the local variable is
        // gone by then.
        c.setOnListen([room](auto send) { send(std::optional<MirtRoomView>(room)); });
        return c.stream();
    }));
    o.push_back(FakeCallController::overrideIn(fake.get()));
    auto container = std::make_shared<ProviderContainer>(std::move(o));
    // The overlay is given the container itself and not the shared pointer, so the stage has to
    // hold it for as long as the widgets live.
    stage.keep.push_back(container);
    // The callback is empty because the subscription itself is what matters: it keeps the
    // controller in use for the life of the scene. It is made before the state is published at the
    // end, which needs the slot to be filled.
    stage.keep.push_back(std::make_shared<Subscription>(
        container->listen(mirtCallControllerProvider, [](const auto&, const auto&) {})));
    stage.keep.push_back(fake);
    auto* layout = new QVBoxLayout(stage.root);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* overlay = new MirtCallOverlay(*container, stage.root);
    // The page is the overlay's child, so it stays beneath whatever call view the published state
    // brings up.
    overlay->setChild(new GalleryCallPage);
    layout->addWidget(overlay);
    (*fake)->publish(std::move(state));
}

// Builds a connected call with the remotes first, numbered from 1, and the user last as number
// 100. Scenes change the returned state before they show it. Fewer than 100 remotes keeps the ids
// distinct.
MirtCallState galleryInCall(qint64 roomId, MirtCallKind kind, int remotes) {
    static const QStringList names{u"王小明"_s, u"陳怡君"_s, u"張家豪"_s, u"李佩珊"_s, u"林志偉"_s,
                                   u"黃雅琪"_s, u"吳建宏"_s, u"蔡淑芬"_s, u"劉俊傑"_s, u"鄭美玲"_s};
    MirtCallState s;
    s.current = galleryCall(roomId, kind, true);
    s.connState = MirtCallConnState::connected;
    s.micOn = true;
    // True only for a video call without remotes, so call_screen_one and call_screen_four show
    // video calls in which the user's own camera is off.
    s.camOn = kind == MirtCallKind::video && remotes == 0;
    // Ten remotes use each name once; an eleventh would wrap round to the first name but still get
    // its own id, 11.
    for (int i = 0; i < remotes; ++i) s.participants.append(galleryPerson(i + 1, names[i % names.size()]));
    auto me = galleryPerson(100, u"林雅婷"_s, true);
    me.micOn = true;
    // Copied from the call's state so that the user's participant entry and the call's camera flag
    // agree.
    me.camOn = s.camOn;
    s.participants.append(me);
    s.audioOutputs = {{u"speaker"_s, u"喇叭"_s, MirtAudioOutputKind::speaker},
                      {u"bt-1"_s, u"AirPods Pro"_s, MirtAudioOutputKind::bluetooth}};
    s.speakerOn = true;
    return s;
}

// Starts from a connected call with nobody else in it and turns it back into a ringing one. The
// status and the start time have to be changed together, since galleryInCall sets both for a
// started call.
GALLERY_SCENE(u"call_screen_waiting"_s, QSize(900, 640), [](GalleryStage& stage) {
    auto s = galleryInCall(3, MirtCallKind::voice, 0);
    s.current->status = MirtCallStatus::ringing;
    s.current->startedAt.reset();
    galleryCallOverlay(stage, s);
});

GALLERY_SCENE(u"call_screen_one"_s, QSize(900, 640), [](GalleryStage& stage) {
    galleryCallOverlay(stage, galleryInCall(3, MirtCallKind::video, 1));
});

GALLERY_SCENE(u"call_screen_four"_s, QSize(900, 640), [](GalleryStage& stage) {
    auto s = galleryInCall(9, MirtCallKind::video, 4);
    // The participants stay in place; only the connection state differs from that of a healthy
    // call.
    s.connState = MirtCallConnState::reconnecting;
    galleryCallOverlay(stage, s);
});

// Ten remotes and the user make eleven participants, shown on a larger stage than the other call
// screens.
GALLERY_SCENE(u"call_screen_ten"_s, QSize(1100, 720), [](GalleryStage& stage) {
    galleryCallOverlay(stage, galleryInCall(9, MirtCallKind::voice, 10));
});

GALLERY_SCENE(u"call_pill"_s, QSize(720, 360), [](GalleryStage& stage) {
    auto s = galleryInCall(3, MirtCallKind::voice, 1);
    // The call itself is unchanged: current stays set, and this flag alone asks for the small
    // form.
    s.minimized = true;
    s.micOn = false;
    galleryCallOverlay(stage, s);
});

GALLERY_SCENE(u"call_lost_banner"_s, QSize(720, 360), [](GalleryStage& stage) {
    // Starts from an empty state, so there is a lost call but no current one.
    MirtCallState s;
    s.lostCall = galleryCall(3, MirtCallKind::voice, true);
    galleryCallOverlay(stage, s);
});

GALLERY_SCENE(u"call_incoming_voice"_s, QSize(720, 600), [](GalleryStage& stage) {
    MirtCallState s;
    // Passing false leaves the call ringing and without a start time. Room 3 is direct, so the
    // room and the caller have the same name.
    s.incoming = galleryCall(3, MirtCallKind::voice, false);
    galleryCallOverlay(stage, s);
});

GALLERY_SCENE(u"call_incoming_video_group"_s, QSize(720, 600), [](GalleryStage& stage) {
    MirtCallState s;
    // Room 9 resolves to the group, so here the room's name differs from the caller's.
    s.incoming = galleryCall(9, MirtCallKind::video, false);
    galleryCallOverlay(stage, s);
});

GALLERY_SCENE(u"call_switch_prompt"_s, QSize(900, 640), [](GalleryStage& stage) {
    auto s = galleryInCall(3, MirtCallKind::voice, 1);
    // The voice call in room 3 stays current while the video call in room 9 waits as the pending
    // switch; the prompt needs both.
    s.pendingSwitch = MirtCallSwitchStart{9, MirtCallKind::video};
    galleryCallOverlay(stage, s);
});

}  // namespace
