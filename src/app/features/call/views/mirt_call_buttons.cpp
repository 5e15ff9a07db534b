/*
 * Builds the header's call controls once, all hidden, and afterwards only switches their
 * visibility, icons and enabled state. Render settles on one case from the watched call state and
 * the compact flag, and the scope runs it again when the watched state changes. It also leaves the
 * id of the joinable call in a member, which the join button's handler reads when clicked. Joins
 * and starts check the container and the connecting state again at the click and then run as
 * spawned tasks.
 */
#include "features/call/views/mirt_call_buttons.h"

#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/mirt_tooltip.h"
#include "features/call/call_enabled.h"
#include "features/call/controller/mirt_call_controller_providers.h"
#include "features/call/views/mirt_start_call.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>

using namespace Qt::StringLiterals;

namespace {
// The button shows an icon only, so the tooltip text also serves as its accessible name. It starts
// hidden and takes no room in the layout until render shows it. The 22 pixel icon in a 40 pixel
// square leaves 9 pixels of clickable margin on each side.
QToolButton* callHeaderButton(const QString& key, const QString& icon, const QString& tooltip, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(key);
    b->setIcon(MirtIcons::icon(icon));
    b->setIconSize(QSize(22, 22));
    b->setAutoRaise(true);
    b->setFixedSize(40, 40);
    b->setCursor(Qt::PointingHandCursor);
    b->setAccessibleName(tooltip);
    mirtSetTooltip(b, tooltip);
    b->hide();
    return b;
}

// The accessible name doubles as the record of the last tooltip, so a render that changes nothing
// leaves the tooltip alone. This holds only while the name and the tooltip are set together, as
// here and in callHeaderButton.
void setCallTooltip(QToolButton* b, const QString& tooltip) {
    if (b->accessibleName() == tooltip) return;
    b->setAccessibleName(tooltip);
    mirtSetTooltip(b, tooltip);
}
}  // namespace

QColor mirtCallGreen() { return {0x43, 0xA0, 0x47}; }

MirtCallButtons::MirtCallButtons(ProviderContainer& container, qint64 roomId, bool compact, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _roomId(roomId), _compact(compact) {
    setObjectName(u"callButtons"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _return = callHeaderButton(u"callReturnButton"_s, u"phone_in_talk"_s, u"回到通話"_s, this);
    // Replaces the uncoloured icon the helper has just set, to mark the way back to a running call
    // in green.
    _return->setIcon(MirtIcons::icon(u"phone_in_talk"_s, mirtCallGreen()));
    _join = callHeaderButton(u"callJoinButton"_s, u"call"_s, u"加入通話"_s, this);
    _dialling = new MirtSpinner(18, 2, this);
    _dialling->setObjectName(u"callConnectingIndicator"_s);
    _dialling->setAccessibleName(u"撥號中"_s);
    mirtSetTooltip(_dialling, u"撥號中"_s);
    _dialling->hide();
    _voice = callHeaderButton(u"callVoiceButton"_s, u"call_outlined"_s, u"語音通話"_s, this);
    _video = callHeaderButton(u"callVideoButton"_s, u"videocam_outlined"_s, u"視訊通話"_s, this);
    row->addWidget(_return);
    row->addWidget(_join);
    row->addWidget(_dialling, 0, Qt::AlignCenter);
    row->addWidget(_voice);
    row->addWidget(_video);

    connect(_return, &QToolButton::clicked, this, [this] {
        if (auto* c = _container.get()) c->notifier(mirtCallControllerProvider)->expand();
    });
    connect(_join, &QToolButton::clicked, this, [this] {
        auto* c = _container.get();
        // The id is zero whenever the join is not on offer, so a late click ends here.
        if (!c || mirtCallConnecting(*c) || !_joinCallId) return;
        auto ctl = c->notifier(mirtCallControllerProvider);
        mirtSpawn(mirtRunCallAction(QPointer<QWidget>(this), u"加入通話"_s, ctl->join(_joinCallId)),
                  u"call join from header"_s);
    });
    // Shared by both start buttons, which differ only in the kind. The task is given a guarded
    // pointer and the container handle, not raw references, since it may go on after this widget
    // is gone.
    const auto start = [this](MirtCallKind kind) {
        auto* c = _container.get();
        if (!c || mirtCallConnecting(*c)) return;
        mirtSpawn(mirtStartCall(QPointer<QWidget>(this), _container, _roomId, kind), u"call start from header"_s);
    };
    connect(_voice, &QToolButton::clicked, this, [start] { start(MirtCallKind::voice); });
    connect(_video, &QToolButton::clicked, this, [start] { start(MirtCallKind::video); });
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

MirtCallButtons::~MirtCallButtons() = default;

// The flag is a plain member that the scope does not watch, so the change has to render by hand.
void MirtCallButtons::setCompact(bool compact) {
    if (compact == _compact) return;
    _compact = compact;
    render();
}

// All watches come before the branches, so a change in a case not shown now still triggers a
// render. The order of the branches is the priority: the user's own call in this room, then the
// room's live call, then the compact form, then the starts.
void MirtCallButtons::render() {
    auto* c = _container.get();
    if (!c || !_scope) return;
    const bool enabled = _scope->watch(mirtCallEnabledProvider);
    const qint64 roomId = _roomId;
    const bool here = _scope->watch(mirtCallControllerProvider, [roomId](const MirtCallState& s) {
        return s.current && s.current->roomId == roomId;
    });
    const bool connecting = _scope->watch(mirtCallControllerProvider, [](const MirtCallState& s) {
        return s.connState == MirtCallConnState::connecting;
    });
    const auto live = _scope->watch(mirtRoomActiveCallProvider(roomId));
    // Read, not watched: it is set with the connecting state that triggers this render.
    const auto startingRoom = c->notifier(mirtCallControllerProvider)->startingRoomId();

    bool showReturn = false, showJoin = false, showDialling = false, showStarts = false;
    if (enabled && here) {
        showReturn = true;
    } else if (enabled && live) {
        showJoin = true;
        _joinCallId = live->id;
        const bool video = live->kind == MirtCallKind::video;
        _join->setIcon(MirtIcons::icon(video ? u"videocam"_s : u"call"_s, mirtCallGreen()));
        // The count is part of the tooltip, so with three people it reads 加入通話（3 人） and is renewed
        // when somebody joins or leaves.
        setCallTooltip(_join, u"加入通話（"_s + QString::number(live->participants.size()) + u" 人）"_s);
        _join->setEnabled(!connecting);
    } else if (enabled && _compact) {
        // The spinner belongs to the room where the start was made: while a start in room 7
        // connects, the compact header of room 7 shows it and that of room 9 stays empty.
        showDialling = connecting && startingRoom == roomId;
    } else if (enabled) {
        showStarts = true;
        _voice->setEnabled(!connecting);
        _video->setEnabled(!connecting);
    }
    // Forgets the former call as soon as the join is no longer shown, so that the click handler
    // cannot act on an old id.
    if (!showJoin) _joinCallId = 0;
    // Visibility is set here for all five controls from flags that begin as false, so whatever the
    // chosen case does not name gets hidden. A new case only has to raise its own flag.
    _return->setVisible(showReturn);
    _join->setVisible(showJoin);
    _dialling->setVisible(showDialling);
    _voice->setVisible(showStarts);
    _video->setVisible(showStarts);
}
