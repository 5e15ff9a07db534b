/*
 * Turns app state into tab buttons. render() gathers the window width and the watched values,
 * leaves out tabs that do not apply and hands the rest to buildShell(), which fills either the
 * rail or the bar with buttons from destination(). It runs on watched changes, path changes,
 * resizes, palette changes and shows, so buildShell() compares a key first and keeps the buttons
 * when nothing in them would differ. A press goes through onSelect() to the NavigationShell, whose
 * current branch marks the selected tab on the next render.
 */
#include "features/shell/main_shell.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/wide_layout.h"
#include "features/call/call_enabled.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/friends/friend_providers.h"
#include "features/settings/version_check_host.h"
#include "foundation/state/watch_scope.h"
#include "routing/navigation_shell.h"
#include "routing/routes.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// These must match the branch numbers in tabs(), as they decide which tab can be hidden and which
// carry badges.
constexpr int kTodoBranch = 1;
constexpr int kMeetingsBranch = 2;
constexpr int kContactsBranch = 3;
constexpr int kTodoBadgeMax = 999;

void clearLayout(QBoxLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* w = item->widget()) {
            // Deletion waits for the event loop, so the old button is hidden at once to keep it
            // from showing beside the new ones. Waiting also keeps a button alive if its own press
            // led to this rebuild.
            w->hide();
            w->deleteLater();
        }
        // takeAt() passes the item to the caller. The rail's stretch is an item without a widget,
        // hence the test above.
        delete item;
    }
}

// The count in a small pill at the icon's top right corner.
QLabel* badge(QWidget* on, const QString& text, const QString& accessibleText) {
    auto* label = new QLabel(text, on);
    label->setObjectName(u"navBadge"_s);
    on->setAccessibleDescription(accessibleText);  // read with the tab, not as a stray label
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(u"QLabel { background: palette(highlight); color: palette(highlighted-text);"
                         " border-radius: 8px; padding: 0 4px; font-size: 10px; min-height: 16px;"
                         " min-width: 8px; }"_s);
    label->adjustSize();
    // The button is not laid out yet, so its size hint stands in for its width. A hint of 70 and a
    // pill of 16 put the pill at x = 54. adjustSize() has to come first, as the pill's width is
    // used here.
    label->move(on->sizeHint().width() - label->width(), 0);
    return label;
}

}  // namespace

const std::vector<MainShell::Tab>& MainShell::tabs() {
    static const std::vector<Tab> list = {
        {0, u"chat_bubble_outline"_s, u"聊天"_s, u"chat_bubble"_s},
        {1, u"checklist_outlined"_s, u"待辦"_s, u"checklist"_s},
        {2, u"video_call_outlined"_s, u"會議"_s, u"video_call"_s},
        {3, u"people_outline"_s, u"通訊錄"_s, u"people"_s},
        {4, u"settings_outlined"_s, u"設定"_s, u"settings"_s},
    };
    return list;
}

ShellFrame* MainShell::create(ProviderContainer& container, NavigationShell* shell) {
    // The path starts empty and is filled in through setLocationPath(). The frame has no parent,
    // so the caller must take it over.
    return new MainShell(container, shell, QString());
}

MainShell::MainShell(ProviderContainer& container, NavigationShell* shell, QString locationPath,
                     QWidget* parent)
    : ShellFrame(parent), _shell(shell), _path(std::move(locationPath)) {
    setObjectName(u"MainShell"_s);
    // The check host wraps the whole frame, rail and bar included. The two times are 2 seconds and
    // 21600 * 1000 ms, which is 6 hours.
    auto* host = new VersionCheckHost(container, updateCheckFirstDelayMs, updateCheckPeriodMs);
    auto* frame = new QWidget;
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    _rail = new QWidget;
    _rail->setObjectName(u"mainNavigationRail"_s);
    _railLayout = new QVBoxLayout(_rail);
    _divider = new QFrame;
    _divider->setFrameShape(QFrame::VLine);
    _divider->setFixedWidth(1);
    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    _bar = new QWidget;
    _bar->setObjectName(u"mainNavigationBar"_s);
    _barLayout = new QHBoxLayout(_bar);
    // The branches take all spare height and the bar sits below them, in a column beside the rail,
    // so the rail runs the full height.
    columnLayout->addWidget(_shell, 1);
    columnLayout->addWidget(_bar);
    row->addWidget(_rail);
    row->addWidget(_divider);
    row->addWidget(column, 1);
    host->setChild(frame);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(host);

    // Created last, since render() needs both the layouts and the scope.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

MainShell::~MainShell() = default;

void MainShell::setLocationPath(QString path) {
    _path = std::move(path);
    render();
}

// A new size can cross the limit between rail and bar.
void MainShell::resizeEvent(QResizeEvent*) { render(); }
void MainShell::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A palette change can arrive while the constructor is still running, before there is a scope
    // to read through.
    if (event->type() == QEvent::PaletteChange && _scope) render();
}
void MainShell::showEvent(QShowEvent*) { render(); }

bool MainShell::inChatRoom() const { return parseChatRoomId(_path).has_value(); }

void MainShell::onSelect(int branch) {
    // The tab already shown goes back to its first page.
    _shell->goBranch(branch, branch == _shell->currentBranch());
}

void MainShell::render() {
    // Watched only so that the repository comes up with the shell and a new one rebuilds it.
    _scope->watch(mirtChatRepositoryProvider);
    const bool wide = mirtIsWideWindow(this);
    const bool callsOn = _scope->watch(mirtCallEnabledProvider);
    const int friendRequests = _scope->watch(incomingFriendRequestCountProvider);
    const int openTodos = _scope->watch(mirtMyTodoOpenCountProvider);
    std::vector<Tab> shown;
    for (const auto& tab : tabs()) {
        // Leaving out a tab shifts the ones after it: without meetings, contacts sits at position
        // 2 but is still branch 3. Selection therefore goes by position, and presses and badges by
        // branch.
        if (tab.branch == kMeetingsBranch && !callsOn) continue;
        shown.push_back(tab);
    }
    buildShell(wide, shown, friendRequests, openTodos);
}

void MainShell::buildShell(bool wide, const std::vector<Tab>& shown, int friendRequests,
                           int openTodos) {
    // Stays 0 when the current branch has no tab, as when calls are turned off while meetings is
    // open.
    int selected = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i].branch == _shell->currentBranch()) selected = static_cast<int>(i);
    }
    // The clamp needs at least one tab, which holds because render() only ever drops meetings.
    selected = std::clamp(selected, 0, static_cast<int>(shown.size()) - 1);

    // Visibility is set before the key is compared, because entering or leaving a conversation
    // changes the bar but is not part of the key.
    _rail->setVisible(wide);
    _divider->setVisible(wide);
    _bar->setVisible(!wide && !inChatRoom());

    // The brightness is part of the key: the tabs' colours are the theme's.
    const auto& theme = AppTheme::of(this);
    QString key = u"%1|%2|%3|%4|%5|"_s.arg(wide).arg(selected).arg(friendRequests).arg(openTodos).arg(
        static_cast<int>(theme.brightness));
    // The branch numbers record which tabs are shown: "01234" with meetings, "0134" without.
    // Anything new that destination() draws must be added to the key, or the buttons will go
    // stale.
    for (const auto& tab : shown) key += QString::number(tab.branch);
    if (key == _renderedKey) return;
    _renderedKey = key;

    QBoxLayout* target = wide ? _railLayout : _barLayout;
    // Both layouts are emptied, since after a switch between wide and narrow the old buttons are
    // in the one no longer used.
    clearLayout(_railLayout);
    clearLayout(_barLayout);
    for (size_t i = 0; i < shown.size(); ++i) {
        target->addWidget(destination(shown[i], static_cast<int>(i) == selected, friendRequests,
                                      openTodos));
    }
    if (wide) _railLayout->addStretch();  // destinations at the top
}

QWidget* MainShell::destination(const Tab& tab, bool selected, int friendRequests,
                                int openTodos) {
    // Has no parent here; adding it to the layout in buildShell() gives it one.
    auto* button = new QToolButton;
    button->setObjectName(u"mainNavTab%1"_s.arg(tab.branch));
    button->setText(tab.label);
    button->setAccessibleName(tab.label);
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    // The selected tab sits on the secondary-container indicator; the others in the variant
    // colour, so the selection reads without relying on the outlined/filled glyph pair.
    button->setIcon(MirtIcons::icon(selected ? tab.selectedIcon : tab.icon,
                                    selected ? c.onSecondaryContainer : c.onSurfaceVariant));
    button->setIconSize(QSize(24, 24));
    button->setFont(theme.font(AppTextStyle::labelMedium));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setMinimumWidth(64);
    // The hover colour is the text colour at alpha 20 of 255, about 8 percent. It is written as
    // HexArgb because the plain name() would drop the alpha.
    button->setStyleSheet(u"QToolButton { border: none; border-radius: 16px; padding: 6px 10px;"
                          " color: %1; background: transparent; }"
                          "QToolButton:hover { background: %2; }"
                          "QToolButton:checked { background: %3; color: %4; }"_s
                              .arg(c.onSurfaceVariant.name(),
                                   QColor(c.onSurface.red(), c.onSurface.green(), c.onSurface.blue(), 20)
                                       .name(QColor::HexArgb),
                                   c.secondaryContainer.name(), c.onSecondaryContainer.name()));
    button->setCheckable(true);
    button->setChecked(selected);
    button->setAutoRaise(true);
    // The tab belongs to a list local to render(), so the handler keeps its own copy of the
    // number.
    const int branch = tab.branch;
    connect(button, &QToolButton::clicked, this, [this, branch] { onSelect(branch); });

    if (tab.branch == kContactsBranch && friendRequests > 0) {
        badge(button, QString::number(friendRequests),
              QString::number(friendRequests) + u" 筆待處理好友邀請"_s);
    } else if (tab.branch == kTodoBranch && openTodos >= 1) {
        // 999 is shown as it is and 1000 becomes 999+, while the accessible text keeps the exact
        // count. The friend request badge has no such limit.
        const QString text =
            openTodos > kTodoBadgeMax ? u"999+"_s : QString::number(openTodos);
        badge(button, text, QString::number(openTodos) + u" 項指派給我未完成"_s);
    }
    return button;
}
