/*
 * Searches the staff directory and shows the answer as a list of people, or as a state view when
 * there is nothing to list. Text from the field goes into _query, which calls watchQuery() once it
 * settles; that starts a new watch scope and calls render(). render() reads the contacts for the
 * current query and the presence map, then puts either _state or _list on top of the stack. Retry
 * and pull both invalidate the provider of the current query.
 */
#include "features/contacts/staff_directory.h"

#include "core/widgets/fields/mirt_settled_query.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/lists/mirt_list_state.h"
#include "core/widgets/mirt_input.h"
#include "core/widgets/refresh/mirt_pull_to_refresh.h"
#include "features/auth/providers/auth_provider.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_presence_map.h"
#include "features/chat/views/avatar/mirt_presence.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chat/views/people/mirt_people_list.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/watch_scope.h"
#include "foundation/text/text.h"

#include <QtGui/QAction>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Shared by render(), which puts it before the user id to make a row key, and the tap handler,
// which strips it again: user 42 has the key "contactTile_42".
const QString kContactTilePrefix = u"contactTile_"_s;

}  // namespace

StaffDirectory::StaffDirectory(ProviderContainer& container, OpenAction open, MirtClock& clock, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _open(std::move(open)),
      _query(clock, kDebounceMs, [this] { watchQuery(); }) {
    setObjectName(u"staffDirectory"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    _field = new QLineEdit;
    _field->setObjectName(u"contactsSearchField"_s);
    mirtStyleInput(_field);
    _field->setPlaceholderText(u"搜尋姓名或 Email"_s);
    _field->addAction(MirtIcons::icon(u"search"_s), QLineEdit::LeadingPosition);
    auto* clear = _field->addAction(MirtIcons::icon(u"close"_s), QLineEdit::TrailingPosition);
    clear->setObjectName(u"contactsSearchClear"_s);
    clear->setToolTip(u"清除"_s);
    clear->setVisible(false);
    // Clearing the field emits textChanged, so the handler below hides this action and passes the
    // empty text to the query.
    connect(clear, &QAction::triggered, this, [this] { _field->clear(); });
    connect(_field, &QLineEdit::textChanged, this, [this, clear](const QString& text) {
        clear->setVisible(!text.isEmpty());
        _query.edited(text);
    });
    // The search key searches at once what the field holds.
    connect(_field, &QLineEdit::returnPressed, this, [this] { _query.settleNow(_field->text()); });
    auto* fieldBox = new QWidget;
    auto* fieldLayout = new QHBoxLayout(fieldBox);
    fieldLayout->setContentsMargins(16, 8, 16, 8);
    fieldLayout->addWidget(_field);
    layout->addWidget(fieldBox);

    _stack = new QStackedWidget;
    _state = new MirtListState(u"contacts"_s, [this] {
        if (auto* c = _container.get()) c->invalidate(mirtContactsProvider(_query.query()));
    }, this);
    _list = new MirtPeopleListView(u"contactsList"_s);
    connect(_list, &MirtPeopleListView::tapped, this, [this](const QString& row, const QString& part, QPoint) {
        // Ignores taps on a named part of a row, rows with another kind of key, and every tap
        // while a conversation is opening. _opening is set by the owner through setOpeningId(),
        // not here.
        if (!part.isEmpty() || _opening || !row.startsWith(kContactTilePrefix) || !_open) return;
        _open(row.mid(kContactTilePrefix.size()).toLongLong());
    });
    _stack->addWidget(_state);
    _stack->addWidget(_list);
    // The pull action can outlive this widget, so it carries a QPointer that reload() checks.
    const QPointer<StaffDirectory> self(this);
    _pull = new MirtPullToRefresh(_stack, [self] { return reload(self); });
    _pull->setClock(clock);
    _pull->track(_list);
    layout->addWidget(_pull, 1);

    // Comes last because it renders, and render() needs the stack, the state view and the list.
    watchQuery();
}

StaffDirectory::~StaffDirectory() = default;

void StaffDirectory::setOpeningId(std::optional<qint64> openingId) {
    // An unchanged id needs no new rows, so the rebuild in render() is skipped.
    if (_opening == openingId) return;
    _opening = openingId;
    render();
}

// A new scope for each query, so the instance of the query left behind is released.
void StaffDirectory::watchQuery() {
    auto* container = _container.get();
    if (!container) return;
    // The new scope watches nothing until render() asks it to, so the call below is what
    // subscribes it to the new query.
    _scope = std::make_unique<WatchScope>(this, *container, [this] { render(); });
    render();
}

void StaffDirectory::render() {
    auto* container = _container.get();
    if (!container || !_scope) return;
    const auto contacts = _scope->watch(mirtContactsProvider(_query.query()));
    const auto statuses = _scope->watch(mirtPresenceMapProvider);
    // Read, not watched: a change of the signed-in user doesn't cause a render by itself.
    const auto me = mirtSelectedUserId(container->read(authProvider));
    // Seeding changes the presence map, which is watched above and so can bring render() back.
    // Remembering the list before seeding makes each new list seed once and stops that from going
    // round.
    if (const auto users = contacts.valueOrNull(); users && users != _seeded) {
        _seeded = users;
        container->notifier(mirtPresenceMapProvider)->seed(*users);
    }
    const auto showState = [this](bool spinning, const QString& text, bool retry) {
        _state->setState(spinning, text, retry);
        _stack->setCurrentWidget(_state);
    };
    // Tested before the value, so after a failed reload the error is shown even if an earlier list
    // is still held.
    if (contacts.hasError()) {
        showState(false, u"載入通訊錄失敗："_s + mirtErrorText(contacts.error()), true);
        return;
    }
    if (!contacts.hasValue()) {
        showState(true, {}, false);
        return;
    }
    QList<MirtPeopleRow> rows;
    const QList<MirtUserView> users = contacts.valueOrNull().value_or(QList<MirtUserView>{});
    for (const auto& user : users) {
        // With nobody signed in me is empty and no row is left out.
        if (me && user.id == *me) continue;
        const auto status = mirtStatusOf(user, statuses);
        // An empty _opening equals no id. While user 7 is being opened, row 7 gets the spinner,
        // the others keep the chat icon, and all rows are disabled.
        const bool opening = _opening == user.id;
        rows.append({.kind = MirtPeopleRow::Kind::person,
                     .key = kContactTilePrefix + QString::number(user.id),
                     .title = mirtSafeDisplayText(user.name.isEmpty() ? user.email : user.name),
                     .subtitle = mirtPeopleStatusLine(status),
                     .avatar = user.avatar,
                     .presence = status.presence(),
                     .trailing = opening ? MirtPeopleRow::Trailing::spinner : MirtPeopleRow::Trailing::chat,
                     .enabled = !_opening});
    }
    // Tests the rows, not the users, so an answer holding just the signed-in user counts as empty.
    // The text tells a search without matches from a directory without other staff.
    if (rows.isEmpty()) {
        showState(false,
                  _query.query() ? u"找不到符合「"_s + *_query.query() + u"」的人"_s : u"目前沒有其他員工"_s,
                  false);
        return;
    }
    _list->setRows(std::move(rows));
    _stack->setCurrentWidget(_list);
}

QCoro::Task<void> StaffDirectory::reload(QPointer<StaffDirectory> self) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    const auto& provider = mirtContactsProvider(self->_query.query());
    // Invalidating first makes the future below stand for a fresh load instead of the value
    // already held. Waiting for it keeps the pull running until that load ends; nothing of self or
    // the container is used after the wait.
    container->invalidate(provider);
    try {
        auto loading = container->future(provider);
        co_await std::move(loading);
    } catch (const std::exception&) {
        // The error view shows it.
    }
}
