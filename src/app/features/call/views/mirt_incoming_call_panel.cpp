/*
 * Shows an incoming call as a card on a dark backdrop and passes the user's answer to the call
 * controller. The constructor builds the parts that depend on the call alone; render() fills in
 * the caller, avatar and room name, and runs again when the watched room changes. The buttons
 * spawn static coroutines that hold the panel through a guarded pointer, since it can be deleted
 * while a join or decline is under way. The panel never closes itself on an answer.
 */
#include "features/call/views/mirt_incoming_call_panel.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_elevation.h"
#include "features/call/controller/mirt_call_controller_providers.h"
#include "features/call/screens/mirt_call_round_button.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"
#include "foundation/text/text.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
const QColor kIncomingCard(0x22, 0x26, 0x2E);
const QColor kIncomingRed(0xE5, 0x39, 0x35);
const QColor kIncomingGreen(0x2E, 0x9D, 0x4F);
const QColor kIncomingBlueGrey(0x54, 0x6E, 0x7A);
// Width of the visible card; resizeEvent() adds 24 for the shadow margins on both sides.
constexpr int kIncomingCardMaxWidth = 380;
constexpr int kIncomingMargin = 24;

// A px of 0 keeps the pixel or point size of the theme's style.
QLabel* incomingLabel(const QString& key, AppTextStyle style, int px, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(key);
    QFont f = AppTheme::of(parent).font(style);
    if (px > 0) f.setPixelSize(px);
    label->setFont(f);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

// The panel's card: rounded, dark, with a soft shadow.
class IncomingCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // These insets leave room for the shadow and return as the first terms of the layout
        // margins in the panel's constructor. Change both together, or the content shifts against
        // the painted card.
        const QRectF card = QRectF(rect()).adjusted(12, 8, -12, -16);
        mirtPaintCardShadow(p, card, 24, QColor(0, 0, 0), 12, 0.08f, 4);
        p.setPen(QPen(QColor(255, 255, 255, 18), 1));
        p.setBrush(kIncomingCard);
        p.drawRoundedRect(card, 24, 24);
    }
};
}  // namespace

MirtIncomingCallPanel::MirtIncomingCallPanel(ProviderContainer& container, MirtCallView call, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _call(std::move(call)) {
    setObjectName(u"incomingCall"_s);
    _card = new IncomingCard(this);
    _card->setObjectName(u"incomingCallCard"_s);
    auto* col = new QVBoxLayout(_card);
    // Each sum is the card's painted inset plus the inner padding, so the content starts 24 px
    // inside the visible left edge and 32 px below the top one.
    col->setContentsMargins(12 + 24, 8 + 32, 12 + 24, 16 + 24);
    col->setSpacing(8);
    // Holds the avatar's place in the column, so render() can replace the avatar without touching
    // the order of the other rows.
    _avatarSlot = new QWidget(_card);
    auto* slot = new QHBoxLayout(_avatarSlot);
    slot->setContentsMargins(0, 0, 0, 8);
    col->addWidget(_avatarSlot);
    _caller = incomingLabel(u"incomingCaller"_s, AppTextStyle::headlineSmall, 24, Qt::white, _card);
    col->addWidget(_caller);
    _room = incomingLabel(u"incomingRoom"_s, AppTextStyle::bodyLarge, 0, QColor(255, 255, 255, 190), _card);
    col->addWidget(_room);
    _kind = incomingLabel(u"incomingKind"_s, AppTextStyle::bodyMedium, 0, QColor(255, 255, 255, 150), _card);
    _kind->setText(_call.kind == MirtCallKind::video ? u"視訊來電…"_s : u"語音來電…"_s);
    col->addWidget(_kind);
    col->addSpacing(20);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    _decline = new MirtCallRoundButton(u"incomingDecline"_s, 64, _card);
    _decline->setIconName(u"call_end"_s);
    _decline->setLabel(u"拒接"_s);
    _decline->setFill(kIncomingRed);
    const bool video = _call.kind == MirtCallKind::video;
    _accept = new MirtCallRoundButton(u"incomingAccept"_s, 64, _card);
    _accept->setIconName(video ? u"videocam"_s : u"call"_s);
    _accept->setLabel(u"接聽"_s);
    _accept->setFill(kIncomingGreen);
    actions->addStretch(1);
    actions->addWidget(_decline);
    // For a voice call _audioOnly stays null, which is why setBusy() tests it.
    if (video) {
        _audioOnly = new MirtCallRoundButton(u"incomingAudioOnly"_s, 64, _card);
        _audioOnly->setIconName(u"call"_s);
        _audioOnly->setLabel(u"以語音接聽"_s);
        _audioOnly->setFill(kIncomingBlueGrey);
        actions->addStretch(1);
        actions->addWidget(_audioOnly);
        connect(_audioOnly, &QAbstractButton::clicked, this, [this] {
            mirtSpawn(accept(QPointer<MirtIncomingCallPanel>(this), true), u"call accept audio only"_s);
        });
    }
    actions->addStretch(1);
    actions->addWidget(_accept);
    actions->addStretch(1);
    col->addLayout(actions);
    connect(_decline, &QAbstractButton::clicked, this, [this] {
        mirtSpawn(decline(QPointer<MirtIncomingCallPanel>(this)), u"call decline"_s);
    });
    connect(_accept, &QAbstractButton::clicked, this, [this] {
        mirtSpawn(accept(QPointer<MirtIncomingCallPanel>(this), false), u"call accept"_s);
    });
    // Comes after the widgets are built, because render() writes to the labels and the avatar
    // slot.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

MirtIncomingCallPanel::~MirtIncomingCallPanel() = default;

void MirtIncomingCallPanel::render() {
    if (!_container.get() || !_scope) return;
    // A room that is loading, failed or unknown ends up as no room. The panel then shows the
    // caller alone, without a room line or picture, until a later render has the room.
    const auto room = _scope->watch(mirtRoomProvider(_call.roomId)).valueOrNull().value_or(std::nullopt);
    const bool group = room && room->type != MirtRoomType::direct;
    const QString caller = _call.startedByName.trimmed().isEmpty() ? u"有人"_s : mirtCleanDisplayText(_call.startedByName);
    // A group's own picture is not used, since the avatar stands for the caller; the letters of
    // the name have to do there.
    const std::optional<QString> url = room && !group ? room->avatar : std::nullopt;
    const QString key = caller + u'|' + url.value_or(QString());
    // Rebuilds the avatar only when the name or picture differs, so other room changes leave it
    // alone. A caller "Ann" goes from "Ann|" to "Ann|" plus the address once a direct room with a
    // picture has loaded.
    if (key != _avatarFor) {
        delete _avatar;
        _avatar = new MirtAvatar(caller, url, 44, _avatarSlot);
        _avatar->setObjectName(u"incomingAvatar"_s);
        _avatarSlot->layout()->addWidget(_avatar);
        static_cast<QHBoxLayout*>(_avatarSlot->layout())->setAlignment(_avatar, Qt::AlignHCenter);
        _avatarFor = key;
    }
    _caller->setText(caller);
    _room->setVisible(group);
    if (group) _room->setText(mirtCleanDisplayText(room->name));
    // New text or a hidden room line changes the card's height, so the card is measured and
    // centred again. The handler does not read its argument, so null will do.
    resizeEvent(nullptr);
}

void MirtIncomingCallPanel::setBusy(bool busy) {
    _busy = busy;
    // Decline is left enabled, so the user can still refuse while a join is running.
    _accept->setEnabled(!busy);
    if (_audioOnly) _audioOnly->setEnabled(!busy);
}

QCoro::Task<void> MirtIncomingCallPanel::accept(QPointer<MirtIncomingCallPanel> self, bool audioOnly) {
    // The busy test stops a second tap that was already on its way when the buttons were disabled.
    if (!self || self->_busy) co_return;
    auto* c = self->_container.get();
    if (!c) co_return;
    auto ctl = c->notifier(mirtCallControllerProvider);
    self->setBusy(true);
    std::exception_ptr failure;
    try {
        auto joining = ctl->join(self->_call.id, audioOnly);
        co_await std::move(joining);
    } catch (...) {
        failure = std::current_exception();
    }
    // The panel may have been deleted during the wait, so it is tested again before it is touched.
    if (!self) co_return;
    if (failure) showMirtError(self, u"接聽"_s, failure);
    // Reached after success as well as failure, so a panel that is still up can be used again.
    self->setBusy(false);
}

QCoro::Task<void> MirtIncomingCallPanel::decline(QPointer<MirtIncomingCallPanel> self) {
    if (!self) co_return;
    auto* c = self->_container.get();
    if (!c) co_return;
    auto ctl = c->notifier(mirtCallControllerProvider);
    try {
        auto declining = ctl->decline(self->_call.id);
        co_await std::move(declining);
    } catch (...) {
        // A failed decline shows nothing: the offer goes either way.
    }
}

void MirtIncomingCallPanel::resizeEvent(QResizeEvent*) {
    // In a 360 px panel this gives 360 - 48 + 24 = 336, a visible card of 312 with 24 px free on
    // each side. From 428 px on it stays at 404, a visible card of 380.
    const int w = std::min(kIncomingCardMaxWidth + 24, width() - 2 * kIncomingMargin + 24);
    // The floor of 200 applies once the panel is narrower than 224 px.
    _card->setFixedWidth(std::max(200, w));
    _card->adjustSize();
    const int h = _card->sizeHint().height();
    _card->setGeometry((width() - _card->width()) / 2, (height() - h) / 2, _card->width(), h);
}

void MirtIncomingCallPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // An alpha of 0.82 * 255 = 209.1, cut to 209, lets the call layer show through faintly.
    p.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(0.82 * 255)));
}
