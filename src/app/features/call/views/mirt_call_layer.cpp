/*
 * Keeps the call screen, the incoming panel and the switch prompt in step with the call state. The
 * layer receives a whole state, creates or deletes these children until they match it, and then
 * lays them out with the prompt on top. They are held in guarded pointers, so a deleted child
 * reads as null and can be built again by a later state. The prompt's buttons only tell the
 * controller what was chosen; the prompt itself goes when a state without a pending switch
 * arrives.
 */
#include "features/call/views/mirt_call_layer.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_elevation.h"
#include "features/call/controller/mirt_call_controller_providers.h"
#include "features/call/screens/mirt_call_layer_nav.h"
#include "features/call/screens/mirt_call_screen.h"
#include "features/call/views/mirt_incoming_call_panel.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/async/spawn.h"
#include "foundation/text/text.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
constexpr int kSwitchDialogWidth = 360;

// The prompt's dialog card in the theme's surface colours.
class SwitchDialogCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = AppTheme::of(this).colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The card is smaller than the widget by 10 pixels at the sides, 6 above and 14 below,
        // which is the room the shadow is painted in. The layout margins and the dialog width in
        // MirtCallSwitchConfirm count on the same numbers.
        const QRectF card = QRectF(rect()).adjusted(10, 6, -10, -14);
        mirtPaintCardShadow(p, card, 28, c.shadow, 10, 0.18f, 4);
        p.setPen(Qt::NoPen);
        p.setBrush(c.surfaceContainerHigh);
        p.drawRoundedRect(card, 28, 28);
    }
};
}  // namespace

// Depends on the state alone. A null join means that the pending action is not a join, which
// selects the wording for a new call in the text below.
MirtCallSwitchTexts mirtCallSwitchTexts(const MirtCallState& state) {
    const auto* join = mirtPendingJoin(state);
    const bool ended = !state.current && state.connState == MirtCallConnState::idle;
    if (ended && join) {
        QString caller;
        for (const auto& call : state.calls) {
            if (call.id == join->callId) caller = call.startedByName;
        }
        // The name is still empty when the call is no longer in the list or its starter has no
        // name, and the general word takes its place.
        caller = caller.trimmed().isEmpty() ? u"對方"_s : mirtSafeDisplayText(caller);
        return {u"加入通話？"_s, u"目前的通話已結束，要加入 "_s + caller + u" 的通話嗎？"_s, u"拒接"_s, u"加入"_s};
    }
    const QString what = join ? u"加入另一通通話"_s : u"撥打新的通話"_s;
    return {u"你正在通話中"_s, u"要結束目前的通話並"_s + what + u"嗎？"_s, u"取消"_s, u"結束並繼續"_s};
}

MirtCallSwitchConfirm::MirtCallSwitchConfirm(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    setObjectName(u"callSwitchConfirm"_s);
    _dialog = new SwitchDialogCard(this);
    _dialog->setObjectName(u"callSwitchDialog"_s);
    auto* col = new QVBoxLayout(_dialog);
    // The first number in each sum is the card's shadow inset and the second the padding inside
    // the card, so the left margin is 10 + 24 = 34.
    col->setContentsMargins(10 + 24, 6 + 24, 10 + 24, 14 + 20);
    col->setSpacing(16);
    const auto& theme = AppTheme::of(this);
    _title = new QLabel(_dialog);
    _title->setObjectName(u"callSwitchTitle"_s);
    _title->setFont(theme.font(AppTextStyle::headlineSmall));
    _title->setWordWrap(true);
    col->addWidget(_title);
    _text = new QLabel(_dialog);
    _text->setObjectName(u"callSwitchText"_s);
    _text->setFont(theme.font(AppTextStyle::bodyMedium));
    _text->setWordWrap(true);
    col->addWidget(_text);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    _cancel = new QPushButton(_dialog);
    _cancel->setObjectName(u"callSwitchCancel"_s);
    mirtStyleButton(_cancel, MirtButtonStyle::text);
    _ok = new QPushButton(_dialog);
    _ok->setObjectName(u"callSwitchOk"_s);
    mirtStyleButton(_ok, MirtButtonStyle::filled);
    buttons->addWidget(_cancel);
    buttons->addWidget(_ok);
    col->addLayout(buttons);
    connect(_cancel, &QPushButton::clicked, this, [this] {
        if (auto* c = _container.get()) c->notifier(mirtCallControllerProvider)->cancelSwitch();
    });
    connect(_ok, &QPushButton::clicked, this, [this] {
        mirtSpawn(confirm(QPointer<MirtCallSwitchConfirm>(this)), u"call switch confirm"_s);
    });
}

// Colours are taken from the theme again with each state, together with the texts, so a prompt
// that stays open does not keep those it was built with.
void MirtCallSwitchConfirm::setCallState(const MirtCallState& state) {
    const auto texts = mirtCallSwitchTexts(state);
    const auto& c = AppTheme::of(this).colors;
    QPalette pal = _title->palette();
    pal.setColor(QPalette::WindowText, c.onSurface);
    _title->setPalette(pal);
    pal.setColor(QPalette::WindowText, c.onSurfaceVariant);
    _text->setPalette(pal);
    _title->setText(texts.title);
    _text->setText(texts.text);
    _cancel->setText(texts.cancel);
    _ok->setText(texts.confirm);
    // New texts can wrap to another height, so the dialog is measured and centred again. The null
    // event is harmless because the handler does not use its argument.
    resizeEvent(nullptr);
}

// The prompt can be deleted while the switch is awaited, as the state may change in between. The
// failure is therefore carried out of the catch block and shown only if the prompt is still there
// to show it on.
QCoro::Task<void> MirtCallSwitchConfirm::confirm(QPointer<MirtCallSwitchConfirm> self) {
    if (!self) co_return;
    auto* c = self->_container.get();
    if (!c) co_return;
    auto ctl = c->notifier(mirtCallControllerProvider);
    std::exception_ptr failure;
    try {
        auto confirming = ctl->confirmSwitch();
        co_await std::move(confirming);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) showMirtError(self, u"通話"_s, failure);
}

void MirtCallSwitchConfirm::resizeEvent(QResizeEvent*) {
    // The extra 20 are the shadow insets at both sides. In a window 800 wide this gives 380, a
    // card of 360; at 300 it gives 268, and below 272 the floor of 240 holds.
    const int w = std::min(kSwitchDialogWidth + 20, std::max(240, width() - 32));
    _dialog->setFixedWidth(w);
    // The wrapped labels make the height depend on the width. A result that is not positive means
    // the layout offers no such height, and the size hint is used.
    const int h = _dialog->heightForWidth(w) > 0 ? _dialog->heightForWidth(w) : _dialog->sizeHint().height();
    _dialog->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

void MirtCallSwitchConfirm::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(0.54 * 255)));
}

MirtCallLayer::MirtCallLayer(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    setObjectName(u"callLayer"_s);
    _nav = new MirtCallLayerNav(this);
    _nav->attachTo(this);
}

MirtCallLayer::~MirtCallLayer() {
    // Sheets opened from the call screen are the window's layers: they go with this one.
    _nav->closeAll();
}

// Must be given the complete state, since a child whose condition no longer holds is removed.
// Children that still fit are kept, so an unrelated change does not rebuild the call screen or the
// panel.
void MirtCallLayer::setCallState(const MirtCallState& s) {
    auto* c = _container.get();
    if (!c) return;
    // A call that is still being set up has no current call yet, but its connection state is no
    // longer idle, so the screen already shows.
    const bool callShown = (s.current || s.connState != MirtCallConnState::idle) && !s.minimized;
    const bool noCall = !s.current && s.connState == MirtCallConnState::idle;
    // An offer made while the call screen is open gets no panel; it appears once that call is
    // minimised or over, if it is still incoming. Offers flagged for the system's own interface
    // are left out.
    const bool offer = (noCall || s.minimized) && s.incoming && !s.incomingSystemUi;
    if (callShown && !_screen) {
        _screen = new MirtCallScreen(*c, this);
        _screen->show();
    } else if (!callShown && _screen) {
        // Sheets opened from the call screen are closed before the screen itself goes, so none is
        // left over without it.
        _nav->closeAll();
        delete _screen.data();
    }
    // A panel is bound to the call it was built with. If call 8 replaces call 5 as the offer, the
    // panel for 5 is deleted here, which nulls the pointer, and the next condition builds one for
    // 8.
    if (offer && _incoming && _incoming->call().id != s.incoming->id) delete _incoming.data();
    if (offer && !_incoming) {
        _incoming = new MirtIncomingCallPanel(*c, *s.incoming, this);
        _incoming->show();
    } else if (!offer && _incoming) {
        delete _incoming.data();
    }
    if (s.pendingSwitch) {
        if (!_switch) {
            _switch = new MirtCallSwitchConfirm(*c, this);
            _switch->show();
        }
        // Runs for an open prompt too, because the present call may end while it waits and a
        // pending join then needs the other wording.
        _switch->setCallState(s);
    } else if (_switch) {
        delete _switch.data();
    }
    relayout();
}

// Also gives newly created children their first geometry, which is why setCallState ends with it.
void MirtCallLayer::relayout() {
    if (_screen) _screen->setGeometry(rect());
    if (_incoming) _incoming->setGeometry(rect());
    if (_switch) {
        _switch->setGeometry(rect());
        // A screen or panel created after the prompt would be stacked above it, so the prompt is
        // raised again at each layout.
        _switch->raise();
    }
}

void MirtCallLayer::resizeEvent(QResizeEvent*) { relayout(); }
