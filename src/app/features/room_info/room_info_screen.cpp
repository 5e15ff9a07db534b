/*
 * Builds the room information page, either as a side panel or as a full page, and keeps it in step
 * with the providers it watches. Provider changes lead to render(), which gathers one View
 * snapshot, picks the loading, failure or content page, and calls rebuild() only when the snapshot
 * differs from the one last drawn. Server actions go through run(), which allows one at a time and
 * marks the screen busy. Hiding the screen raises _generation, so work still in flight can no
 * longer touch what is shown. Coroutines hold the screen through a QPointer, since it may be gone
 * when they resume.
 */
#include "features/room_info/room_info_screen.h"

#include "core/config/theme/app_theme.h"
#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/mirt_switch.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "core/widgets/pages/mirt_page_bar.h"
#include "core/widgets/refresh/mirt_pull_to_refresh.h"
#include "features/auth/providers/auth_provider.h"
#include "features/call/call_enabled.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_notify_settings.h"
#include "features/chat/providers/mirt_presence_map.h"
#include "features/chat/providers/mirt_room_categories.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/avatar/mirt_presence.h"
#include "features/chat/views/mirt_block_report.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chat/views/rooms/chat_list_badges.h"
#include "features/chat/views/rooms/chat_list_format.h"
#include "features/group/temporary_room_fields.h"
#include "features/room_info/room_info_media.h"
#include "features/room_info/room_info_rules.h"
#include "features/room_info/room_info_view.h"
#include "features/room_info/room_info_widgets.h"
#include "foundation/async/spawn.h"
#include "foundation/records/wire_values.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QTimer>
#include <QtGui/QHideEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;


namespace {

constexpr int kRoomInfoMaxWidth = 720;

// Gives -1 when there is no session value, the user is not signed in or the profile is absent, so
// callers can compare ids without a separate signed-in check.
qint64 roomInfoMyId(const AsyncValue<AuthState>& session) {
    const auto state = session.valueOrNull();
    return state && state->isAuthenticated() && state->me() ? state->me()->user.id : -1;
}

// The label starts without a parent and belongs to whichever layout it is added to. context only
// supplies the theme, so it must be a live widget but does not own the result.
QLabel* roomInfoLabel(const QString& text, AppTextStyle style, const QColor& colour, QWidget* context) {
    auto* label = new QLabel(text);
    label->setFont(AppTheme::of(context).font(style));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// The button shows only an icon, so the tip doubles as its accessible name. As with roomInfoLabel,
// context lends the theme and the layout takes ownership.
QToolButton* roomInfoEditButton(const QString& key, const QString& tip, QWidget* context) {
    auto* button = new QToolButton;
    button->setObjectName(key);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(20, 20));
    button->setIcon(MirtIcons::icon(u"edit"_s, AppTheme::of(context).colors.onSurfaceVariant));
    return button;
}

}  // namespace

RoomInfoScreen::RoomInfoScreen(ProviderContainer& container, qint64 roomId, RoomInfoParams params,
                               MirtClock& clock, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _roomId(roomId), _params(std::move(params)),
      _clock(clock.handle()) {
    setObjectName(u"roomInfoScreen"_s);
    const auto& c = AppTheme::of(this).colors;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A panel draws its own fixed title bar, while a full page takes the shared page bar, which
    // needs the container.
    if (_params.panel) {
        auto* bar = new QWidget(this);
        bar->setObjectName(u"roomInfoBar"_s);
        bar->setFixedHeight(56);
        auto* barLayout = new QHBoxLayout(bar);
        barLayout->setContentsMargins(20, 0, 12, 0);
        auto* title = roomInfoLabel(u"聊天室資訊"_s, AppTextStyle::titleLarge, c.onSurface, this);
        title->setObjectName(u"roomInfoTitle"_s);
        barLayout->addWidget(title, 1);
        layout->addWidget(bar);
    } else {
        layout->addWidget(mirtPageBar(container, u"聊天室資訊"_s));
    }
    // The busy bar sits above the stack and not inside a page, so it can show over the loading,
    // failure and content pages alike.
    _busyBar = new RoomInfoBusyBar(this);
    _busyBar->setObjectName(u"roomInfoBusy"_s);
    layout->addWidget(_busyBar);

    _stack = new QStackedWidget;
    _loading = new QWidget;
    _loading->setObjectName(u"roomInfoLoading"_s);
    auto* loadingLayout = new QVBoxLayout(_loading);
    loadingLayout->addWidget(new MirtSpinner(32, 3, _loading), 0, Qt::AlignCenter);
    _stack->addWidget(_loading);

    _failed = new QWidget;
    _failed->setObjectName(u"roomInfoFailed"_s);
    auto* failedLayout = new QVBoxLayout(_failed);
    failedLayout->setContentsMargins(24, 24, 24, 24);
    failedLayout->setSpacing(12);
    // The stretches of 1 above and 2 below place the message higher than the middle: with 300
    // pixels to spare, 100 go above it and 200 below.
    failedLayout->addStretch(1);
    _failedText = roomInfoLabel(QString(), AppTextStyle::bodyMedium, c.onSurfaceVariant, this);
    _failedText->setObjectName(u"roomInfoError"_s);
    _failedText->setAlignment(Qt::AlignCenter);
    _failedText->setWordWrap(true);
    failedLayout->addWidget(_failedText);
    auto* retry = new QPushButton(u"重試"_s);
    retry->setObjectName(u"roomInfoRetry"_s);
    mirtStyleButton(retry, MirtButtonStyle::text);
    // The outline is appended to the sheet that mirtStyleButton has just set, so this must follow
    // that call. Setting a sheet of its own would drop the shared style.
    retry->setStyleSheet(retry->styleSheet() + u"QPushButton { border: 1px solid %1; border-radius: 20px; }"_s.arg(c.outline.name()));
    connect(retry, &QPushButton::clicked, this, [this] { reloadDetail(); });
    failedLayout->addWidget(retry, 0, Qt::AlignCenter);
    failedLayout->addStretch(2);
    _stack->addWidget(_failed);

    _scroll = new QScrollArea;
    _scroll->setObjectName(u"roomInfoList"_s);
    _scroll->setFrameShape(QFrame::NoFrame);
    // The holder must follow the viewport's width, because the spacers inside it are what centre
    // the content.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mirtUseThinScrollBars(_scroll);
    auto* holder = new QWidget;
    holder->setAutoFillBackground(false);
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->setSpacing(0);
    // The content takes the width up to its limit; the rest is shared on both sides.
    holderLayout->addStretch(0);
    holderLayout->addStretch(0);
    _scroll->setWidget(holder);
    _scroll->viewport()->setAutoFillBackground(false);
    _stack->addWidget(_scroll);

    // The pull callback starts a coroutine that can outlast the screen, so it captures a QPointer
    // and not this. refresh() takes the same pointer by value for that reason.
    const QPointer<RoomInfoScreen> self(this);
    _pull = new MirtPullToRefresh(_stack, [self] { return refresh(self); });
    _pull->setClock(clock);
    _pull->track(_scroll);
    layout->addWidget(_pull, 1);

    // The scope comes after all the widgets, because render() writes to the busy bar, the failure
    // text and the stack. The direct call that follows draws the first state and registers the
    // watches; render() uses _scope, so it cannot run before this assignment.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

RoomInfoScreen::~RoomInfoScreen() = default;

// Tells a coroutine whether it may still touch the screen. The pointer is tested first, as
// _generation can be read only while the screen exists; a matching number then means no hide has
// cut the work off since it began.
bool RoomInfoScreen::current(const QPointer<RoomInfoScreen>& self, int generation) {
    return self && self->_generation == generation;
}

void RoomInfoScreen::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window is still showing the page; a closed panel or a left page is not.
    if (event->spontaneous()) return;
    // Cuts off any action still running. If run() began at generation 3, this makes it 4, so when
    // the action ends current() is false: no error is shown and busy is not cleared by it. That
    // matters if the screen has been shown again and a newer action is by then running under
    // generation 4.
    ++_generation;
    // run() will no longer clear the flag for the action just cut off, so it has to be cleared
    // here. When nothing was running there is nothing to redraw.
    if (!_busy) return;
    // Not rebuilt here: the hide may come from the window being torn down, when no widget may be
    // made. The redraw waits for the loop and is dropped with the screen.
    _busy = false;
    _avatarUploading = false;
    _busyBar->setVisible(false);
    QTimer::singleShot(0, this, [this] { render(); });
}

void RoomInfoScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitContent();
}

void RoomInfoScreen::fitContent() {}

// Busy is part of the View, so a change makes render() rebuild the content with its controls
// disabled or enabled again.
void RoomInfoScreen::setBusy(bool busy) {
    _busy = busy;
    render();
}

// Prefers the repository's server time, so that mute ends are judged by the server's clock and not
// by the device's. Without a repository it falls back to the screen's clock, and without that to
// the system time in UTC.
QDateTime RoomInfoScreen::now() const {
    auto* container = _container.get();
    const auto repository = container ? container->read(mirtChatRepositoryProvider) : nullptr;
    if (repository) return repository->serverNow();
    auto* clock = _clock.get();
    return clock ? clock->now() : QDateTime::currentDateTimeUtc();
}

// Serves both the retry button and the pull to refresh. It returns without waiting: the repository
// request is started on its own, and invalidating the provider makes the detail load again. Its
// outcome reaches the page through render(), so a failure needs no handling here.
void RoomInfoScreen::reloadDetail() {
    auto* container = _container.get();
    if (!container) return;
    if (auto repository = container->read(mirtChatRepositoryProvider)) {
        // The lambda captures nothing and takes its values as parameters, because these are copied
        // into the coroutine and live until it ends. Captures would sit in the closure, which is
        // destroyed when this block is left while the request may still be waiting.
        auto loading = [](std::shared_ptr<MirtChatRepository> repo, qint64 roomId) -> QCoro::Task<void> {
            try {
                auto asking = repo->roomDetail(roomId, false, true);
                co_await std::move(asking);
            } catch (const std::exception&) {
                // The provider below asks again and shows its own outcome.
            }
        };
        mirtSpawn(loading(repository, _roomId));
    }
    container->invalidate(mirtRoomDetailProvider(_roomId));
}

// The pull lasts until the detail has loaded or failed. The media list is invalidated as well but
// not waited for. Nothing reads self after the await, so the screen may be destroyed meanwhile.
QCoro::Task<void> RoomInfoScreen::refresh(QPointer<RoomInfoScreen> self) {
    if (!self) co_return;
    self->reloadDetail();
    auto* container = self->_container.get();
    if (!container) co_return;
    container->invalidate(roomMediaProvider(self->_roomId));
    try {
        auto loading = container->future(mirtRoomDetailProvider(self->_roomId));
        co_await std::move(loading);
    } catch (const std::exception&) {
        // The failure shows through the detail's state.
    }
}

// Goes to a location through go when replace is set and through push otherwise. It does nothing
// when there is no navigator or the wanted function is not set.
void RoomInfoScreen::navigate(const QString& location, bool replace) {
    auto* container = _container.get();
    const auto nav = container ? container->read(mirtPageNavigatorProvider) : nullptr;
    if (!nav) return;
    if (replace && nav->go) nav->go(location);
    if (!replace && nav->push) nav->push(location);
}

// Runs one server action with the screen marked busy. False means either that the action failed or
// that it never started, because another was running or there was no repository. True can come
// back after the screen was hidden or destroyed, so a caller must check self again before using
// it. The action is held by value, which keeps its captures alive until the coroutine ends.
QCoro::Task<bool> RoomInfoScreen::run(QPointer<RoomInfoScreen> self, QString label, Action action) {
    if (!self || self->_busy) co_return false;
    auto* container = self->_container.get();
    auto repository = container ? container->read(mirtChatRepositoryProvider) : nullptr;
    if (!repository) co_return false;
    // Taken before the await, so that a hide during the action can be noticed afterwards.
    const int generation = self->_generation;
    self->setBusy(true);
    bool ok = true;
    try {
        auto acting = action(std::move(repository));
        co_await std::move(acting);
    } catch (const std::exception&) {
        ok = false;
        // The failure is reported only if the screen is still the one that started the action;
        // otherwise the caller learns of it through the false result alone.
        if (current(self, generation)) showMirtError(self, label, std::current_exception());
    }
    // Clears busy only for its own generation. After a hide, hideEvent() has already cleared it,
    // and a newer action may have set it again.
    if (current(self, generation)) self->setBusy(false);
    co_return ok;
}

// Only an explicit yes gives true; any other dialog result, or a screen already gone, counts as a
// refusal. The screen may be destroyed while the dialog is open, so callers must check self after
// awaiting this.
QCoro::Task<bool> RoomInfoScreen::confirm(QPointer<RoomInfoScreen> self, QString key, QString actionLabel,
                                          QString content, QString title, bool danger) {
    if (!self) co_return false;
    MirtConfirmSpec spec;
    spec.title = title;
    spec.message = content;
    spec.actionLabel = actionLabel;
    spec.destructive = danger;
    spec.actionKey = key;
    auto asking = MirtConfirmDialog::confirm(self, std::move(spec));
    const MirtDialogResult result = co_await std::move(asking);
    co_return result == MirtDialogResult::yes;
}

// Collects everything the page shows into one View, then decides which page to show. All the
// watches run before the first branch on their values, so each stays registered whichever page is
// chosen. Anything that should cause a redraw has to be in the View, because the comparison near
// the end sees nothing else.
void RoomInfoScreen::render() {
    auto* container = _container.get();
    if (!container) return;
    View view;
    view.myId = _scope->watch(authProvider, &roomInfoMyId);
    const auto stored = _scope->watch(mirtRoomProvider(_roomId));
    const auto detail = _scope->watch(mirtRoomDetailProvider(_roomId));
    const auto presence = _scope->watch(mirtPresenceMapProvider);
    view.callsOn = _scope->watch(mirtCallEnabledProvider);
    view.categories = _scope->watch(mirtRoomCategoriesProvider).categories;
    view.defaultMode = _scope->watch(mirtDefaultNotifyModeProvider);
    view.detail = detail.valueOrNull();
    // True only for a load that has no earlier value to show. A reload that still holds the old
    // detail is not a first load.
    view.firstLoad = detail.isLoading() && !detail.hasValue();
    view.failed = detail.hasError();
    if (view.failed) view.errorText = mirtErrorText(detail.error());
    // The stored room wins over the one inside the detail. The test is double because the provider
    // may have a value that is itself empty. With a stored room the page can be drawn before the
    // detail arrives, with an empty member list.
    if (const auto s = stored.valueOrNull(); s && *s) {
        view.room = **s;
    } else if (view.detail) {
        view.room = view.detail->room;
    }
    if (view.detail) {
        view.members = sortRoomMembers(view.detail->members);
        // The page tells the presence map about the people it shows; it notifies only changes.
        QList<MirtUserView> users;
        for (const auto& m : view.detail->members) users.append(m.user());
        container->notifier(mirtPresenceMapProvider)->seed(users);
    }
    // Statuses follow the order of the sorted members: entry 2 here belongs to member 2 there.
    // Keeping them in the View lets a presence change alone cause a rebuild.
    for (const auto& m : view.members) view.memberStatuses.append(mirtStatusOf(m.user(), presence));
    if (view.room && view.room->type == MirtRoomType::direct) {
        // Found with the same arguments that peerSection() uses, so the status belongs to the
        // person drawn there.
        if (const auto peer = roomPeer(*view.room, view.members, view.myId)) {
            view.peerStatus = mirtStatusOf(peer->user(), presence);
        }
    }
    view.muted = view.room && view.room->isMuted(now());
    view.busy = _busy;
    view.avatarUploading = _avatarUploading;
    _room = view.room;
    _busyBar->setVisible(_busy);

    // A failed load takes over the page only when no room is known from either source. If a stored
    // room exists, a failed detail leaves the content page up.
    if (!view.room) {
        // Forgets the last drawn View, so the next room found is always built afresh, even if it
        // equals the one drawn before.
        _shown.reset();
        if (view.failed) {
            _failedText->setText(u"載入聊天室資訊失敗："_s + view.errorText);
            _stack->setCurrentWidget(_failed);
        } else {
            _stack->setCurrentWidget(_loading);
        }
        return;
    }
    // Skipping equal snapshots keeps the existing widgets when a watched provider reports
    // something that does not change this page.
    if (!_shown || !(*_shown == view)) {
        rebuild(view);
        _shown = std::make_unique<View>(view);
    }
    _stack->setCurrentWidget(_scroll);
}

// Replaces the whole content widget and does not patch it, so handlers may safely capture values
// from the View they were built with. Expects view.room to be set, which render() ensures by
// returning early without one. Sections that return null are left out.
void RoomInfoScreen::rebuild(const View& view) {
    const int scrolled = _scroll->verticalScrollBar() ? _scroll->verticalScrollBar()->value() : 0;
    auto* holder = _scroll->widget();
    if (_content) {
        _content->hide();
        // Later: one of its own controls may be what led here.
        _content->deleteLater();
    }
    _content = new QWidget(holder);
    _content->setObjectName(u"roomInfoContent"_s);
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 16, 0, 32);
    column->setSpacing(0);
    const auto& room = *view.room;
    column->addWidget(header(view));
    if (room.type == MirtRoomType::direct) {
        if (auto* peer = peerSection(view)) column->addWidget(peer);
    }
    column->addWidget(mySettings(view));
    if (canManageTemporaryRoom(room)) column->addWidget(groupSettings(view));
    if (view.callsOn && !room.official) column->addWidget(meetingsSection(view));
    if (room.type != MirtRoomType::direct) column->addWidget(membersSection(view));
    // With no detail yet, an empty one stands in, so the section is left out until external
    // members are known.
    if (!view.detail.value_or(MirtRoomDetailRes{}).externalMembers.isEmpty()) {
        column->addWidget(externalMembersSection(view));
    }
    column->addWidget(pinsSection(view));
    column->addWidget(todosSection(view));
    // This moves the one lasting media widget out of the old content and into the new. It works
    // because the old content is deleted later and not at once; otherwise its children, the media
    // widget included, would go with it.
    if (auto* media = mediaSection()) column->addWidget(media);
    if (auto* leaving = leaveTile(view)) column->addWidget(leaving);
    column->addStretch(1);
    auto* holderLayout = static_cast<QHBoxLayout*>(holder->layout());
    _content->setMaximumWidth(kRoomInfoMaxWidth);
    // Index 1 lies just after the leading spacer. The old content may still be in the layout, but
    // it is hidden and takes no room. Only the content has a stretch factor, so it grows first: in
    // a 1000 pixel viewport it stops at 720 and each spacer gets 140.
    holderLayout->insertWidget(1, _content, 1);
    _content->show();
    _scroll->verticalScrollBar()->setValue(scrolled);
}

// Rights decide between an editable avatar with a rename button and a plain avatar. The nickname
// button depends only on the room being direct, not on those rights.
QWidget* RoomInfoScreen::header(const View& view) {
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    const auto& room = *view.room;
    const auto rights = roomInfoRights(room, view.firstLoad, view.detail ? &*view.detail : nullptr);
    auto* box = new QWidget;
    box->setObjectName(u"roomInfoHeader"_s);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(6);
    if (rights.editInfo) {
        column->addWidget(editableAvatar(view), 0, Qt::AlignHCenter);
    } else {
        auto* avatar = new MirtAvatar(room.name, room.avatar, 44, box);
        avatar->setObjectName(u"roomInfoAvatar"_s);
        // Quillow rooms get a fixed picture and other non-direct rooms the group icon; a direct
        // room keeps just the name and avatar given above.
        if (room.isQuillow()) {
            avatar->setAssetName(u"assets/icon/quillow_avatar.png"_s);
        } else if (room.type != MirtRoomType::direct) {
            avatar->setIcon(u"group"_s);
        }
        column->addWidget(avatar, 0, Qt::AlignHCenter);
    }
    column->addSpacing(6);

    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(2);
    nameRow->addStretch(1);
    auto* name = roomInfoLabel(room.name, AppTextStyle::titleLarge, c.onSurface, this);
    name->setObjectName(u"roomInfoName"_s);
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    nameRow->addWidget(name);
    if (rights.editInfo) {
        auto* button = roomInfoEditButton(u"renameRoomButton"_s, u"修改群組名稱"_s, this);
        button->setEnabled(!view.busy);
        connect(button, &QToolButton::clicked, this, &RoomInfoScreen::rename);
        nameRow->addWidget(button);
    }
    if (room.type == MirtRoomType::direct) {
        auto* button = roomInfoEditButton(u"nicknameButton"_s, u"設定暱稱"_s, this);
        button->setEnabled(!view.busy);
        connect(button, &QToolButton::clicked, this, &RoomInfoScreen::setNickname);
        nameRow->addWidget(button);
    }
    nameRow->addStretch(1);
    column->addLayout(nameRow);

    // The original name appears only when a nickname is hiding it. Absent and empty strings count
    // the same, and the second test is what makes it valid to dereference peerName below.
    if (room.type == MirtRoomType::direct && !room.nickname.value_or(QString()).isEmpty() &&
        !room.peerName.value_or(QString()).isEmpty()) {
        auto* original = roomInfoLabel(u"原名："_s + *room.peerName, AppTextStyle::bodySmall, c.onSurfaceVariant, this);
        original->setObjectName(u"peerOriginalName"_s);
        original->setAlignment(Qt::AlignCenter);
        column->addWidget(original);
    }
    // The count can come from the loaded members: with a memberCount of 0 and three members
    // loaded, the line counts 3.
    auto* kind = roomInfoLabel(roomKindLine(room, roomMemberCountShown(room, view.members)),
                               AppTextStyle::bodyMedium, c.onSurfaceVariant, this);
    kind->setObjectName(u"roomInfoKind"_s);
    kind->setAlignment(Qt::AlignCenter);
    column->addWidget(kind);

    if (room.showsTemporaryBadge()) {
        auto* badge = new MirtTemporaryRoomBadge(room.archivedAt.has_value(), false, box);
        badge->setObjectName(u"roomInfoTemporaryBadge"_s);
        column->addWidget(badge, 0, Qt::AlignHCenter);
        auto* sentence = roomInfoLabel(mirtRoomArchiveText(room), AppTextStyle::bodySmall, c.onSurfaceVariant, this);
        sentence->setObjectName(u"roomInfoArchiveText"_s);
        sentence->setAlignment(Qt::AlignCenter);
        sentence->setWordWrap(true);
        column->addWidget(sentence);
    }
    if (rights.unarchive) {
        auto* button = new QPushButton(u"解除封存"_s);
        button->setObjectName(u"unarchiveButton"_s);
        mirtStyleButton(button, MirtButtonStyle::tonal);
        button->setEnabled(!view.busy);
        connect(button, &QPushButton::clicked, this, &RoomInfoScreen::unarchive);
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    if (room.isQuillow()) {
        auto* note = new QWidget(box);
        note->setObjectName(u"quillowSyncNote"_s);
        auto* noteRow = new QHBoxLayout(note);
        noteRow->setContentsMargins(12, 8, 12, 8);
        noteRow->setSpacing(8);
        auto* icon = new QLabel(note);
        icon->setPixmap(MirtIcons::pixmap(u"camera_alt_outlined"_s, 18, c.onSurfaceVariant, devicePixelRatioF()));
        noteRow->addWidget(icon, 0, Qt::AlignTop);
        auto* text = roomInfoLabel(u"此聊天室與 Quillow 專案同步，成員由 Quillow 管理"_s, AppTextStyle::bodySmall,
                                   c.onSurfaceVariant, this);
        text->setWordWrap(true);
        noteRow->addWidget(text, 1);
        // Makes Qt paint the style sheet's background on this plain widget. The sheet selects by
        // object name, so the icon and text inside do not take on the same box.
        note->setAttribute(Qt::WA_StyledBackground, true);
        note->setStyleSheet(u"#quillowSyncNote { background: %1; border-radius: 10px; }"_s.arg(c.surfaceVariant.name()));
        column->addSpacing(4);
        column->addWidget(note);
    }
    return box;
}

// Returns null when no peer can be found, for example while the member list is still empty and the
// room names no one in it; rebuild() then leaves the section out.
QWidget* RoomInfoScreen::peerSection(const View& view) {
    const auto& room = *view.room;
    const auto peer = roomPeer(room, view.members, view.myId);
    if (!peer) return nullptr;
    const auto& c = AppTheme::of(this).colors;
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new RoomInfoSectionTitle(u"對方資訊"_s, box));
    auto* tile = new QWidget(box);
    tile->setObjectName(u"peerInfoTile"_s);
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);
    auto* avatar = new MirtAvatar(peer->name, peer->avatar, 22, tile);
    // render() normally supplies the status; the fallback derives one from the member's own
    // record, so the avatar and the status line always have something to show.
    const MirtUserStatus status = view.peerStatus.value_or(MirtUserStatus::fromUser(peer->user()));
    avatar->setPresence(status.presence());
    row->addWidget(avatar, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(roomInfoLabel(peer->name, AppTextStyle::titleMedium, c.onSurface, this));
    if (!peer->email.isEmpty()) {
        texts->addWidget(roomInfoLabel(peer->email, AppTextStyle::bodySmall, c.onSurfaceVariant, this));
    }
    auto* line = roomInfoLabel(mirtStatusLine(status), AppTextStyle::bodySmall, c.onSurfaceVariant, this);
    line->setObjectName(u"peerStatusLine"_s);
    texts->addWidget(line);
    row->addLayout(texts, 1);
    if (peer->isGuest) row->addWidget(new RoomInfoTag(u"訪客"_s, false, tile), 0, Qt::AlignVCenter);
    column->addWidget(tile);
    // The block control is not offered when the person found is the signed-in user.
    if (auto* container = _container.get(); container && peer->id != view.myId) {
        column->addWidget(new MirtBlockToggleTile(*container, peer->id, peer->name, box));
    }
    return box;
}

QWidget* RoomInfoScreen::mySettings(const View& view) {
    const auto& room = *view.room;
    const QDateTime at = now();
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new RoomInfoSectionTitle(u"我的設定"_s, box));

    auto* mute = new RoomInfoTile(u"notifications_off"_s, u"靜音"_s, roomMuteSubtitle(room, at), box);
    auto* muteSwitch = mute->addSwitch(u"muteSwitch"_s, view.muted);
    // The click asks for the opposite of the state drawn, fixed when the tile is built: a muted
    // room captures on = false. A change of muted alters the View and rebuilds the tile, so the
    // captured value matches what is on screen.
    connect(muteSwitch, &QAbstractButton::clicked, this, [this, on = !view.muted] { toggleMute(on); });
    mute->setEnabled(!view.busy);
    column->addWidget(mute);

    // Direct rooms have no notification mode tile. The default mode is passed along because the
    // follow option names it in its label.
    if (room.type != MirtRoomType::direct) {
        auto* notify = new RoomInfoTile(u"notifications"_s, u"通知方式"_s,
                                        roomNotifyOptionLabel(roomNotifyOptionOf(room), view.defaultMode), box);
        notify->setObjectName(u"roomNotifyModeTile"_s);
        connect(notify, &QAbstractButton::clicked, this, &RoomInfoScreen::chooseNotifyMode);
        notify->setEnabled(!view.busy);
        column->addWidget(notify);
    }

    auto* pin = new RoomInfoTile(u"push_pin"_s, u"置頂聊天室"_s, QString(), box);
    const bool pinned = room.pinnedAt.has_value();
    auto* pinSwitch = pin->addSwitch(u"pinSwitch"_s, pinned);
    // Works like the mute switch: a pinned room captures on = false. The pin time is part of the
    // room in the View, so a change to it brings a new tile with a new target.
    connect(pinSwitch, &QAbstractButton::clicked, this, [this, on = !pinned] { togglePin(on); });
    pin->setEnabled(!view.busy);
    column->addWidget(pin);

    auto* category = new RoomInfoTile(u"label"_s, u"分類"_s, roomCategoryName(room, view.categories), box);
    category->setObjectName(u"roomCategoryTile"_s);
    connect(category, &QAbstractButton::clicked, this, &RoomInfoScreen::moveToCategory);
    category->setEnabled(!view.busy);
    column->addWidget(category);

    auto* hiding = new RoomInfoTile(u"visibility"_s, u"隱藏聊天室"_s, roomHideSubtitle(room), box);
    hiding->setObjectName(u"hideRoomTile"_s);
    connect(hiding, &QAbstractButton::clicked, this, &RoomInfoScreen::hideRoom);
    hiding->setEnabled(!view.busy);
    column->addWidget(hiding);
    return box;
}

QWidget* RoomInfoScreen::groupSettings(const View& view) {
    const auto& room = *view.room;
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new RoomInfoSectionTitle(u"群組設定"_s, box));
    const QPointer<RoomInfoScreen> self(this);
    // These callbacks are plain functions, not signal connections with a receiver, so Qt does not
    // drop them when the screen goes. Each one therefore checks the guarded pointer first.
    auto* fields = new TemporaryRoomFields(
        {.onTemporaryChanged = [self](bool on) { if (self) self->setTemporary(on); },
         .onAutoArchiveChanged = [self](bool on) { if (self) self->setAutoArchive(on); },
         .onPickArchiveAt = [self] { if (self) self->pickArchiveAt(); }},
        false, box);
    // Stays empty when the room has no archive time, so the fields are told that none is set.
    std::optional<QDateTime> archiveAt;
    if (room.archiveAt) archiveAt = mirtParseTime(*room.archiveAt);
    fields->setValues(room.temporary, archiveAt);
    fields->setFieldsEnabled(!view.busy);
    column->addWidget(fields);
    return box;
}

QWidget* RoomInfoScreen::meetingsSection(const View& view) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new RoomInfoSectionTitle(u"線上會議"_s, box));
    auto* tile = new RoomInfoTile(u"videocam_outlined"_s, u"線上會議"_s, u"這個聊天室的會議與錄音"_s, box);
    tile->setObjectName(u"roomMeetingsTile"_s);
    tile->addChevron();
    // The id is copied into the handler, so room 42 leads to "/rooms/42/meetings". It is pushed,
    // not replaced.
    connect(tile, &QAbstractButton::clicked, this, [this, roomId = view.room->id] {
        navigate(u"/rooms/"_s + QString::number(roomId) + u"/meetings"_s, false);
    });
    column->addWidget(tile);
    return box;
}

// Creates the media section once and hands back the same widget on later rebuilds, so what it
// holds is not thrown away when the rest of the page is redrawn. Null is returned only when the
// container was already gone before the first creation.
QWidget* RoomInfoScreen::mediaSection() {
    auto* container = _container.get();
    if (!_media && container) _media = new RoomMediaSection(*container, _roomId, this);
    return _media;
}

// Returns null when the room may not be left, and rebuild() then adds nothing. No detail is
// passed, so the answer rests on the room and the first-load flag alone.
QWidget* RoomInfoScreen::leaveTile(const View& view) {
    if (!roomInfoRights(*view.room, view.firstLoad, nullptr).leave) return nullptr;
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(0);
    auto* rule = new QFrame(box);
    rule->setFrameShape(QFrame::HLine);
    rule->setFixedHeight(1);
    rule->setStyleSheet(u"background: %1; border: none;"_s.arg(AppTheme::of(this).colors.outlineVariant.name()));
    column->addWidget(rule);
    column->addSpacing(8);
    auto* tile = new RoomInfoTile(u"logout"_s, u"退出群組"_s, QString(), box);
    tile->setObjectName(u"leaveGroupTile"_s);
    tile->setDanger(true);
    tile->setEnabled(!view.busy);
    connect(tile, &QAbstractButton::clicked, this, &RoomInfoScreen::leave);
    column->addWidget(tile);
    return box;
}
