/*
 * Shows the meeting list, with the meet rooms above it when the screen is not limited to one chat
 * room. render() throws away the body and builds it anew from the watched providers, so actions
 * change a provider and leave the redraw to the watch scope. Work that waits for a dialog or a
 * request runs as a spawned coroutine with a plain pointer to the screen and the shared _alive
 * flag, which has to be checked after a wait before the screen is touched. Showing and hiding the
 * screen resumes and pauses the meet-room polling.
 */
#include "features/meeting/screens/meeting_list_screen.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/mirt_tooltip.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/meeting/list/mirt_hidden_meetings.h"
#include "features/meeting/list/mirt_meetings_controller.h"
#include "features/meeting/logic/mirt_meeting_rules.h"
#include "features/meeting/rooms/mirt_meet_rooms_controller.h"
#include "features/meeting/screens/list/meet_room_card.h"
#include "features/meeting/screens/list/meeting_list_tile.h"
#include "foundation/async/spawn.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/watch_scope.h"

#include <QtGui/QClipboard>
#include <QtGui/QShowEvent>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The scale multiplies the font size the label starts with, so 1.35 on a 10 pt font gives 13.5 pt
// and sizes follow the application font.
QLabel* meetingListLabel(const QString& text, QWidget* parent, const QColor& ink, qreal scale = 1.0, bool bold = false) {
    auto* l = new QLabel(text, parent);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, ink);
    l->setPalette(p);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    if (bold) f.setWeight(QFont::DemiBold);
    l->setFont(f);
    return l;
}

QPushButton* meetingListTextButton(const QString& text, const QString& key, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(key);
    b->setCursor(Qt::PointingHandCursor);
    mirtStyleButton(b, MirtButtonStyle::text);
    return b;
}

QWidget* meetingListHeader(const QString& text, const QString& key, QWidget* parent, QWidget* trailing = nullptr) {
    auto* w = new QWidget(parent);
    w->setObjectName(key);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(16, 14, 8, 4);
    row->addWidget(meetingListLabel(text, w, AppTheme::of(parent).colors.primary, 0.95, true));
    row->addStretch(1);
    // Adding the trailing widget to the row makes it a child of the header, so it is deleted with
    // the header on the next render.
    if (trailing) row->addWidget(trailing);
    return w;
}

}  // namespace

MeetingListScreen::MeetingListScreen(ProviderContainer& container, std::optional<qint64> roomId,
                                     MeetingListNavigation navigation, MirtClock* clock, QWidget* parent)
    : QWidget(parent),
      _container(container),
      _roomId(roomId),
      _navigation(std::move(navigation)),
      _clock(clock ? clock : &MirtClock::system()) {
    setObjectName(u"MeetingListScreen"_s);
    MirtSnackBarHost::markHost(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(20, 10, 12, 10);
    barRow->addWidget(meetingListLabel(u"線上會議"_s, bar, AppTheme::of(this).colors.onSurface, 1.35, true));
    barRow->addStretch(1);
    _refreshButton = new QToolButton(bar);
    _refreshButton->setObjectName(u"meetingRefresh"_s);
    _refreshButton->setIcon(MirtIcons::icon(u"refresh"_s, AppTheme::of(this).colors.onSurfaceVariant));
    _refreshButton->setIconSize(QSize(22, 22));
    _refreshButton->setFixedSize(40, 40);
    _refreshButton->setAutoRaise(true);
    _refreshButton->setAccessibleName(u"重新整理"_s);
    mirtSetTooltip(_refreshButton, u"重新整理"_s);
    connect(_refreshButton, &QToolButton::clicked, this, [this] { refresh(); });
    barRow->addWidget(_refreshButton);
    column->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"meetingList"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _body = new QWidget(scroll);
    _bodyLayout = new QVBoxLayout(_body);
    _bodyLayout->setContentsMargins(0, 0, 0, 88);  // room below the last row for the create button
    _bodyLayout->setSpacing(0);
    scroll->setWidget(_body);
    column->addWidget(scroll, 1);

    // The scope has to exist before the first render, which watches its providers through it;
    // later changes call render() again.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

// Coroutines still waiting hold a copy of this shared flag. Setting it false tells them that their
// pointer to the screen is no longer valid.
MeetingListScreen::~MeetingListScreen() {
    *_alive = false;
    // The controller is looked up only if it already exists, so closing the screen does not start
    // one just to pause it.
    if (!_roomId && _container.exists(mirtMeetRoomsControllerProvider)) {
        _container.notifier(mirtMeetRoomsControllerProvider)->setPaused(true);
    }
}

void MeetingListScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _onstage = true;
    syncRoomsPaused();
}

void MeetingListScreen::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _onstage = false;
    syncRoomsPaused();
}

void MeetingListScreen::syncRoomsPaused() {
    // A screen limited to one chat room shows no meet rooms and leaves their polling to others.
    if (_roomId || !_container.exists(mirtMeetRoomsControllerProvider)) return;
    _container.notifier(mirtMeetRoomsControllerProvider)->setPaused(!_onstage);
}

void MeetingListScreen::open(const QString& location) {
    if (_navigation.push) _navigation.push(location);
}

void MeetingListScreen::render() {
    const auto& colors = AppTheme::of(this).colors;
    // One reading of the clock serves the whole pass, so the cards and tiles judge today and
    // tomorrow by the same moment.
    const QDateTime now = _clock->now().toLocalTime();
    // The watches stand before the early return for missing meetings, so a pass that ends with the
    // spinner makes the same ones as a full pass.
    const auto meetings = _scope->watch(mirtMeetingsControllerProvider);
    const bool canCreate = _scope->watch(mirtMeetingCanCreateProvider);
    const QStringList hidden = _scope->watch(mirtHiddenMeetingsProvider);
    QHash<qint64, QString> roomNames;
    // Until the chat rooms are loaded this list is empty, and the tiles simply go without a room
    // name.
    for (const auto& r : _scope->watch(mirtRoomsProvider).valueOrNull().value_or(QList<MirtRoomView>())) {
        roomNames.insert(r.id, r.name);
    }
    QList<MirtMeetRoom> meetRooms;
    // Watched only on the unlimited screen, so a chat room's list does not set off meet-room
    // polling. While the rooms load or after a failure without a list, the section is left out and
    // no error is shown for it.
    if (!_roomId) meetRooms = _scope->watch(mirtMeetRoomsControllerProvider).valueOrNull().value_or(QList<MirtMeetRoom>());

    // takeAt() hands the layout item over to the caller, so it is deleted here. The widget itself
    // goes with deleteLater(), because render() can be set off by a click on one of these buttons,
    // which must outlive its own signal.
    while (QLayoutItem* item = _bodyLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    _refreshButton->setEnabled(!_refreshing);

    // Drawn before the meetings are looked at, so the rooms can be used while the meetings load or
    // have failed.
    if (!meetRooms.isEmpty()) {
        _bodyLayout->addWidget(meetingListHeader(u"會議室（%1）"_s.arg(meetRooms.size()), u"meetRoomSection"_s, _body));
        for (const auto& room : meetRooms) {
            auto* holder = new QWidget(_body);
            auto* pad = new QVBoxLayout(holder);
            pad->setContentsMargins(16, 4, 16, 4);
            // The callback gets its own copy of the code, as the list that room refers to ends
            // with this pass.
            const QString code = room.code;
            pad->addWidget(new MeetRoomCard(room, now, [this, code] { open(u"/meet/"_s + code); }, holder));
            _bodyLayout->addWidget(holder);
        }
    }

    // Having a value is tested first: once a list is there it is drawn, and the error or the
    // spinner appears only without one.
    if (!meetings.hasValue()) {
        auto* block = new QWidget(_body);
        auto* col = new QVBoxLayout(block);
        col->setContentsMargins(24, 48, 24, 24);
        col->setAlignment(Qt::AlignHCenter);
        if (meetings.hasError()) {
            auto* title = meetingListLabel(u"無法取得會議清單"_s, block, colors.onSurface, 1.05, true);
            title->setAlignment(Qt::AlignCenter);
            auto* detail = meetingListLabel(mirtErrorText(meetings.error()), block, colors.onSurfaceVariant, 0.9);
            detail->setAlignment(Qt::AlignCenter);
            detail->setWordWrap(true);
            auto* retry = meetingListTextButton(u"點此重試"_s, u"meetingRetry"_s, block);
            connect(retry, &QPushButton::clicked, this, [this] { refresh(); });
            col->addWidget(title);
            col->addWidget(detail);
            col->addWidget(retry, 0, Qt::AlignHCenter);
        } else {
            col->addWidget(new MirtSpinner(28, 3, block), 0, Qt::AlignHCenter);
        }
        _bodyLayout->addWidget(block);
        _bodyLayout->addStretch(1);
        return;
    }

    QList<MirtMeetingView> mine = meetings.value();
    if (_roomId) {
        // Both sides are optionals, and an empty one differs from a set one, so a meeting without
        // a chat room is dropped here as well.
        mine.erase(std::remove_if(mine.begin(), mine.end(), [this](const MirtMeetingView& m) { return m.roomId != _roomId; }),
                   mine.end());
    }
    const auto shown = mirtMeetingsWithoutHidden(mine, hidden);
    const auto groups = mirtMeetingGroups(shown);
    QStringList removeAll;
    for (const auto& m : shown) {
        // Collected from all shown meetings and not from the history group, so ended ones that the
        // grouping leaves out are removed too; the confirmation text mentions these older ones.
        if (mirtMeetingHideable(m)) removeAll.append(mirtMeetingHiddenEntry(m));
    }
    QStringList restorable;
    for (const auto& m : mine) {
        // Searched in mine, because the hidden meetings are already gone from shown. Counting only
        // entries that match a meeting of this screen keeps the number honest, and a chat room's
        // screen restores its own meetings only.
        if (mirtMeetingHideable(m) && hidden.contains(mirtMeetingHiddenEntry(m))) restorable.append(mirtMeetingHiddenEntry(m));
    }

    // Judged after hiding, so a list whose meetings were all removed shows this notice, with the
    // restore button still below it.
    if (groups.live.isEmpty() && groups.upcoming.isEmpty() && groups.history.isEmpty()) {
        auto* empty = new QWidget(_body);
        empty->setObjectName(u"meetingEmpty"_s);
        auto* col = new QVBoxLayout(empty);
        col->setContentsMargins(24, 56, 24, 24);
        col->setSpacing(8);
        auto* icon = new QLabel(empty);
        icon->setPixmap(MirtIcons::icon(u"videocam"_s, colors.outline).pixmap(48, 48));
        icon->setAlignment(Qt::AlignCenter);
        col->addWidget(icon);
        auto* text = meetingListLabel(_roomId ? u"這個聊天室目前沒有會議"_s : u"目前沒有會議"_s, empty, colors.onSurfaceVariant, 1.05);
        text->setAlignment(Qt::AlignCenter);
        col->addWidget(text);
        // The hint names the create button, so it is given only to users who may create a meeting.
        if (canCreate) {
            auto* hint = meetingListLabel(u"按「建立會議」安排一場線上會議"_s, empty, colors.outline, 0.92);
            hint->setAlignment(Qt::AlignCenter);
            col->addWidget(hint);
        }
        _bodyLayout->addWidget(empty);
    }

    const auto addGroup = [&](const QList<MirtMeetingView>& list, const QString& label, const QString& key,
                              QWidget* trailing) {
        if (list.isEmpty()) {
            // The button is already a child of _body; without a header to take it, it would stay
            // there as a stray widget outside the layout. Deleting a null pointer does nothing.
            delete trailing;
            return;
        }
        _bodyLayout->addWidget(meetingListHeader(u"%1（%2）"_s.arg(label).arg(list.size()), u"meetingGroup_"_s + key, _body, trailing));
        for (const auto& m : list) {
            std::optional<QString> roomLabel;
            // On a chat room's own screen the name would be the same on each tile, so it is left
            // out, as it is for a room whose name is not known.
            if (!_roomId && m.roomId && roomNames.contains(*m.roomId)) roomLabel = roomNames.value(*m.roomId);
            const QString code = m.code;
            // Both callbacks copy what they need, since the groups are locals of this pass and a
            // tile is clicked long after it.
            _bodyLayout->addWidget(new MeetingListTile(
                m, now, roomLabel, [this, code] { open(u"/meet/"_s + code); }, [this, m] { showActions(m); }, _body));
        }
    };
    addGroup(groups.live, u"進行中"_s, u"live"_s, nullptr);
    addGroup(groups.upcoming, u"即將開始"_s, u"upcoming"_s, nullptr);
    QPushButton* hideAll = nullptr;
    if (!removeAll.isEmpty()) {
        hideAll = meetingListTextButton(u"全部移除"_s, u"meetingHideAllEnded"_s, _body);
        // The entries are copied into the click handler, so the confirmation covers the meetings
        // known when the button was drawn.
        connect(hideAll, &QPushButton::clicked, this, [this, removeAll] { confirmHideAll(removeAll); });
    }
    // addGroup takes over the button: it goes into the header, or is deleted when the history is
    // empty.
    addGroup(groups.history, u"已結束"_s, u"ended"_s, hideAll);

    if (!restorable.isEmpty()) {
        auto* restore = meetingListTextButton(u"已移除 %1 場已結束的會議・全部還原"_s.arg(restorable.size()),
                                              u"meetingHiddenRestore"_s, _body);
        restore->setIcon(MirtIcons::icon(u"visibility"_s, colors.primary));
        connect(restore, &QPushButton::clicked, this, [this, restorable] {
            // No redraw is needed here, as render() watches the hidden list and runs again when it
            // changes.
            _container.notifier(mirtHiddenMeetingsProvider)->unhide(restorable);
        });
        _bodyLayout->addSpacing(12);
        _bodyLayout->addWidget(restore, 0, Qt::AlignHCenter);
    }
    // Takes up the spare height, so a short list stays at the top.
    _bodyLayout->addStretch(1);
}

void MeetingListScreen::refresh() {
    // One refresh at a time: a second call, such as from the retry button, ends here while the
    // first is running.
    if (_refreshing) return;
    _refreshing = true;
    _refreshButton->setEnabled(false);
    // The lambda captures nothing and takes its values as parameters, because parameters are
    // copied into the coroutine's frame. Captures would live in the lambda object, which is gone
    // once this statement ends while the coroutine still waits.
    mirtSpawn(
        [](MeetingListScreen* self, std::shared_ptr<bool> alive, bool withRooms) -> QCoro::Task<void> {
            ProviderContainer& container = self->_container;
            auto meetings = container.notifier(mirtMeetingsControllerProvider);
            std::shared_ptr<MirtMeetRoomsController> rooms;
            // Both notifiers are fetched before the first wait, as the screen may be closed by the
            // time it ends.
            if (withRooms) rooms = container.notifier(mirtMeetRoomsControllerProvider);
            std::exception_ptr failure;
            try {
                auto task = meetings->refresh();
                co_await std::move(task);
            } catch (...) {
                // Kept for later and not raised, so the meet rooms are still refreshed when the
                // meetings fail.
                failure = std::current_exception();
            }
            // Runs after the meetings, not beside them, so the refresh button stays disabled until
            // both have finished.
            if (rooms) {
                try {
                    auto task = rooms->refresh();
                    co_await std::move(task);
                } catch (const std::exception&) {
                    // a failed meet-room refresh shows nothing; polling carries on
                }
            }
            // Both refreshes may outlast the screen; from here on its members are used, so the
            // flag is checked first.
            if (!*alive) co_return;
            self->_refreshing = false;
            self->_refreshButton->setEnabled(true);
            if (failure) mirtShowSnackBar(self, u"重新整理會議失敗："_s + mirtErrorText(failure), true);
        }(this, _alive, !_roomId),
        u"meeting list: refresh"_s);
}

void MeetingListScreen::confirmHideAll(QStringList entries) {
    mirtSpawn(
        [](MeetingListScreen* self, std::shared_ptr<bool> alive, QStringList entries) -> QCoro::Task<void> {
            MirtConfirmSpec spec;
            spec.title = u"移除已結束的會議"_s;
            spec.message = u"要把 %1 場已結束的會議（含未顯示的較舊場次）從清單移除嗎？\n只在這台裝置隱藏，不會刪除會議記錄與錄音，"
                           u"其他人也不受影響；可在清單底部還原。"_s.arg(entries.size());
            spec.actionLabel = u"移除"_s;
            spec.key = u"meetingHideAll"_s;
            auto ask = MirtConfirmDialog::confirm(self, spec);
            const MirtDialogResult answer = co_await std::move(ask);
            // Only an explicit yes goes on. The flag is tested first, because the screen may have
            // been closed while the dialog was open.
            if (!*alive || answer != MirtDialogResult::yes) co_return;
            // The dialog text and this message count the same entries, so the numbers agree even
            // if the list changed meanwhile.
            self->hide(entries, u"已移除 %1 場已結束的會議"_s.arg(entries.size()));
        }(this, _alive, std::move(entries)),
        u"meeting list: hide all"_s);
}

void MeetingListScreen::hide(QStringList entries, QString text) {
    // Hiding changes the watched provider, which redraws the list; the message below is all that
    // is left to do here.
    _container.notifier(mirtHiddenMeetingsProvider)->hide(entries);
    mirtShowSnackBar(this, text);
}

void MeetingListScreen::showActions(MirtMeetingView meeting) {
    mirtSpawn(
        [](MeetingListScreen* self, std::shared_ptr<bool> alive, MirtMeetingView m) -> QCoro::Task<void> {
            const auto meId = self->_container.read(mirtMeetingMeIdProvider);
            // Managing is for the host, and only while there is something left to manage:
            // scheduled, live, or ended but still joinable. Without a known user id the answer is
            // no.
            const bool manage = meId && *meId == m.hostId &&
                                (m.status == MirtMeetingStatus::scheduled || m.status == MirtMeetingStatus::live ||
                                 (m.status == MirtMeetingStatus::ended && m.joinable));
            // Minutes and recordings are offered once a meeting has begun, so a scheduled one has
            // neither row.
            const bool held = m.status == MirtMeetingStatus::live || m.status == MirtMeetingStatus::ended;
            auto* content = new QWidget;
            auto* col = new QVBoxLayout(content);
            col->setContentsMargins(8, 0, 8, 12);
            const auto& c = AppTheme::of(self).colors;
            auto* title = meetingListLabel(m.title, content, c.onSurface, 1.05, true);
            title->setContentsMargins(12, 4, 12, 8);
            col->addWidget(title);
            // Captures by reference, which holds because the rows are all added before the
            // coroutine first waits.
            const auto row = [&](const QString& action, const QString& icon, const QString& text, bool danger) {
                auto* b = new QPushButton(MirtIcons::icon(icon, danger ? c.error : c.onSurfaceVariant), text, content);
                b->setObjectName(u"meetingAct_"_s + action);
                mirtStyleButton(b, danger ? MirtButtonStyle::textDestructive : MirtButtonStyle::text);
                b->setStyleSheet(b->styleSheet() + u"text-align: left; padding: 10px 12px;"_s);
                // The click handler outlives this lambda's arguments, so it copies the action
                // name. With content as the context object, the connection ends when the sheet's
                // content is destroyed. The name is handed to the sheet as its result and comes
                // back below as chosen.
                QObject::connect(b, &QPushButton::clicked, content, [content, action] {
                    if (auto* sheet = MirtBottomSheet::of(content)) sheet->finish(QVariant(action));
                });
                col->addWidget(b);
            };
            row(u"copy"_s, u"content_copy"_s, u"複製會議連結"_s, false);
            row(u"calendar"_s, u"calendar_today"_s, u"加到行事曆"_s, false);
            if (held) row(u"minutes"_s, u"description"_s, u"會議記錄"_s, false);
            if (held) row(u"recordings"_s, u"equalizer"_s, u"錄音與逐字稿"_s, false);
            if (mirtMeetingHideable(m)) row(u"hide"_s, u"visibility"_s, u"從清單移除"_s, false);
            if (manage) row(u"edit"_s, u"edit"_s, u"修改會議"_s, false);
            if (manage) row(u"cancel"_s, u"delete_outline"_s, u"取消會議"_s, true);
            auto sheet = MirtBottomSheet::show(self, content);
            const auto chosen = co_await std::move(sheet);
            // No result means the sheet was closed without a choice.
            if (!*alive || !chosen) co_return;
            const QString action = chosen->toString();
            if (action == u"copy"_s) {
                // Prefers the link that came with the meeting and builds one from the code only
                // when that is empty.
                QGuiApplication::clipboard()->setText(m.url.isEmpty() ? mirtMeetingUrl(m.code) : m.url);
                mirtShowSnackBar(self, u"已複製會議連結"_s);
            } else if (action == u"minutes"_s) {
                self->open(u"/meeting-minutes/"_s + m.code);
            } else if (action == u"recordings"_s) {
                self->open(u"/meeting-recordings/"_s + m.code);
            } else if (action == u"hide"_s) {
                self->hide({mirtMeetingHiddenEntry(m)}, u"已從清單移除"_s);
            } else if (action == u"cancel"_s) {
                // Choosing this row cancels nothing yet; confirmCancel asks once more.
                self->confirmCancel(m);
            }
        }(this, _alive, std::move(meeting)),
        u"meeting list: actions"_s);
}

void MeetingListScreen::confirmCancel(MirtMeetingView meeting) {
    mirtSpawn(
        [](MeetingListScreen* self, std::shared_ptr<bool> alive, MirtMeetingView m) -> QCoro::Task<void> {
            MirtConfirmSpec spec;
            spec.title = u"取消會議"_s;
            spec.message = u"確定要取消會議「%1」嗎？取消後連結將失效。"_s.arg(m.title);
            spec.actionLabel = u"取消會議"_s;
            spec.destructive = true;
            spec.key = u"meetingCancel"_s;
            auto ask = MirtConfirmDialog::confirm(self, spec);
            const MirtDialogResult answer = co_await std::move(ask);
            if (!*alive || answer != MirtDialogResult::yes) co_return;
            // Fetched after the flag check, since it is reached through the screen.
            auto controller = self->_container.notifier(mirtMeetingsControllerProvider);
            std::exception_ptr failure;
            try {
                auto task = controller->cancel(m.code);
                co_await std::move(task);
            } catch (...) {
                // The failure is stored and not reported on the spot, so one check of the flag
                // covers the success and the failure message.
                failure = std::current_exception();
            }
            // The request was a second wait, so the flag is checked again. If the screen has gone,
            // the cancellation still stands and only the message is dropped.
            if (!*alive) co_return;
            if (failure) {
                mirtShowSnackBar(self, u"取消會議失敗："_s + mirtErrorText(failure), true);
            } else {
                mirtShowSnackBar(self, u"已取消會議"_s);
            }
        }(this, _alive, std::move(meeting)),
        u"meeting list: cancel"_s);
}
