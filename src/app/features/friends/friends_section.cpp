/*
 * Turns three watched providers into one flat list of rows, and turns taps on those rows back into
 * actions by reading the keys they were given. render() builds the rows and remembers the friends
 * behind them in _shown, which onTap() searches when a menu is pressed. Work that has to wait runs
 * in static coroutines that hold a QPointer, because the widget can be destroyed while they are
 * suspended. They don't edit the list: they invalidate friendsProvider and leave the redraw to the
 * watch scope's callback.
 */
#include "features/friends/friends_section.h"

#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "core/widgets/overlays/mirt_popup_menu.h"
#include "core/widgets/refresh/mirt_pull_to_refresh.h"
#include "features/chat/providers/mirt_presence_map.h"
#include "features/chat/views/avatar/mirt_presence.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chat/views/people/mirt_people_list.h"
#include "features/friends/data/mirt_friends_api.h"
#include "features/friends/friend_providers.h"
#include "features/friends/mirt_friend_errors.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/watch_scope.h"
#include "foundation/text/text.h"

#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// These prefixes are a contract between render(), which appends the user id, and onTap(), which
// cuts the prefix off and parses the rest. Friend 42 has the row key "friendTile_42" and the menu
// key "friendMenu_42", so nothing but the number may follow the prefix.
const QString kFriendTilePrefix = u"friendTile_"_s;
const QString kFriendMenuPrefix = u"friendMenu_"_s;

// Does nothing when there is no navigator or it has no push function.
void friendsPush(ProviderContainer& container, const QString& location) {
    const auto nav = container.read(mirtPageNavigatorProvider);
    if (nav && nav->push) nav->push(location);
}

}  // namespace

FriendsSection::FriendsSection(ProviderContainer& container, OpenAction open, std::optional<qint64> openingId,
                               QWidget* parent)
    : QWidget(parent), _container(container.handle()), _open(std::move(open)), _opening(openingId) {
    setObjectName(u"friendsSection"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    _stack = new QStackedWidget;
    _loading = new QWidget;
    _loading->setObjectName(u"friendsLoading"_s);
    auto* loadingLayout = new QVBoxLayout(_loading);
    loadingLayout->addWidget(new MirtSpinner(32, 3, _loading), 0, Qt::AlignCenter);
    _list = new MirtPeopleListView(u"friendsList"_s);
    _stack->addWidget(_loading);
    _stack->addWidget(_list);
    // The callback captures a QPointer, so a pull that arrives after the widget is gone reaches
    // reload() with null and ends there.
    const QPointer<FriendsSection> self(this);
    _pull = new MirtPullToRefresh(_stack, [self] { return reload(self); });
    _pull->track(_list);
    layout->addWidget(_pull);
    connect(_list, &MirtPeopleListView::tapped, this, &FriendsSection::onTap);

    // The scope comes last because its callback is render(), which uses the stack and the list.
    // The direct call then draws the first state and registers the watches; it needs _scope to be
    // assigned already.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

FriendsSection::~FriendsSection() = default;

// The opening id decides each friend's spinner and whether rows are enabled, so a change rebuilds
// the rows; an equal id returns early and spares that work.
void FriendsSection::setOpeningId(std::optional<qint64> openingId) {
    if (_opening == openingId) return;
    _opening = openingId;
    render();
}

// All three providers are watched before the early return, so a pass that ends on the loading page
// still subscribes to the request count and the presence map.
void FriendsSection::render() {
    const auto friends = _scope->watch(friendsProvider);
    const int incoming = _scope->watch(incomingFriendRequestCountProvider);
    const auto statuses = _scope->watch(mirtPresenceMapProvider);
    const bool failed = friends.hasError();
    // The spinner page is for a state with neither value nor error. A reload that still carries
    // its earlier value keeps the list on screen.
    if (!failed && !friends.hasValue()) {
        _stack->setCurrentWidget(_loading);
        return;
    }
    QList<MirtPeopleRow> rows;
    rows.append({.kind = MirtPeopleRow::Kind::entry, .key = u"friendAddEntry"_s, .title = u"加好友"_s,
                 .subtitle = u"輸入或掃描好友碼"_s, .icon = u"person_add"_s, .enabled = !_opening});
    rows.append({.kind = MirtPeopleRow::Kind::entry, .key = u"friendRequestsEntry"_s, .title = u"好友邀請"_s,
                 .icon = u"people"_s, .badge = incoming, .enabled = !_opening});
    rows.append({.kind = MirtPeopleRow::Kind::divider, .key = u"friendsDivider"_s});
    _shown = friends.valueOrNull().value_or(QList<MirtFriendView>{});
    // An error wins over a value the state may still carry: _shown is emptied so that no friends
    // follow the error row, and the empty-list note is skipped because nothing is known about the
    // list.
    if (failed) {
        _shown.clear();
        rows.append({.kind = MirtPeopleRow::Kind::error, .key = u"friendsLoadError"_s,
                     .title = mirtFriendsLoadErrorText(friends.error()), .partKey = u"friendsLoadRetry"_s,
                     .partText = u"重試"_s});
    } else if (_shown.isEmpty()) {
        rows.append({.kind = MirtPeopleRow::Kind::note, .key = u"friendsEmpty"_s,
                     .title = u"還沒有好友，用好友碼加第一位朋友吧"_s});
    }
    for (const auto& f : std::as_const(_shown)) {
        // An entry in the presence map takes precedence; the state, text and online flag that came
        // with the friend serve only when the map has none for that id.
        const auto status = statuses.contains(f.id)
                                ? statuses.value(f.id)
                                : MirtUserStatus{.userId = f.id, .state = f.state, .statusText = f.statusText,
                                                 .online = f.online};
        const QString line = mirtPeopleStatusLine(status);
        // An empty _opening equals no id, so no row spins. With _opening at 7, friend 7 gets the
        // spinner and an empty part key, while the others keep their menu but are disabled.
        const bool opening = _opening == f.id;
        rows.append({.kind = MirtPeopleRow::Kind::person,
                     .key = kFriendTilePrefix + QString::number(f.id),
                     .title = mirtSafeDisplayText(f.name),
                     .subtitle = f.isStaff ? line : u"外部・"_s + line,
                     .avatar = f.avatar,
                     .presence = status.presence(),
                     .trailing = opening ? MirtPeopleRow::Trailing::spinner : MirtPeopleRow::Trailing::menu,
                     .partKey = opening ? QString() : kFriendMenuPrefix + QString::number(f.id),
                     .partText = u"更多"_s,
                     .enabled = !_opening});
    }
    _list->setRows(std::move(rows));
    _stack->setCurrentWidget(_list);
}

// Part keys are tested before row keys, and the _opening test comes after both known parts, so it
// holds back only taps on the row itself.
void FriendsSection::onTap(const QString& rowKey, const QString& partKey, QPoint globalPos) {
    auto* container = _container.get();
    if (!container) return;
    if (partKey == u"friendsLoadRetry"_s) {
        container->invalidate(friendsProvider);
        return;
    }
    if (partKey.startsWith(kFriendMenuPrefix)) {
        // "friendMenu_42" loses its 11-character prefix and gives 42. An id that has left _shown
        // since the tap matches nothing and starts nothing. The friend is passed by value, so the
        // coroutine keeps its own copy when a later render() replaces _shown.
        const qint64 id = partKey.mid(kFriendMenuPrefix.size()).toLongLong();
        for (const auto& f : std::as_const(_shown)) {
            if (f.id == id) mirtSpawn(runRemove(this, f, globalPos));
        }
        return;
    }
    // A part key that matched nothing above ends here instead of counting as a tap on its row.
    if (!partKey.isEmpty() || _opening) return;
    if (rowKey == u"friendAddEntry"_s) {
        friendsPush(*container, u"/friends/add"_s);
    } else if (rowKey == u"friendRequestsEntry"_s) {
        friendsPush(*container, u"/friends/requests"_s);
    } else if (rowKey.startsWith(kFriendTilePrefix) && _open) {
        _open(rowKey.mid(kFriendTilePrefix.size()).toLongLong());
    }
}

// Invalidates the requests as well as the friends but waits only for the friends, so the task ends
// with that load, whether it succeeds or fails.
QCoro::Task<void> FriendsSection::reload(QPointer<FriendsSection> self) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    container->invalidate(friendRequestsProvider);
    container->invalidate(friendsProvider);
    try {
        auto loading = container->future(friendsProvider);
        co_await std::move(loading);
    } catch (const std::exception&) {
        // The outcome shows through the provider's state.
    }
}

// Two questions and one request follow each other here, and the widget may vanish during any of
// the three waits, so self is tested after each before it is used.
QCoro::Task<void> FriendsSection::runRemove(QPointer<FriendsSection> self, MirtFriendView friendView, QPoint at) {
    std::vector<MirtMenuEntry> entries{
        MirtMenuEntry::item(u"friendMenuRemove"_s, u"解除好友"_s, 1, u"person"_s, true, true)};
    auto picking = MirtPopupMenu::show(self, at, std::move(entries), u"friendMenu"_s);
    const auto picked = co_await std::move(picking);
    if (!self || !picked) co_return;
    MirtConfirmSpec spec{.title = u"解除好友"_s,
                         .message = u"確定要解除與「"_s + mirtSafeDisplayText(friendView.name) + u"」的好友關係嗎？"_s,
                         .actionLabel = u"解除好友"_s,
                         .destructive = true,
                         .key = u"friendRemove"_s,
                         .onConfirm = {},
                         .actionKey = u"friendRemoveConfirm"_s};
    auto asking = MirtConfirmDialog::confirm(self, std::move(spec));
    const auto answer = co_await std::move(asking);
    auto* container = self ? self->_container.get() : nullptr;
    if (answer != MirtDialogResult::yes || !container) co_return;
    // The exception is stored so that success and failure both pass the widget and container check
    // below before anything is shown. If the page has gone, the outcome is dropped, though the
    // request was already sent.
    std::exception_ptr failure;
    try {
        auto removing = container->read(mirtFriendsApiProvider)->removeFriend(friendView.id);
        co_await std::move(removing);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    if (failure) {
        showFriendError(self, mirtFriendErrorText(failure, u"對方已不是你的好友"_s, u"解除失敗，請稍後再試"_s));
    } else {
        showMirtMessage(self, u"已解除好友"_s);
    }
    // Runs after a failure too: a 404 means the friendship had already ended, so the list on
    // screen is out of date.
    container->invalidate(friendsProvider);
}
