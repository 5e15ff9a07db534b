/*
 * Builds the settings page's widgets once and afterwards only updates them from the watched
 * providers. Construction runs in a fixed order: build() makes the rows, the watch scope is
 * created, then render() fills the rows, and render() runs again when a watched provider changes.
 * Taps that need to wait start static coroutines that hold the widget through a QPointer and look
 * at it again after an await, since the page may be destroyed meanwhile. Account deletion has its
 * own tile with its own busy flag and dialogs.
 */
#include "features/settings/settings_screen.h"

#include "core/config/theme/app_theme.h"
#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/network/api_error.h"
#include "core/providers/app_providers.h"
#include "core/providers/mirt_page_navigator.h"
#include "core/utils/error_reporter.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_switch.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/auth/models/mirt_profile.h"
#include "features/auth/providers/auth_provider.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/settings/status/personal_status_tile.h"
#include "features/settings/tiles/desktop_settings_section.h"
#include "features/settings/tiles/notify_settings_tiles.h"
#include "features/settings/widgets/settings_tile.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/watch_scope.h"

#include <QtGui/QCloseEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

using namespace Qt::StringLiterals;

namespace {

// The deletion's confirmation: a warning, what goes, "取消" and "永久刪除".
class DeleteAccountConfirmDialog final : public MirtDialog {
public:
    // The parent supplies both the theme and the pixel ratio of the icon, so it must not be null.
    // The two buttons end the dialog with no or yes, and the deletion goes on for yes alone.
    DeleteAccountConfirmDialog(QWidget* parent, const QString& webDomain)
        : MirtDialog(parent, u"deleteAccountDialog"_s, u"刪除帳號"_s) {
        const auto& theme = AppTheme::of(parent);
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        auto* icon = new QLabel;
        icon->setPixmap(MirtIcons::pixmap(u"warning_amber"_s, 32, theme.colors.error, parent->devicePixelRatioF()));
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* text = new QLabel(u"刪除後將無法復原，你的 "_s + webDomain + u" 帳號與相關資料都會被永久刪除。\n\n確定要刪除嗎？"_s);
        text->setObjectName(u"deleteAccountDialogText"_s);
        text->setWordWrap(true);
        // The domain comes from configuration, so the text is fixed as plain: nothing in it can be
        // taken for markup, and the blank line before the question is kept.
        text->setTextFormat(Qt::PlainText);
        text->setFont(theme.font(AppTextStyle::bodyMedium));
        text->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurfaceVariant.name()));
        row->addWidget(text, 1);
        body()->addLayout(row);
        auto* cancel = addButton(u"deleteAccountCancelButton"_s, u"取消"_s, false, false);
        auto* confirm = addButton(u"confirmDeleteAccountButton"_s, u"永久刪除"_s, true, true);
        connect(cancel, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::no); });
        connect(confirm, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::yes); });
    }
};

// Told once the server refused the deletion for an expired session; only its button closes it.
class SessionExpiredDialog final : public MirtDialog {
public:
    explicit SessionExpiredDialog(QWidget* parent)
        : MirtDialog(parent, u"deleteAccountSessionExpiredDialog"_s, u"無法刪除帳號"_s) {
        const auto& theme = AppTheme::of(parent);
        auto* text = new QLabel(u"登入已過期，請重新登入後再刪除帳號（帳號尚未刪除）"_s);
        text->setWordWrap(true);
        text->setFont(theme.font(AppTextStyle::bodyMedium));
        text->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurfaceVariant.name()));
        body()->addWidget(text);
        auto* relogin = addButton(u"deleteAccountReloginButton"_s, u"重新登入"_s, true, false);
        connect(relogin, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::yes); });
    }
    // Qt dialogs turn the Escape key into reject(); doing nothing here keeps the message up until
    // the button calls finish().
    void reject() override {}

protected:
    // An ignored close event cancels the closing, so the window's close button has no effect
    // either.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// The host of the server's address: the service's web domain in the deletion texts.
QString settingsWebDomain(ProviderContainer& container) {
    // Just the host, without scheme, port or path. With no API client it is empty, and the
    // deletion texts then carry no domain.
    const auto client = container.read(apiClientProvider);
    return client ? client->settings().baseUrl.host() : QString();
}

// Must go on returning a QLabel, because renderAccount() casts the result back to one with a
// static_cast. The context only supplies the theme; the chip has no parent until a tile takes it.
QWidget* settingsChip(const QString& key, const QString& text, QWidget* context) {
    const auto& theme = AppTheme::of(context);
    auto* chip = new QLabel(text);
    chip->setObjectName(key);
    chip->setFont(theme.font(AppTextStyle::labelSmall));
    chip->setStyleSheet(u"QLabel { background: %1; color: %2; border-radius: 8px; padding: 3px 8px; }"_s.arg(
        theme.colors.secondaryContainer.name(), theme.colors.onSecondaryContainer.name()));
    return chip;
}

}  // namespace

DeleteAccountTile::DeleteAccountTile(ProviderContainer& container, QString webDomain, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _webDomain(std::move(webDomain)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Uses the member, since the parameter was moved from in the initialiser list.
    _tile = new SettingsTile(u"deleteAccountTile"_s, u"delete_forever"_s, u"刪除帳號"_s,
                             u"永久刪除 "_s + _webDomain + u" 帳號與相關資料"_s);
    _tile->setDanger(true);
    layout->addWidget(_tile);
    connect(_tile, &QAbstractButton::clicked, this, [this] {
        // Stops taps during a running deletion. The flag is still false while the confirmation is
        // open, which is why the coroutine tests it again after the answer.
        if (_deleting) return;
        mirtSpawn(confirmDeleteAccount(this), u"delete account"_s);
    });
}

// Keeps the flag, the title and the tile's busy look in step; changing the flag elsewhere would
// let them drift apart.
void DeleteAccountTile::setDeleting(bool deleting) {
    _deleting = deleting;
    _tile->setTitle(deleting ? u"刪除帳號中…"_s : u"刪除帳號"_s);
    _tile->setBusy(deleting);
}

// Asks, deletes, then takes one of three ways: success just resets the tile, an expired session is
// told and ended, and another failure is reported and shown. It is static and takes a QPointer,
// which turns null when the tile is destroyed, so it can check before touching the tile after a
// wait.
QCoro::Task<void> DeleteAccountTile::confirmDeleteAccount(QPointer<DeleteAccountTile> self) {
    if (!self || self->_deleting) co_return;
    auto* dialog = new DeleteAccountConfirmDialog(self, self->_webDomain);
    auto asking = dialog->ask();
    const auto answer = co_await std::move(asking);
    // The wait may have been long: the tile can be gone, or a second confirmation may already have
    // started the deletion. Anything but yes, such as a dismissed dialog, changes nothing.
    if (answer != MirtDialogResult::yes || !self || self->_deleting) co_return;
    auto* container = self->_container.get();
    if (!container) co_return;
    // Fetched before the request and kept in the frame, so that the later steps need neither the
    // tile nor its container handle to reach the session.
    const auto session = container->notifier(authProvider);
    self->setDeleting(true);
    // C++ forbids co_await inside a catch handler, so the handlers only note what happened and the
    // dialog and the report follow below.
    std::exception_ptr failure;
    bool expired = false;
    try {
        auto deleting = session->deleteAccount();
        co_await std::move(deleting);
    } catch (const AccountDeleteSessionExpired&) {
        expired = true;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (expired) {
        if (!self) co_return;
        // The tile leaves its busy state before the dialog opens, as the request is over and the
        // account still exists.
        self->setDeleting(false);
        auto* told = new SessionExpiredDialog(self);
        auto telling = told->ask();
        co_await std::move(telling);
        // Runs after the dialog is done, whatever its answer, so the user has read the reason
        // before the session ends.
        auto ending = session->handleSessionExpired(true);
        co_await std::move(ending);
        co_return;
    }
    if (failure) {
        // Reported first and without a condition, so that the failure is recorded even if the tile
        // is gone and no message can be shown.
        auto reporting = ErrorReporter::caught(failure, QString(), u"刪除帳號失敗"_s);
        co_await std::move(reporting);
        if (self) {
            QString reason = u"請稍後再試"_s;
            // Rethrown to find out its type. An ApiError with a message replaces the general
            // reason; an empty message or another exception keeps it, giving "刪除帳號失敗：請稍後再試".
            try {
                std::rethrow_exception(failure);
            } catch (const ApiError& e) {
                if (!e.message().isEmpty()) reason = e.message();
            } catch (...) {
            }
            if (auto* host = MirtSnackBarHost::nearest(self)) {
                host->show(MirtSnackBarSpec(u"刪除帳號失敗："_s + reason, true), MirtSnackBarMode::replace);
            }
        }
    }
    // Reached after success as well as after a plain failure; the expired branch has already reset
    // the tile and returned.
    if (self) self->setDeleting(false);
}

SettingsScreen::SettingsScreen(ProviderContainer& container, QString bugReportApiKey, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _bugReportApiKey(std::move(bugReportApiKey)) {
    setObjectName(u"SettingsScreen"_s);
    build();
    // Created after build(), because its callback is render(), which uses the rows, and before the
    // first render(), which watches through it.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

// Defined here because the header only declares WatchScope, and the unique_ptr needs the complete
// type to delete it.
SettingsScreen::~SettingsScreen() = default;

// Called once, from the constructor, so the container handle is used without a check. Rows whose
// content changes later are kept in members for the render methods; the others are left to their
// parents.
void SettingsScreen::build() {
    ProviderContainer& container = *_container.get();
    const auto& theme = AppTheme::of(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* bar = new QWidget;
    bar->setFixedHeight(64);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(20, 0, 12, 0);
    auto* title = new QLabel(u"設定"_s);
    title->setObjectName(u"settingsTitle"_s);
    title->setFont(theme.font(AppTextStyle::titleLarge));
    barLayout->addWidget(title, 1);
    outer->addWidget(bar);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(u"settingsList"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* canvas = new QWidget;
    auto* centre = new QHBoxLayout(canvas);
    centre->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget;
    inner->setMaximumWidth(720);
    // The stretches of 1, 1000 and 1 give the column nearly all the width until it reaches its
    // maximum of 720; the rest is then shared by the sides. In a view 1000 wide the column gets
    // 720 and each side 140.
    centre->addStretch(1);
    centre->addWidget(inner, 1000);
    centre->addStretch(1);
    _column = new QVBoxLayout(inner);
    _column->setContentsMargins(0, 0, 0, 24);
    _column->setSpacing(0);
    scroll->setWidget(canvas);
    // Must come after setWidget(), which turns the widget's background filling on; set earlier, it
    // would be undone and the page's own background would be covered.
    canvas->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    // Notes a row as needing a profile and hands it back, so it can wrap the argument of
    // addWidget(). renderAccount() shows and hides the noted rows together, dividers and headers
    // included.
    const auto signedIn = [this](QWidget* w) {
        _signedInRows.append(w);
        return w;
    };
    _column->addWidget(new SettingsSectionHeader(u"帳號"_s));
    _account = new SettingsTile(u"accountTile"_s, u"account_circle"_s, u"未登入"_s);
    // The tile has no click handler, so it keeps the ordinary cursor.
    _account->setCursor(Qt::ArrowCursor);
    _account->setSubtitleOneLine();
    _column->addWidget(_account);

    _column->addWidget(signedIn(new SettingsDivider));
    _column->addWidget(signedIn(new SettingsSectionHeader(u"個人狀態"_s)));
    _column->addWidget(signedIn(new PersonalStatusTile(container)));

    _column->addWidget(signedIn(new SettingsDivider));
    _column->addWidget(signedIn(new SettingsSectionHeader(u"隱私"_s)));
    auto* blocked = new SettingsTile(u"blockedUsersTile"_s, u"block"_s, u"封鎖名單"_s, u"查看或解除封鎖的使用者"_s);
    blocked->addChevron();
    // The container is fetched at each tap, as it may have gone since the page was built. The
    // navigator and its push function may both be unset, and the tap then does nothing.
    connect(blocked, &QAbstractButton::clicked, this, [this] {
        auto* c = _container.get();
        const auto nav = c ? c->read(mirtPageNavigatorProvider) : nullptr;
        if (nav && nav->push) nav->push(u"/settings/blocks"_s);
    });
    _column->addWidget(signedIn(blocked));

    _column->addWidget(new SettingsDivider);
    _column->addWidget(new SettingsSectionHeader(u"外觀"_s));
    _darkMode = new SettingsTile(u"darkModeTile"_s, u"dark_mode"_s, u"深色模式"_s);
    auto* dark = _darkMode->addSwitch(u"darkModeSwitch"_s, true);
    connect(dark, &QAbstractButton::clicked, this, [this, dark] {
        if (auto* c = _container.get()) {
            const auto setting = c->notifier(isDarkModeProvider);
            // Writes the opposite of what the switch shows and leaves the drawing to render(),
            // which sets the switch from the provider. A control that flipped itself before this
            // ran would have its old value written back.
            mirtSpawn(setting->set(!dark->isChecked()), u"dark mode"_s);
        }
    });
    _column->addWidget(_darkMode);

    _column->addWidget(new SettingsDivider);
    _column->addWidget(new SettingsSectionHeader(u"通知"_s));
    _push = new SettingsTile(u"pushEnabledTile"_s, u"notifications"_s, u"新訊息通知"_s,
                             u"關閉後這台裝置不再顯示Velkin的訊息通知"_s);
    auto* push = _push->addSwitch(u"pushEnabledSwitch"_s, true);
    connect(push, &QAbstractButton::clicked, this, [this, push] {
        if (auto* c = _container.get()) {
            const auto setting = c->notifier(pushEnabledProvider);
            mirtSpawn(setting->set(!push->isChecked()), u"push enabled"_s);
        }
    });
    _column->addWidget(_push);
    _column->addWidget(signedIn(new NotifyModeTile(container)));
    // Kept out of the signed-in list because it has a stricter condition of its own, set in
    // renderAccount().
    _meetRoomRow = new MeetRoomNotifyTile(container);
    _column->addWidget(_meetRoomRow);

    // One wrapper for the divider and the section, so that render() can hide both with a single
    // call and leave no stray line.
    _desktopRows = new QWidget;
    auto* desktop = new QVBoxLayout(_desktopRows);
    desktop->setContentsMargins(0, 0, 0, 0);
    desktop->setSpacing(0);
    desktop->addWidget(new SettingsDivider);
    desktop->addWidget(new WindowsSettingsSection(container));
    _column->addWidget(_desktopRows);

    _column->addWidget(new SettingsDivider);
    _column->addWidget(new SettingsSectionHeader(u"關於"_s));
    auto* bug = new SettingsTile(u"bugReportTile"_s, u"bug_report"_s, u"問題回報"_s, u"回報問題或許願新功能"_s);
    bug->addChevron();
    connect(bug, &QAbstractButton::clicked, this, [this] { openBugReport(); });
    _column->addWidget(bug);
    _version = new SettingsTile(u"versionTile"_s, u"info_outline"_s, u"版本資訊"_s, u"讀取中…"_s);
    auto* versionIcon = new QLabel;
    versionIcon->setPixmap(MirtIcons::pixmap(u"system_update"_s, 22, theme.colors.onSurfaceVariant, devicePixelRatioF()));
    // Lets clicks on the icon through to the tile beneath; otherwise that part of the row would
    // not react.
    versionIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    _versionIcon = versionIcon;
    _version->addTrailing(versionIcon);
    connect(_version, &QAbstractButton::clicked, this, [this] {
        // Without update support the row is only information, and a check under way must finish
        // before another starts.
        if (!updatesSupported() || _checking) return;
        mirtSpawn(checkManually(this), u"manual update check"_s);
    });
    _column->addWidget(_version);
    _store = new SettingsTile(u"storeTile"_s, u"system_update"_s, QString());
    auto* storeIcon = new QLabel;
    storeIcon->setPixmap(MirtIcons::pixmap(u"open_in_new"_s, 20, theme.colors.onSurfaceVariant, devicePixelRatioF()));
    storeIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    _storeIcon = storeIcon;
    _store->addTrailing(storeIcon);
    connect(_store, &QAbstractButton::clicked, this, [this] {
        // renderAbout() empties the address whenever it hides the row. The coroutine gets its own
        // copy, so a later render cannot change the address under it.
        if (!_storeAddress.isEmpty()) mirtSpawn(openStoreRow(this, _storeAddress), u"store row"_s);
    });
    _column->addWidget(_store);

    _column->addWidget(new SettingsDivider);
    auto* logout = new SettingsTile(u"logoutTile"_s, u"logout"_s, u"登出"_s);
    connect(logout, &QAbstractButton::clicked, this, [this] { mirtSpawn(confirmSignOut(this), u"sign out"_s); });
    _column->addWidget(logout);
    _column->addWidget(new SettingsDivider);
    _column->addWidget(new SettingsSectionHeader(u"帳號管理"_s));
    _column->addWidget(new DeleteAccountTile(container, settingsWebDomain(container)));
    _column->addSpacing(24);
    _column->addStretch(1);
}

// Safe to repeat: it sets the state of existing widgets from the current values. Reading through
// the scope is also what makes a later change call it again.
void SettingsScreen::render() {
    renderAccount();
    _darkMode->switchControl()->setChecked(_scope->watch(isDarkModeProvider));
    _push->switchControl()->setChecked(_scope->watch(pushEnabledProvider));
    _desktopRows->setVisible(_scope->watch(isDesktopProvider));
    renderAbout();
}

void SettingsScreen::renderAccount() {
    // A session that is loading, failed or signed out yields no profile here, and all three look
    // the same: "未登入" with the profile rows hidden.
    const auto session = _scope->watch(authProvider).valueOrNull();
    const MirtMeRes* me = session ? session->me() : nullptr;
    for (QWidget* row : std::as_const(_signedInRows)) row->setVisible(me != nullptr);
    // Needs a staff profile: an ordinary user sees the other signed-in rows but not this one.
    _meetRoomRow->setVisible(me && me->access == MirtAccess::staff);
    if (!me) {
        if (_avatar) {
            _account->setLeading(nullptr);
            // Cleared along with the leading slot, so that the next sign-in makes a new avatar for
            // the new profile. The chip is only hidden and gets used again.
            _avatar = nullptr;
        }
        if (_accessChip) _accessChip->hide();
        _account->setIcon(u"account_circle"_s);
        _account->setTitle(u"未登入"_s);
        _account->setSubtitle(QString());
        return;
    }
    // A profile without a name shows its email as the title, and so has the email on both lines.
    const QString name = me->user.name.isEmpty() ? me->user.email : me->user.name;
    if (!_avatar) {
        _avatar = new MirtAvatar(name, me->user.avatar, 20);
        _account->setLeading(_avatar);
    } else {
        _avatar->setImageUrl(me->user.avatar);
    }
    _account->setTitle(name);
    _account->setSubtitle(me->user.email);
    const QString access = me->access == MirtAccess::staff ? u"員工（staff）"_s : u"一般使用者"_s;
    if (!_accessChip) {
        _accessChip = static_cast<QLabel*>(settingsChip(u"accountAccess"_s, access, this));
        _account->addTrailing(_accessChip);
    }
    _accessChip->setText(access);
    _accessChip->show();
}

// The page may be destroyed while the question is open, so the container is looked up only after
// the answer. Nothing touches the page after signOut(), which may itself lead to the page's
// removal.
QCoro::Task<void> SettingsScreen::confirmSignOut(QPointer<SettingsScreen> self) {
    MirtConfirmSpec spec{.title = u"登出"_s,
                         .message = u"確定要登出Velkin嗎？"_s,
                         .actionLabel = u"登出"_s,
                         .destructive = false,
                         .key = u"signOutDialog"_s,
                         .onConfirm = {},
                         .actionKey = u"signOutConfirmButton"_s};
    auto asking = MirtConfirmDialog::confirm(self, std::move(spec));
    const auto answer = co_await std::move(asking);
    auto* container = self ? self->_container.get() : nullptr;
    if (answer != MirtDialogResult::yes || !container) co_return;
    const auto session = container->notifier(authProvider);
    auto signingOut = session->signOut();
    co_await std::move(signingOut);
}
