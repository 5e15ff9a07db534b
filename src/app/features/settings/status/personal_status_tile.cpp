/*
 * Shows the signed-in user's presence and status text as a settings row and lets a click change
 * them. render reads the session and the presence map through _scope, which is given render as its
 * callback, and fills or hides the row. A click starts edit, which asks through the status dialog,
 * saves through saveMirtStatus and reports the outcome. _saving links the two sides: it blocks
 * further edits while the row is shown as busy.
 */
#include "features/settings/status/personal_status_tile.h"

#include "features/auth/providers/auth_provider.h"
#include "features/chat/providers/mirt_presence_map.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/settings/widgets/settings_tile.h"
#include "features/settings/status/mirt_status.h"
#include "features/settings/status/mirt_status_dialog.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/watch_scope.h"

#include <QtGui/QPainter>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The 14 px dot of the current state.
class PersonalStatusDot final : public QWidget {
public:
    PersonalStatusDot() { setFixedSize(24, 24); }
    void setColor(const QColor& color) {
        _color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_color);
        // Centred in the fixed 24 px square: 5 + 14 + 5 = 24.
        p.drawEllipse(QRectF(5, 5, 14, 14));
    }

private:
    QColor _color;
};

}  // namespace

PersonalStatusTile::PersonalStatusTile(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _tile = new SettingsTile(u"personalStatusTile"_s, QString(), QString(), QString());
    _tile->titleLabel()->setObjectName(u"personalStatusLabel"_s);
    _tile->subtitleLabel()->setObjectName(u"personalStatusText"_s);
    _tile->setSubtitleOneLine();
    _dot = new PersonalStatusDot;
    _tile->setLeading(_dot);
    _tile->addChevron();
    layout->addWidget(_tile);
    connect(_tile, &QAbstractButton::clicked, this, [this] {
        if (_saving) return;
        mirtSpawn(edit(this), u"personal status"_s);
    });
    // Has to exist before the first render, which calls _scope->watch.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

// Defined here because the header only forward-declares WatchScope, and unique_ptr needs the
// complete type to destroy it.
PersonalStatusTile::~PersonalStatusTile() = default;

// Both watches run before the early return, so the hidden row of a signed-out user still follows
// the session and can come back.
void PersonalStatusTile::render() {
    const auto session = _scope->watch(authProvider).valueOrNull();
    const auto statuses = _scope->watch(mirtPresenceMapProvider);
    const auto status = mirtMyStatus(session, statuses);
    setVisible(bool(status));
    if (!status) return;
    static_cast<PersonalStatusDot*>(_dot)->setColor(mirtUserStateColor(status->state));
    _tile->setTitle(mirtUserStateLabel(status->state));
    const QString line = status->text.isEmpty() ? u"點此設定狀態與自訂文字"_s : status->text;
    _tile->setSubtitle(line);
    // Gets the real text, not the prompt: the subtitle is held to one line, so a long text can be
    // read here, and an empty one gives no tooltip.
    _tile->subtitleLabel()->setToolTip(status->text);
}

void PersonalStatusTile::setSaving(bool saving) {
    _saving = saving;
    _tile->setBusy(saving);
}

// Static with a QPointer because the tile can be destroyed during either co_await; self is tested
// again after each one. The starting values are read afresh from the container, not taken from the
// last render.
QCoro::Task<void> PersonalStatusTile::edit(QPointer<PersonalStatusTile> self) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    const auto status = mirtMyStatus(container->read(authProvider).valueOrNull(), container->read(mirtPresenceMapProvider));
    if (!status) co_return;
    auto asking = showMirtStatusDialog(self, status->state, status->text);
    const auto picked = co_await std::move(asking);
    // The click handler tests _saving but not whether a dialog is open, so another edit may have
    // started its save in the meantime; this one then gives up.
    if (!picked || !self || self->_saving) co_return;
    self->setSaving(true);
    std::exception_ptr failure;
    std::optional<MirtUserView> saved;
    try {
        auto saving = saveMirtStatus(self->_container, MirtSetStatusBody{picked->first, picked->second});
        saved = co_await std::move(saving);
    } catch (const std::exception&) {
        // Kept for later, so that the check of self comes before the error is shown on it.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        showMirtError(self, u"更新狀態"_s, failure);
    } else if (saved) {
        showMirtMessage(self, u"已更新個人狀態"_s);
    }
    self->setSaving(false);
}
