// The call entry points of a conversation over a scripted controller: the header's call buttons
// in each case, the live call's banner (ringing and running) and the three finished-call cards.
#include "core/config/theme/app_theme.h"
#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/providers/app_providers.h"
#include "features/call/call_enabled.h"
#include "features/call/views/call_record_card.h"
#include "features/call/views/mirt_active_call_banner.h"
#include "features/call/views/mirt_call_buttons.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "foundation/state/provider_container.h"
#include "gallery.h"
#include "platform/preferences/preferences_store.h"
#include "support/fake_call_controller.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace call_entry_scenes {

// A container whose scripted controller shows state, kept by the stage.
ProviderContainer& entryContainer(GalleryStage& stage, MirtCallState state, std::optional<qint64> starting = {}) {
    // An outer shared pointer holds the slot for the controller, so the slot has a fixed address
    // to pass to overrideIn and can be kept by the stage. The slot starts out null and must be
    // filled before it is dereferenced below.
    auto fake = std::make_shared<std::shared_ptr<FakeCallController>>();
    std::vector<ProviderOverride> o;
    o.push_back(preferencesStoreProvider.overrideWithValue(
        std::shared_ptr<PreferencesStore>(std::make_shared<InMemoryPreferencesStore>())));
    o.push_back(apiClientProvider.overrideWith(
        [](Ref) { return std::make_shared<ApiClient>(ApiClientSettings{}, MirtClock::system()); }));
    o.push_back(mirtChatRepositoryProvider.overrideWithValue(nullptr));
    o.push_back(mirtCallEnabledProvider.overrideWithValue(true));
    o.push_back(FakeCallController::overrideIn(fake.get()));
    auto container = std::make_shared<ProviderContainer>(std::move(o));
    stage.keep.push_back(container);
    // Listening makes the container create the controller, which fills the slot, so this has to
    // come before starting and publish. The callback is empty because only the creation and the
    // lasting subscription matter.
    stage.keep.push_back(std::make_shared<Subscription>(
        container->listen(mirtCallControllerProvider, [](const auto&, const auto&) {})));
    // The override was given only a raw pointer to the slot, so the slot is kept alive along with
    // the container.
    stage.keep.push_back(fake);
    (*fake)->starting = starting;
    (*fake)->publish(std::move(state));
    // The reference stays valid after return because stage.keep shares ownership of the container.
    return *container;
}

// Call 70 always belongs to room 3 and was started by user 2. Participant ids count up from that
// user, so people = 3 gives 2, 3 and 4, and 0 gives an empty list.
MirtCallView entryCall(MirtCallKind kind, MirtCallStatus status, int people) {
    MirtCallView c;
    c.id = 70;
    c.roomId = 3;
    c.kind = kind;
    c.status = status;
    c.startedBy = 2;
    c.startedByName = u"王小明"_s;
    for (int i = 0; i < people; ++i) c.participants.append(i + 2);
    return c;
}

// The key 3 has to match the roomId in entryCall and the room id that the scenes pass to the
// buttons and banners. Only calls is filled, not current, so the room has a live call that the
// viewer has not joined.
MirtCallState entryLive(MirtCallKind kind, MirtCallStatus status, int people) {
    MirtCallState s;
    s.calls.insert(3, entryCall(kind, status, people));
    return s;
}

// The new label has no parent yet, so the theme is looked up through context, a widget already on
// the stage.
QLabel* entryCaption(const QString& text, QWidget* context) {
    auto* label = new QLabel(text);
    label->setFont(AppTheme::of(context).font(AppTextStyle::labelMedium));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, AppTheme::of(context).colors.onSurfaceVariant);
    label->setPalette(pal);
    return label;
}

// One header line as the conversation draws it: the room's name, then the call controls.
QWidget* entryHeader(const QString& caption, QWidget* buttons, QWidget* context) {
    auto* row = new QWidget;
    row->setObjectName(u"galleryHeader"_s);
    row->setFixedHeight(60);
    const auto& c = AppTheme::of(context).colors;
    // The object name in the selector keeps the background and the bottom border on the row
    // itself, away from the labels and buttons inside it.
    row->setStyleSheet(u"#galleryHeader { background: %1; border-bottom: 1px solid %2; }"_s.arg(
        c.surface.name(), c.outlineVariant.name()));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(16, 0, 8, 0);
    auto* title = new QLabel(u"設計組"_s);
    title->setFont(AppTheme::of(context).font(AppTextStyle::titleMedium));
    h->addWidget(title);
    h->addSpacing(12);
    h->addWidget(entryCaption(caption, context));
    // The stretch pushes the call controls to the right edge, however long the caption is.
    h->addStretch(1);
    h->addWidget(buttons);
    return row;
}

// Each header gets its own container, because a controller publishes one state and the five rows
// must be visible together.
GALLERY_SCENE(u"call_entry_buttons"_s, QSize(560, 400), [](GalleryStage& stage) {
    auto* col = new QVBoxLayout(stage.root);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    QWidget* ctx = stage.root;
    // Here current is set and connected, so the viewer is in a call, while calls stays empty.
    MirtCallState mine;
    mine.current = entryCall(MirtCallKind::voice, MirtCallStatus::active, 2);
    mine.connState = MirtCallConnState::connected;
    // Dialling has a connecting state but no current call yet; the room being dialled is passed
    // separately as starting, which is 3 in both rows that use it.
    MirtCallState dialling;
    dialling.connState = MirtCallConnState::connecting;
    col->addWidget(entryHeader(u"可撥打"_s, new MirtCallButtons(entryContainer(stage, {}), 3, false), ctx));
    col->addWidget(entryHeader(u"通話中"_s, new MirtCallButtons(entryContainer(stage, mine), 3, false), ctx));
    col->addWidget(entryHeader(u"進行中的通話"_s,
                               new MirtCallButtons(entryContainer(stage, entryLive(MirtCallKind::video,
                                                                                  MirtCallStatus::active, 3)),
                                                   3, false),
                               ctx));
    // This row and the next share the same dialling state and differ only in the last argument,
    // true here for the narrow form. The state is passed by value, so the first use leaves it
    // intact for the second.
    col->addWidget(entryHeader(u"撥號中（窄）"_s, new MirtCallButtons(entryContainer(stage, dialling, 3), 3, true),
                               ctx));
    col->addWidget(entryHeader(u"撥號中"_s, new MirtCallButtons(entryContainer(stage, dialling, 3), 3, false), ctx));
    col->addStretch(1);
});

GALLERY_SCENE(u"call_entry_banner_cards"_s, QSize(560, 420), [](GalleryStage& stage) {
    auto* col = new QVBoxLayout(stage.root);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    // The first banner is for a ringing video call with one participant and the second for a
    // running voice call with three, both in room 3.
    col->addWidget(new MirtActiveCallBanner(
        entryContainer(stage, entryLive(MirtCallKind::video, MirtCallStatus::ringing, 1)), 3));
    col->addSpacing(4);
    col->addWidget(new MirtActiveCallBanner(
        entryContainer(stage, entryLive(MirtCallKind::voice, MirtCallStatus::active, 3)), 3));
    col->addSpacing(12);
    // Finished calls are described by their own meta, so the three cards can share one container
    // with a default state.
    auto& idle = entryContainer(stage, {});
    const auto record = [&](qint64 id, MirtCallKind kind, MirtCallStatus status, qint64 secs, bool group) {
        MirtCallEndedMeta m;
        m.callId = id;
        m.kind = kind;
        m.status = status;
        m.durationSec = secs;
        return new CallRecordCard(m, u"下午 3:42"_s, 3, true, group, idle.handle());
    };
    // 754 seconds is 12 minutes 34 seconds. The missed and declined calls never ran, so their
    // duration is 0, and only this first card is marked as a group call.
    col->addWidget(record(1, MirtCallKind::video, MirtCallStatus::ended, 754, true));
    col->addWidget(record(2, MirtCallKind::voice, MirtCallStatus::missed, 0, false));
    col->addWidget(record(3, MirtCallKind::voice, MirtCallStatus::declined, 0, false));
    col->addStretch(1);
});

}  // namespace call_entry_scenes
