/*
 * Shows the contacts page as a title bar with a body under it that depends on whether the user is
 * staff. A watch on the staff flag leads to render(), which has build() replace the body when the
 * flag differs from the one last built for. Both people lists get the same open callback, so a tap
 * in either goes through openDirect() to the coroutine runOpen(). _opening holds the user whose
 * room is being opened; it blocks further taps and is passed on to both lists until the attempt
 * ends.
 */
#include "features/contacts/contacts_screen.h"

#include "core/config/theme/app_theme.h"
#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_tab_button.h"
#include "core/widgets/mirt_tooltip.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/mirt_open_direct_room.h"
#include "features/contacts/staff_directory.h"
#include "features/friends/friends_section.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/watch_scope.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

ContactsScreen::ContactsScreen(ProviderContainer& container, std::optional<QString> tab, MirtClock& clock,
                               QWidget* parent)
    : QWidget(parent), _container(container.handle()), _clock(clock.handle()), _tab(std::move(tab)) {
    setObjectName(u"contactsScreen"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget;
    bar->setObjectName(u"contactsTitleBar"_s);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 8, 8, 4);
    barLayout->setSpacing(4);
    auto* title = new QLabel(u"通訊錄"_s);
    title->setObjectName(u"contactsTitle"_s);
    title->setFont(AppTheme::of(this).font(AppTextStyle::titleLarge));
    barLayout->addWidget(title);
    barLayout->addStretch();
    _createGroup = new QToolButton;
    _createGroup->setObjectName(u"createGroupAction"_s);
    _createGroup->setIcon(MirtIcons::icon(u"group_add"_s));
    _createGroup->setIconSize(QSize(22, 22));
    _createGroup->setFixedSize(40, 40);
    _createGroup->setAutoRaise(true);
    _createGroup->setCursor(Qt::PointingHandCursor);
    _createGroup->setAccessibleName(u"建立群組"_s);
    mirtSetTooltip(_createGroup, u"建立群組"_s);
    connect(_createGroup, &QToolButton::clicked, this, [this] {
        auto* c = _container.get();
        // The handle gives null once the container is gone, and push may be unset, so both are
        // tested before the call.
        const auto nav = c ? c->read(mirtPageNavigatorProvider) : nullptr;
        if (nav && nav->push) nav->push(u"/group/new"_s);
    });
    barLayout->addWidget(_createGroup);
    layout->addWidget(bar);

    // The scope has to exist before the first render(), which watches through it; that watch is
    // what makes later changes of the flag call render() again.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

ContactsScreen::~ContactsScreen() = default;

void ContactsScreen::render() {
    const bool staff = _scope->watch(mirtIsStaffProvider);
    // _builtStaff starts empty, and an empty optional is not equal to false, so the first run
    // builds the body for a guest too. Later runs with the same flag leave the widgets, and what
    // the user typed or scrolled, alone.
    if (_builtStaff == staff) return;
    _builtStaff = staff;
    build(staff);
}

// Made anew when the access changes; the directory is never made for a guest.
void ContactsScreen::build(bool staff) {
    auto* container = _container.get();
    if (!container) return;
    // The old body lives on until the event loop deletes it, so it is hidden first or it would
    // show beside the new one. The pointers to its parts are reset below, so that showTab() and
    // setOpening() don't reach into widgets about to go.
    if (_body) {
        _body->hide();
        _body->deleteLater();
    }
    _staff = nullptr;
    _pages = nullptr;
    _tabButtons[0] = _tabButtons[1] = nullptr;
    _createGroup->setVisible(staff);
    // The callback is held by child widgets, so it guards the screen with a QPointer instead of a
    // bare this.
    const QPointer<ContactsScreen> self(this);
    auto open = [self](qint64 userId) {
        if (self) self->openDirect(userId);
    };
    // _opening is handed over here and to the directory below, so a rebuild while a room is
    // opening keeps the new rows in step.
    _friends = new FriendsSection(*container, open, _opening);
    // For a guest _body and _friends are the same widget, and _pages stays null.
    if (!staff) {
        _body = _friends;
    } else {
        _body = new QWidget;
        _body->setObjectName(u"contactsTabs_"_s + _tab.value_or(QString()));
        auto* bodyLayout = new QVBoxLayout(_body);
        bodyLayout->setContentsMargins(0, 0, 0, 0);
        bodyLayout->setSpacing(0);
        auto* tabs = new QWidget;
        auto* tabsLayout = new QHBoxLayout(tabs);
        tabsLayout->setContentsMargins(8, 0, 8, 0);
        tabsLayout->setSpacing(0);
        _tabButtons[0] = new MirtTabButton(u"contactsTab_staff"_s, u"員工"_s);
        _tabButtons[1] = new MirtTabButton(u"contactsTab_friends"_s, u"好友"_s);
        for (int i = 0; i < 2; ++i) {
            tabsLayout->addWidget(_tabButtons[i], 1);
            connect(_tabButtons[i], &QAbstractButton::clicked, this, [this, i] { showTab(i); });
        }
        bodyLayout->addWidget(tabs);
        auto* rule = new QWidget;
        rule->setFixedHeight(1);
        rule->setAutoFillBackground(true);
        QPalette palette = rule->palette();
        const auto& c = AppTheme::of(this).colors;
        // Themes without a valid outlineVariant fall back to outline for the line.
        palette.setColor(QPalette::Window, c.outlineVariant.isValid() ? c.outlineVariant : c.outline);
        rule->setPalette(palette);
        bodyLayout->addWidget(rule);
        _pages = new QStackedWidget;
        _staff = new StaffDirectory(*container, open, mirtClockOrSystem(_clock));
        _staff->setOpeningId(_opening);
        _pages->addWidget(_staff);
        _pages->addWidget(_friends);
        bodyLayout->addWidget(_pages, 1);
        // _tab is the tab asked for at construction and isn't updated by clicks, so a rebuild
        // returns to that one. "friends" gives page 1, any other value or none gives page 0, in
        // the order the pages were added.
        showTab(_tab == u"friends"_s ? 1 : 0);
    }
    layout()->addWidget(_body);
}

void ContactsScreen::showTab(int index) {
    if (!_pages) return;
    // setChecked() doesn't emit clicked, so this can't call showTab() again.
    _tabButtons[index]->setChecked(true);
    _pages->setCurrentIndex(index);
}

void ContactsScreen::openDirect(qint64 userId) {
    // One attempt at a time: a second tap is dropped, not queued, until runOpen() clears _opening.
    if (_opening) return;
    setOpening(userId);
    mirtSpawn(runOpen(this, userId));
}

void ContactsScreen::setOpening(std::optional<qint64> userId) {
    _opening = userId;
    if (_staff) _staff->setOpeningId(userId);
    if (_friends) _friends->setOpeningId(userId);
}

// Static, with the screen as a QPointer, because the user can leave while the room is being
// opened.
QCoro::Task<void> ContactsScreen::runOpen(QPointer<ContactsScreen> self, qint64 userId) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    auto opening = mirtOpenDirectRoom(self, container->handle(), userId);
    const auto roomId = co_await std::move(opening);
    // The screen or the container may have gone during the wait, so the pointer from before it
    // isn't reused.
    container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    if (roomId) {
        const auto nav = container->read(mirtPageNavigatorProvider);
        if (nav && nav->go) nav->go(u"/chats/"_s + QString::number(*roomId));
    }
    // Runs without a room id as well, so that the rows react again after an attempt that opened
    // nothing. self is tested once more in case the navigation has destroyed the screen.
    if (self) self->setOpening(std::nullopt);
}
