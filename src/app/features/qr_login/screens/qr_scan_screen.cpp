/*
 * Draws the approving page from the controller's state and turns clicks and camera texts into
 * controller calls. Each state change clears the body and builds the view of the current phase:
 * camera, spinner, confirmation or failure. Clicks never change the views themselves; they wait
 * for the next state. Approving and rejecting run as spawned tasks that hold the controller, so
 * they can outlast the page, which is why they reach the page only through a guarded pointer or
 * not at all.
 */
#include "features/qr_login/screens/qr_scan_screen.h"

#include "core/config/theme/app_theme.h"
#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/qr_login/data/mirt_qr_login_api.h"
#include "features/qr_login/logic/qr_scan_controller.h"
#include "features/qr_login/views/qr_view_parts.h"
#include "foundation/async/spawn.h"
#include "foundation/async/subscription.h"
#include "foundation/state/provider_container.h"
#include "foundation/text/text.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

using namespace Qt::StringLiterals;

namespace {

// One row of the details card: a symbol, a title and a value.
QWidget* detailRow(QStyle::StandardPixmap symbol, const QString& title, const QString& value,
                   const QWidget* context) {
    auto* row = new QWidget;
    auto* layout = new QGridLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The symbol spans both rows, beside the title and the value.
    layout->addWidget(qrSymbol(symbol, context, 24), 0, 0, 2, 1, Qt::AlignTop);
    auto* titleLabel = new QLabel(title);
    titleLabel->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(titleLabel, 0, 1);
    auto* valueLabel = new QLabel(value);
    valueLabel->setTextFormat(Qt::PlainText);  // the values come from the server, never markup
    valueLabel->setWordWrap(true);
    valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(valueLabel, 1, 1);
    // The text column takes the spare width, which leaves long values room before they wrap.
    layout->setColumnStretch(1, 1);
    return row;
}

QCoro::Task<void> approveThenClose(std::shared_ptr<QrScanController> controller,
                                   QPointer<QrScanScreen> page) {
    // The controller is shared, so it lives through the wait, while the page is only watched and
    // may be deleted meanwhile.
    auto approval = controller->approve();
    const bool approved = co_await std::move(approval);
    // A failed approval needs nothing here, since the controller has published the failure and the
    // page shows it with a rescan button. Without a page there is nothing left to close.
    if (!approved || !page) co_return;
    // On the window, so that it stays when the page goes.
    mirtShowSnackBar(page->window(), u"已核准，請查看電腦是否已登入"_s);
    Q_EMIT page->closeRequested();
}

}  // namespace

QrScanScreen::QrScanScreen(ProviderContainer& container, QrScannerBuilder scannerBuilder,
                           QWidget* parent)
    : QWidget(parent), _scannerBuilder(std::move(scannerBuilder)) {
    setObjectName(u"qrScanScreen"_s);
    // The controller measures its quiet time for repeated texts with the API client's clock.
    _controller = std::make_shared<QrScanController>(container.read(mirtQrLoginApiProvider),
                                                     container.read(apiClientProvider)->clock());
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(u"掃描 QR 登入電腦版"_s);
    QFont f = AppTheme::scaled(title->font(), 1.3);
    f.setBold(true);
    title->setFont(f);
    layout->addWidget(title);
    // Has to exist before the first render(), which clears and fills it.
    _body = new QVBoxLayout;
    layout->addLayout(_body, 1);
    // The callback holds a bare this, so the subscription must end before the page does; the
    // destructor sees to that.
    _changes = std::make_unique<Subscription>(
        _controller->changes().listen([this](const QrScanViewState&) { render(); }));
    // Draws the initial scanning phase; later draws come from the subscription.
    render();
}

QrScanScreen::~QrScanScreen() {
    // Dropped before dispose(), so that nothing the controller still publishes can call render()
    // on a page being destroyed.
    _changes.reset();
    _controller->dispose();
}

void QrScanScreen::popped() {
    // Acts only on a login still open; ignored after "取消" or an approval.
    mirtSpawn(_controller->reject(), u"QR scan reject"_s);
}

// Rebuilds the whole body rather than updating it. Texts that the controller ignores or finds
// foreign leave the state unchanged, so the camera view stays in place while they are read.
void QrScanScreen::render() {
    qrClearLayout(_body);
    switch (_controller->state().phase) {
    case QrScanPhase::scanning:
        _body->addWidget(scanningView(), 1);
        break;
    // These phases share a spinner without buttons, so the page offers no second answer while one
    // is under way. Approving also covers a rejection being sent, and approved lasts only until
    // the page closes.
    case QrScanPhase::submitting:
    case QrScanPhase::approving:
    case QrScanPhase::approved:
        _body->addWidget(qrSpinner(), 1, Qt::AlignCenter);
        break;
    case QrScanPhase::confirm:
        _body->addWidget(confirmView(), 1);
        break;
    case QrScanPhase::failed:
        _body->addWidget(failedView(), 1);
        break;
    }
}

QWidget* QrScanScreen::scanningView() {
    auto* view = new QWidget;
    auto* grid = new QGridLayout(view);
    grid->setContentsMargins(0, 0, 0, 0);
    // The scanner keeps these handlers and may call them late, so they check that the page still
    // exists.
    QPointer<QrScanScreen> self(this);
    auto onCode = [self](const QString& text) {
        if (self) self->handleCode(text);
    };
    auto retry = [self] {
        if (self) self->render();  // a new camera view
    };
    // A builder may return no widget; the hint is then shown alone.
    if (QWidget* camera = _scannerBuilder(this, onCode, retry)) grid->addWidget(camera, 0, 0);
    auto* hint = new QLabel(u"將相機對準電腦版Velkin登入頁上的 QR 碼"_s);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    hint->setMargin(12);
    hint->setStyleSheet(u"color:white;background:rgba(0,0,0,150);border-radius:8px;"_s);
    // Shares the camera's cell and is added after it, so it lies on top at the bottom edge.
    grid->addWidget(hint, 0, 0, Qt::AlignBottom | Qt::AlignHCenter);
    return view;
}

QWidget* QrScanScreen::confirmView() {
    const auto& s = _controller->state();
    // The controller fills details when it publishes confirm; the empty record only keeps this
    // view from reading an absent value.
    const MirtQrScanRes details = s.details.value_or(MirtQrScanRes{});
    auto* scroll = new QScrollArea;
    scroll->setObjectName(u"qrConfirmView"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(16);
    layout->addWidget(qrSymbol(QStyle::SP_ComputerIcon, this, 72));
    auto* heading = qrCentredText(u"要登入電腦版Velkin嗎？"_s);
    QFont f = AppTheme::scaled(heading->font(), 1.4);
    f.setBold(true);
    heading->setFont(f);
    layout->addWidget(heading);

    auto* card = new QFrame;
    card->setFrameShape(QFrame::StyledPanel);
    auto* cardLayout = new QVBoxLayout(card);
    // The computer chooses this name itself, as the title tells the user, so it is no proof of
    // which computer is asking. An empty name gets a placeholder instead of a blank row.
    cardLayout->addWidget(detailRow(QStyle::SP_ComputerIcon, u"電腦名稱（由電腦自行提供）"_s,
                                    details.deviceName.isEmpty() ? u"（未提供）"_s
                                                                 : mirtSafeDisplayText(details.deviceName),
                                    this));
    cardLayout->addWidget(detailRow(QStyle::SP_DriveNetIcon, u"IP 位址（電腦的網路位址）"_s,
                                    details.ip.isEmpty() ? u"（未知）"_s : mirtSafeDisplayText(details.ip),
                                    this));
    // Milliseconds since the epoch, shown in the phone's own time zone: 1,700,000,000,000 reads
    // 2023/11/15 06:13:20 at UTC+8.
    cardLayout->addWidget(detailRow(
        QStyle::SP_FileDialogDetailedView, u"要求時間"_s,
        QDateTime::fromMSecsSinceEpoch(details.createdAt).toLocalTime().toString(u"yyyy/MM/dd HH:mm:ss"_s),
        this));
    layout->addWidget(card);

    auto* warning = new QFrame;
    warning->setObjectName(u"qrConfirmWarningCard"_s);
    // The selectors use the object name set above, so the colours reach this card and its labels
    // but not other frames; renaming one without the other loses the styling.
    warning->setStyleSheet(u"#qrConfirmWarningCard{background:#F9DEDC;border-radius:12px;}"
                           u"#qrConfirmWarningCard QLabel{color:#410E0B;}"_s);
    auto* warningLayout = new QHBoxLayout(warning);
    warningLayout->addWidget(qrSymbol(QStyle::SP_MessageBoxWarning, this, 24), 0, Qt::AlignTop);
    auto* warningText = new QLabel(u"只在你自己面前、你本人正在使用的電腦上核准。若有人傳 QR 碼給你掃，請勿核准。\n"
                                   u"核准後，那台電腦就能以你的帳號使用Velkin。"_s);
    warningText->setObjectName(u"qrConfirmWarning"_s);
    warningText->setWordWrap(true);
    warningLayout->addWidget(warningText, 1);
    layout->addWidget(warning);

    auto* approve = new QPushButton(u"確認登入"_s);
    approve->setObjectName(u"qrApproveButton"_s);
    approve->setDefault(true);
    connect(approve, &QPushButton::clicked, this, &QrScanScreen::approveClicked);
    layout->addWidget(approve);
    auto* reject = new QPushButton(u"取消"_s);
    reject->setObjectName(u"qrRejectButton"_s);
    reject->setFlat(true);
    connect(reject, &QPushButton::clicked, this, &QrScanScreen::rejectClicked);
    layout->addWidget(reject);
    layout->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

QWidget* QrScanScreen::failedView() {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(qrSymbol(QStyle::SP_MessageBoxCritical, this, 64));
    layout->addWidget(qrCentredText(
        _controller->state().message.value_or(u"發生錯誤，請稍後再試"_s), u"qrScanError"_s));
    auto* rescan = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogContentsView), u"重新掃描"_s);
    rescan->setObjectName(u"qrRescanButton"_s);
    // The rescan publishes an empty scanning state, which brings back the camera. It sends no
    // rejection, and since the failed login's id is gone from the state, closing the page later
    // does not reject that login either.
    connect(rescan, &QPushButton::clicked, this, [this] { _controller->rescan(); });
    layout->addWidget(rescan, 0, Qt::AlignHCenter);
    return view;
}

void QrScanScreen::handleCode(const QString& text) {
    // An accepted code needs nothing more here, because the state change draws the spinner.
    // Ignored covers quick repeats and texts that arrive after scanning has ended.
    if (_controller->onCode(text) != QrCodeResult::notMirt) return;
    mirtShowSnackBar(this, u"這不是Velkin電腦版的登入 QR 碼"_s, false, 2000, u"qrNotMirtSnack"_s);
}

void QrScanScreen::approveClicked() {
    mirtSpawn(approveThenClose(_controller, QPointer<QrScanScreen>(this)), u"QR scan approve"_s);
}

void QrScanScreen::rejectClicked() {
    // Started before the page closes, so that the pop's own rejection finds it already running.
    auto rejection = _controller->reject();
    Q_EMIT closeRequested();
    // Uses only the local task, because a handler of closeRequested() may already have deleted the
    // page.
    mirtSpawn(std::move(rejection), u"QR scan reject"_s);
}
