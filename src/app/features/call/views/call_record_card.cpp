#include "features/call/views/call_record_card.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_tooltip.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "features/call/controller/mirt_call_controller_providers.h"
#include "features/call/views/mirt_start_call.h"
#include "features/chat/views/chat_format.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QToolButton>

using namespace Qt::StringLiterals;

namespace {
constexpr int kRecordWidth = 280;
constexpr int kRecordHeight = 60;
constexpr int kRecordMarginV = 6;

QString recordIcon(const MirtCallEndedMeta& record) {
    if (record.status == MirtCallStatus::declined) return u"phone_disabled"_s;
    if (record.status == MirtCallStatus::missed) return u"phone_missed"_s;
    return record.kind == MirtCallKind::video ? u"videocam"_s : u"call"_s;
}

QString recordKindWord(MirtCallKind kind) { return kind == MirtCallKind::video ? u"視訊通話"_s : u"語音通話"_s; }
}  // namespace

CallRecordCard::CallRecordCard(const MirtCallEndedMeta& record, const QString& timeLabel, qint64 roomId, bool canCall,
                               bool groupRoom, ProviderContainerHandle container, QWidget* parent)
    : QWidget(parent), _record(record), _roomId(roomId), _canCall(canCall), _groupRoom(groupRoom),
      _container(std::move(container)), _title(mirtCallEndedText(record)),
      _alert(record.status != MirtCallStatus::ended) {
    setObjectName(u"callRecord_"_s + QString::number(record.callId));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QStringList parts;
    if (_alert) parts.append(recordKindWord(record.kind));
    if (!timeLabel.isEmpty()) parts.append(timeLabel);
    _subtitle = parts.join(u"・"_s);
    setAccessibleName(_subtitle.isEmpty() ? _title : _title + u' ' + _subtitle);

    const bool video = record.kind == MirtCallKind::video;
    _callBack = new QToolButton(this);
    _callBack->setObjectName(u"callRecordCallBack"_s);
    _callBack->setIcon(MirtIcons::icon(video ? u"videocam_outlined"_s : u"call_outlined"_s,
                                       AppTheme::of(this).colors.primary));
    _callBack->setIconSize(QSize(20, 20));
    _callBack->setFixedSize(36, 36);
    _callBack->setAutoRaise(true);
    _callBack->setCursor(Qt::PointingHandCursor);
    const QString tip = video ? u"視訊回撥"_s : u"回撥"_s;
    _callBack->setAccessibleName(tip);
    mirtSetTooltip(_callBack, tip);
    _callBack->hide();
    connect(_callBack, &QToolButton::clicked, this,
            [this] { mirtSpawn(callBack(QPointer<CallRecordCard>(this)), u"call record call-back"_s); });
    if (auto* c = _container.get(); c && _canCall) {
        _scope = std::make_unique<WatchScope>(this, *c, [this] { render(); });
    }
    render();
}

CallRecordCard::~CallRecordCard() = default;

void CallRecordCard::render() {
    bool offered = false;
    if (_scope && _container.get()) {
        const bool connecting = _scope->watch(mirtCallControllerProvider, [](const MirtCallState& s) {
            return s.connState == MirtCallConnState::connecting;
        });
        const bool mayStart = _scope->watch(mirtCanStartCallProvider(_roomId));
        offered = _canCall && !connecting && mayStart;
    }
    if (offered == _offered && _callBack->isVisibleTo(this) == offered) return;
    _offered = offered;
    _callBack->setVisible(offered);
    setCursor(offered ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

QCoro::Task<void> CallRecordCard::callBack(QPointer<CallRecordCard> self) {
    if (!self || !self->_offered) co_return;
    const auto container = self->_container;
    const qint64 roomId = self->_roomId;
    const MirtCallKind kind = self->_record.kind;
    if (self->_groupRoom) {
        MirtConfirmSpec spec;
        spec.key = u"callRecordConfirm"_s;
        spec.title = u"撥打群組"_s + recordKindWord(kind) + u"？"_s;
        spec.message = u"群組裡所有成員的裝置都會響鈴。"_s;
        spec.actionLabel = u"撥打"_s;
        spec.actionKey = u"callRecordConfirmOk"_s;
        auto asking = MirtConfirmDialog::confirm(self, std::move(spec));
        const auto answer = co_await std::move(asking);
        if (answer != MirtDialogResult::yes || !self || !self->isVisible()) co_return;
    }
    auto starting = mirtStartCall(QPointer<QWidget>(self.data()), container, roomId, kind);
    co_await std::move(starting);
}

QRectF CallRecordCard::cardRect() const {
    return {(width() - kRecordWidth) / 2.0, static_cast<qreal>(kRecordMarginV), kRecordWidth, kRecordHeight};
}

QSize CallRecordCard::sizeHint() const { return {kRecordWidth, kRecordHeight + 2 * kRecordMarginV}; }

void CallRecordCard::resizeEvent(QResizeEvent*) {
    const QRectF card = cardRect();
    _callBack->move(static_cast<int>(card.right()) - 12 - _callBack->width(),
                    static_cast<int>(card.center().y()) - _callBack->height() / 2);
}

void CallRecordCard::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !_offered) return;
    if (!cardRect().contains(event->position())) return;
    mirtSpawn(callBack(QPointer<CallRecordCard>(this)), u"call record call-back"_s);
}

void CallRecordCard::paintEvent(QPaintEvent*) {
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    QPainterPath path;
    path.addRoundedRect(card, 14, 14);
    p.fillPath(path, c.surfaceContainerHigh);
    const QColor accent = _alert ? c.error : c.primary;
    const QRectF circle(card.left() + 12, card.top() + 12, 36, 36);
    QColor tint = accent;
    tint.setAlphaF(0.12f);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawEllipse(circle);
    p.drawPixmap(circle.adjusted(8, 8, -8, -8).toRect(),
                 MirtIcons::pixmap(recordIcon(_record), 20, accent, devicePixelRatioF()));
    const qreal right = _offered ? card.right() - 12 - _callBack->width() - 4 : card.right() - 12;
    const QRectF text(circle.right() + 12, card.top() + 10, right - circle.right() - 12, 40);
    QFont titleFont = theme.font(AppTextStyle::titleSmall);
    titleFont.setWeight(QFont::Bold);
    p.setFont(titleFont);
    p.setPen(_alert ? c.error : c.onSurface);
    const bool twoLines = !_subtitle.isEmpty();
    p.drawText(twoLines ? text.adjusted(0, 0, 0, -20) : text, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(_title, Qt::ElideRight, static_cast<int>(text.width())));
    if (!twoLines) return;
    p.setPen(c.onSurfaceVariant);
    p.setFont(theme.font(AppTextStyle::bodySmall));
    p.drawText(text.adjusted(0, 20, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(_subtitle, Qt::ElideRight, static_cast<int>(text.width())));
}

void mirtAddCallSystemCards(MirtSystemCards& cards, ProviderContainerHandle container) {
    cards[MirtSystemEvent::callEnded] = [container](const MirtSystemCardInput& in) -> QWidget* {
        const auto record = MirtCallEndedMeta::tryParse(in.message.meta);
        if (!record) return nullptr;
        return new CallRecordCard(*record, mirtBubbleTime(in.message.createdAt), in.message.roomId, in.canCall,
                                  in.groupRoom, container);
    };
}
