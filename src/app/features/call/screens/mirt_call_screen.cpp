#include "features/call/screens/mirt_call_screen.h"

#include "core/config/theme/app_theme.h"
#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_tooltip.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "features/call/controller/mirt_call_controller_providers.h"
#include "features/call/logic/mirt_call_rules.h"
#include "features/call/screens/mirt_call_layer_nav.h"
#include "features/call/screens/mirt_call_round_button.h"
#include "features/call/screens/mirt_call_screen_rules.h"
#include "features/call/screens/mirt_call_stage.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"
#include "foundation/text/text.h"

#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
const QColor kCallScreenBackground(0x15, 0x18, 0x1D);
const QColor kCallWarning(0xFF, 0xB3, 0x00);
const QColor kCallHangupRed(0xE5, 0x39, 0x35);
constexpr int kControlsGap = 12;

QLabel* callScreenLabel(const QString& key, AppTextStyle style, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(key);
    label->setFont(AppTheme::of(parent).font(style));
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

void paintLabel(QLabel* label, const QColor& color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

// One row of the output picker: the kind's icon, the label and a check on the selected one.
class CallOutputRow final : public QAbstractButton {
public:
    CallOutputRow(const MirtAudioOutput& output, bool selected, QWidget* parent)
        : QAbstractButton(parent), _output(output), _selected(selected) {
        setObjectName(u"audioOutput_"_s + output.id);
        setAccessibleName(output.label);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(52);
        setMinimumWidth(280);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = AppTheme::of(this).colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown()) {
            QColor wash = c.onSurface;
            wash.setAlphaF(isDown() ? 0.12f : 0.06f);
            p.fillRect(rect(), wash);
        }
        const QColor ink = _selected ? c.primary : c.onSurface;
        const QPixmap icon = MirtIcons::pixmap(mirtCallOutputIconOf(_output.kind), 22, ink, devicePixelRatioF());
        p.drawPixmap(QPointF(24, (height() - icon.deviceIndependentSize().height()) / 2), icon);
        p.setPen(ink);
        p.setFont(AppTheme::of(this).font(AppTextStyle::bodyLarge));
        const QRect text(62, 0, width() - 62 - 56, height());
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(_output.label, Qt::ElideRight, text.width()));
        if (_selected) {
            const QPixmap check = MirtIcons::pixmap(u"check"_s, 22, c.primary, devicePixelRatioF());
            p.drawPixmap(QPointF(width() - 24 - check.deviceIndependentSize().width(),
                                 (height() - check.deviceIndependentSize().height()) / 2),
                         check);
        }
    }
    void enterEvent(QEnterEvent* e) override {
        QAbstractButton::enterEvent(e);
        update();
    }
    void leaveEvent(QEvent* e) override {
        QAbstractButton::leaveEvent(e);
        update();
    }

private:
    MirtAudioOutput _output;
    bool _selected;
};

QWidget* callOutputSheetContent(const QList<MirtAudioOutput>& outputs, const std::optional<MirtAudioOutput>& selected) {
    auto* content = new QWidget;
    content->setObjectName(u"audioOutputList"_s);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 16);
    col->setSpacing(0);
    auto* heading = new QLabel(u"聲音輸出"_s, content);
    heading->setObjectName(u"audioOutputHeading"_s);
    heading->setFont(AppTheme::of(content).font(AppTextStyle::titleMedium));
    heading->setContentsMargins(24, 0, 24, 8);
    col->addWidget(heading);
    for (int i = 0; i < outputs.size(); ++i) {
        auto* row = new CallOutputRow(outputs[i], selected && selected->id == outputs[i].id, content);
        QObject::connect(row, &QAbstractButton::clicked, content, [content, i] {
            if (auto* sheet = MirtBottomSheet::of(content)) sheet->finish(QVariant(i));
        });
        col->addWidget(row);
    }
    return content;
}
}  // namespace

MirtCallScreen::MirtCallScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    setObjectName(u"callScreen"_s);
    setAccessibleName(u"通話"_s);
    setAutoFillBackground(false);
    _clock = container.read(apiClientProvider)->clock().handle();

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 16);
    col->setSpacing(0);

    _header = new QWidget(this);
    _header->setObjectName(u"callHeader"_s);
    _header->setFixedHeight(72);
    auto* h = new QHBoxLayout(_header);
    h->setContentsMargins(12, 8, 20, 8);
    h->setSpacing(12);
    _minimize = new QToolButton(_header);
    _minimize->setObjectName(u"callMinimize"_s);
    _minimize->setIcon(MirtIcons::icon(u"keyboard_arrow_down"_s, Qt::white));
    _minimize->setIconSize(QSize(28, 28));
    _minimize->setFixedSize(44, 44);
    _minimize->setAutoRaise(true);
    _minimize->setCursor(Qt::PointingHandCursor);
    _minimize->setAccessibleName(u"縮小（回到聊天）"_s);
    _minimize->setStyleSheet(u"QToolButton { border: none; border-radius: 22px; background: transparent; }"
                             "QToolButton:hover { background: rgba(255,255,255,0.12); }"_s);
    mirtSetTooltip(_minimize, u"縮小（回到聊天）"_s);
    connect(_minimize, &QToolButton::clicked, this, [this] {
        if (auto ctl = controller()) ctl->minimize();
    });
    h->addWidget(_minimize);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    _title = callScreenLabel(u"callTitle"_s, AppTextStyle::titleLarge, _header);
    paintLabel(_title, Qt::white);
    _status = callScreenLabel(u"callStatus"_s, AppTextStyle::bodyMedium, _header);
    titles->addStretch(1);
    titles->addWidget(_title);
    titles->addWidget(_status);
    titles->addStretch(1);
    h->addLayout(titles, 1);
    _kind = new QLabel(_header);
    _kind->setObjectName(u"callKindIcon"_s);
    _kind->setFixedSize(24, 24);
    h->addWidget(_kind);
    col->addWidget(_header);

    _stage = new MirtCallStage(this);
    col->addWidget(_stage, 1);

    _controls = new QWidget(this);
    _controls->setObjectName(u"callControls"_s);
    _mic = new MirtCallRoundButton(u"callMic"_s, 56, _controls);
    _cam = new MirtCallRoundButton(u"callCam"_s, 56, _controls);
    _flip = new MirtCallRoundButton(u"callFlip"_s, 56, _controls);
    _flip->setIconName(u"cameraswitch"_s);
    _flip->setLabel(u"翻轉鏡頭"_s);
    _output = new MirtCallRoundButton(u"callOutput"_s, 56, _controls);
    _hangup = new MirtCallRoundButton(u"callHangup"_s, 56, _controls);
    _hangup->setIconName(u"call_end"_s);
    _hangup->setLabel(u"掛斷"_s);
    _hangup->setFill(kCallHangupRed);
    connect(_mic, &QAbstractButton::clicked, this, [this] { call("call toggle mic", &MirtCallController::toggleMic); });
    connect(_cam, &QAbstractButton::clicked, this, [this] { call("call toggle camera", &MirtCallController::toggleCam); });
    connect(_flip, &QAbstractButton::clicked, this, [this] { call("call flip camera", &MirtCallController::flipCamera); });
    connect(_hangup, &QAbstractButton::clicked, this, [this] { call("call hang up", &MirtCallController::leave); });
    connect(_output, &QAbstractButton::clicked, this, [this] {
        // The picker's failures (a speaker toggle that failed) are reported here, not left to
        // end the process as an uncaught error.
        mirtSpawn(pickOutput(QPointer<MirtCallScreen>(this)), u"call output picker"_s);
    });
    col->addWidget(_controls);

    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
    update_();
    QPointer<MirtCallScreen> self(this);
    _tick = mirtClockOrSystem(_clock).periodic(1000, [self] {
        if (self) self->update_();
    });
}

MirtCallScreen::~MirtCallScreen() { _tick.cancel(); }

std::shared_ptr<MirtCallController> MirtCallScreen::controller() const {
    auto* c = _container.get();
    return c ? c->notifier(mirtCallControllerProvider) : nullptr;
}

void MirtCallScreen::call(const char* label, QCoro::Task<void> (MirtCallController::*op)()) {
    auto ctl = controller();
    if (!ctl) return;
    mirtSpawn(((*ctl).*op)(), QString::fromLatin1(label));
}

QDateTime MirtCallScreen::now() const {
    if (auto* c = _container.get()) {
        if (const auto repo = c->read(mirtChatRepositoryProvider)) return repo->serverNow();
    }
    return mirtClockOrSystem(_clock).now();
}

void MirtCallScreen::update_() {
    const qint64 value = _state.current ? mirtCallElapsedSec(_state.current->startedAt, now()) : 0;
    if (value == _elapsed) return;
    _elapsed = value;
    renderStatus();
}

void MirtCallScreen::renderStatus() {
    const QString text = mirtCallStatusText(_state, _elapsed);
    if (_status->text() != text) _status->setText(text);
    paintLabel(_status, mirtCallStatusWarns(_state) ? kCallWarning : QColor(255, 255, 255, 170));
}

void MirtCallScreen::render() {
    auto* c = _container.get();
    if (!c || !_scope) return;
    _state = _scope->watch(mirtCallControllerProvider);
    std::optional<MirtRoomView> room;
    if (_state.current) {
        room = _scope->watch(mirtRoomProvider(_state.current->roomId)).valueOrNull().value_or(std::nullopt);
    }
    _roomName = room ? mirtSafeDisplayText(room->name) : QString();
    const auto startedAt = _state.current ? _state.current->startedAt : std::nullopt;
    if (startedAt != _startedAt) {
        // The duration starts the moment the call is answered, not at the next tick.
        _startedAt = startedAt;
        _elapsed = -1;
        update_();
    }

    const QString title = mirtCallTitle(_state, _roomName);
    _title->setText(QFontMetrics(_title->font()).elidedText(title, Qt::ElideRight, std::max(40, _title->width())));
    _title->setAccessibleName(title);
    _title->setToolTip(title);
    renderStatus();
    const bool video = _state.current && _state.current->kind == MirtCallKind::video;
    _kind->setPixmap(MirtIcons::pixmap(video ? u"videocam"_s : u"call"_s, 22, QColor(255, 255, 255, 200),
                                       devicePixelRatioF()));

    MirtCallStageRoom stageRoom;
    if (room) {
        stageRoom.loaded = true;
        stageRoom.name = _roomName;
        stageRoom.avatar = room->avatar;
        stageRoom.group = room->type != MirtRoomType::direct;
    }
    _stage->setContent(_state.participants, stageRoom);

    const bool connecting = _state.connState == MirtCallConnState::connecting;
    _mic->setIconName(_state.micOn ? u"mic"_s : u"mic_off"_s);
    _mic->setLabel(_state.micOn ? u"靜音"_s : u"取消靜音"_s);
    _mic->setActive(!_state.micOn);
    _mic->setEnabled(!connecting);
    _cam->setIconName(_state.camOn ? u"videocam"_s : u"videocam_off"_s);
    _cam->setLabel(_state.camOn ? u"關閉鏡頭"_s : u"開啟鏡頭"_s);
    _cam->setActive(_state.camOn);
    _cam->setEnabled(!connecting);
    _flip->setVisible(_state.camOn);
    _output->setVisible(!_state.audioOutputs.isEmpty());
    _output->setIconName(mirtCallOutputIcon(_state));
    _output->setLabel(mirtCallOutputLabel(_state));
    _output->setActive(_state.speakerOn);
    _output->setEnabled(!connecting);
    layoutControls();
}

void MirtCallScreen::layoutControls() {
    QList<QWidget*> shown;
    for (QWidget* b : {static_cast<QWidget*>(_mic), static_cast<QWidget*>(_cam), static_cast<QWidget*>(_flip),
                       static_cast<QWidget*>(_output), static_cast<QWidget*>(_hangup)}) {
        if (!b->isHidden()) shown.append(b);
    }
    const int w = std::max(1, width() - 32);
    const QSize item = _mic->sizeHint();
    const int perLine = std::max(1, (w + kControlsGap) / (item.width() + kControlsGap));
    const int lines = (static_cast<int>(shown.size()) + perLine - 1) / perLine;
    _controls->setFixedHeight(std::max(1, lines) * (item.height() + 8) + 8);
    for (int line = 0; line < lines; ++line) {
        const int first = line * perLine;
        const int count = std::min(perLine, static_cast<int>(shown.size()) - first);
        const int lineW = count * item.width() + (count - 1) * kControlsGap;
        int x = (width() - lineW) / 2;
        for (int i = 0; i < count; ++i) {
            shown[first + i]->move(x, 8 + line * (item.height() + 8));
            x += item.width() + kControlsGap;
        }
    }
}

void MirtCallScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutControls();
    const QString title = mirtCallTitle(_state, _roomName);
    _title->setText(QFontMetrics(_title->font()).elidedText(title, Qt::ElideRight, std::max(40, _title->width())));
}

void MirtCallScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, kCallScreenBackground.lighter(118));
    g.setColorAt(1, kCallScreenBackground);
    p.fillRect(rect(), g);
}

QCoro::Task<void> MirtCallScreen::pickOutput(QPointer<MirtCallScreen> self) {
    if (!self) co_return;
    auto ctl = self->controller();
    if (!ctl) co_return;
    auto refreshing = ctl->refreshAudioOutputs();
    co_await std::move(refreshing);
    if (!self) co_return;
    const auto outputs = ctl->state().audioOutputs;
    if (outputs.isEmpty()) {
        auto toggling = ctl->toggleSpeaker();
        co_await std::move(toggling);
        co_return;
    }
    auto* sheet = new MirtBottomSheet(self, callOutputSheetContent(outputs, ctl->state().audioOutput),
                                      MirtBottomSheetSpec{u"audioOutputSheet"_s, 0, 480});
    if (auto* nav = MirtCallLayerNav::of(self)) nav->track(sheet);
    auto picking = sheet->open();
    const auto picked = co_await std::move(picking);
    if (!self || !picked) co_return;
    const int i = picked->toInt();
    if (i < 0 || i >= outputs.size()) co_return;
    auto selecting = ctl->selectAudioOutput(outputs[i]);
    co_await std::move(selecting);
}
