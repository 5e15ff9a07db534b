/*
 * Lets the user choose the default notification mode for groups and switch meeting-room
 * notifications on or off. Both tiles show what their provider holds through render, and a click
 * starts a coroutine that hands the new value to the provider's notifier and shows an error if
 * that throws. The group mode is first asked for in a small dialog. Flags on the tiles keep a
 * second click from starting the same work again while the first is under way.
 */
#include "features/settings/tiles/notify_settings_tiles.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_switch.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "features/chat/providers/mirt_notify_settings.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/room_info/room_info_rules.h"
#include "features/settings/widgets/settings_tile.h"
#include "foundation/async/spawn.h"
#include "foundation/records/enum_table.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/watch_scope.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

// Has one button per entry of kMirtNotifyModes and no save step: a click on a mode is the answer
// and closes the dialog.
class NotifyModeDialog final : public MirtDialog {
public:
    explicit NotifyModeDialog(QWidget* parent) : MirtDialog(parent, u"notifyModeDialog"_s, u"群組通知"_s) {
        const auto& theme = AppTheme::of(parent);
        const auto& c = theme.colors;
        QColor hover = c.onSurface;
        hover.setAlphaF(0.08f);
        for (const auto& entry : kMirtNotifyModes) {
            const MirtNotifyMode mode = entry.value;
            auto* option = new QPushButton(mirtNotifyModeLabel(mode));
            option->setObjectName(u"notifyMode_"_s + mirtWireText(mode));
            option->setFont(theme.font(AppTextStyle::bodyLarge));
            option->setCursor(Qt::PointingHandCursor);
            // The hover colour is written with HexArgb because the plain name() drops the alpha.
            // An alpha of 0.08 is 20 of 255, so the colour reads #14 and then the RGB digits;
            // without it the hover would be the solid text colour.
            option->setStyleSheet(u"QPushButton { text-align: left; border: none; border-radius: 8px;"
                                  " padding: 0 12px; min-height: 48px; background: transparent; color: %1; }"
                                  "QPushButton:hover, QPushButton:focus { background: %2; }"_s
                                      .arg(c.onSurface.name(), hover.name(QColor::HexArgb)));
            connect(option, &QPushButton::clicked, this, [this, mode] {
                // Set before finish, because the accepted handler below copies it.
                chosen = mode;
                finish(MirtDialogResult::yes);
            });
            body()->addWidget(option);
        }
    }
    std::optional<MirtNotifyMode> chosen;
};

}  // namespace

QCoro::Task<std::optional<MirtNotifyMode>> showNotifyModeDialog(QWidget* context) {
    auto* dialog = new NotifyModeDialog(context);
    // Outlives the dialog: the choice is copied here on acceptance, so the code after the co_await
    // does not touch the dialog.
    auto chosen = std::make_shared<std::optional<MirtNotifyMode>>();
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, chosen] { *chosen = dialog->chosen; });
    auto waiting = dialog->ask();
    const auto result = co_await std::move(waiting);
    if (result != MirtDialogResult::yes) co_return std::nullopt;
    co_return *chosen;
}

NotifyModeTile::NotifyModeTile(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _tile = new SettingsTile(u"notifyModeTile"_s, u"alternate_email"_s, u"群組通知"_s, QString());
    _tile->addChevron();
    layout->addWidget(_tile);
    connect(_tile, &QAbstractButton::clicked, this, [this] {
        // _asking covers the time the dialog is open and _saving the time the change is sent; with
        // just the second, two clicks could open two dialogs.
        if (_saving || _asking) return;
        mirtSpawn(choose(this), u"notify mode"_s);
    });
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

NotifyModeTile::~NotifyModeTile() = default;

// Keeps the mode in _shown as well, where choose takes it to tell whether the user picked
// something new.
void NotifyModeTile::render() {
    _shown = _scope->watch(mirtDefaultNotifyModeProvider);
    _tile->setSubtitle(mirtNotifyModeLabel(_shown) + u"（私聊一律通知）"_s);
}

void NotifyModeTile::setSaving(bool saving) {
    _saving = saving;
    _tile->setBusy(saving);
}

// The first lines use self unchecked because they run within the click, before the first co_await.
// The mode shown at that moment is kept, so that the answer is compared with what the user saw
// when opening the dialog.
QCoro::Task<void> NotifyModeTile::choose(QPointer<NotifyModeTile> self) {
    const MirtNotifyMode before = self->_shown;
    self->_asking = true;
    auto asking = showNotifyModeDialog(self);
    const auto mode = co_await std::move(asking);
    if (!self) co_return;
    // Cleared before the early return below; otherwise a cancelled dialog would leave the tile
    // dead to clicks.
    self->_asking = false;
    auto* container = self->_container.get();
    // Picking the mode already shown sends nothing, and neither does a closed dialog.
    if (!mode || *mode == before || !container || self->_saving) co_return;
    self->setSaving(true);
    std::exception_ptr failure;
    try {
        const auto holder = container->notifier(mirtDefaultNotifyModeProvider);
        auto setting = holder->set(*mode);
        co_await std::move(setting);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // The tile is still busy while the error is raised and is released in both outcomes.
    if (failure) showMirtError(self, u"變更群組通知"_s, failure);
    self->setSaving(false);
}

MeetRoomNotifyTile::MeetRoomNotifyTile(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _tile = new SettingsTile(u"meetRoomNotifyTile"_s, u"meeting_room"_s, u"會議室進場通知"_s,
                             u"有人進入我在使用名單內的會議室時通知我"_s);
    auto* toggle = _tile->addSwitch(u"meetRoomNotifySwitch"_s, true);
    layout->addWidget(_tile);
    connect(toggle, &QAbstractButton::clicked, this, [this, toggle] {
        if (_saving) return;
        mirtSpawn(change(this, !toggle->isChecked()), u"meet-room notify"_s);
    });
    // Comes before render, which reads the setting through _scope.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

MeetRoomNotifyTile::~MeetRoomNotifyTile() = default;

// The switch position is taken from the provider, not from the click.
void MeetRoomNotifyTile::render() { _tile->switchControl()->setChecked(_scope->watch(mirtMeetRoomNotifyProvider)); }

QCoro::Task<void> MeetRoomNotifyTile::change(QPointer<MeetRoomNotifyTile> self, bool value) {
    auto* container = self->_container.get();
    // Returns before _saving is set, so a missing container cannot leave the flag on.
    if (!container) co_return;
    self->_saving = true;
    std::exception_ptr failure;
    try {
        const auto holder = container->notifier(mirtMeetRoomNotifyProvider);
        auto setting = holder->set(value);
        co_await std::move(setting);
    } catch (const std::exception&) {
        // Held until self has been checked, since the tile may have been destroyed during the
        // wait.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) showMirtError(self, u"變更會議室進場通知"_s, failure);
    // Reached after success and failure alike, which lets the next click through.
    self->_saving = false;
}
