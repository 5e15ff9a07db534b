/*
 * Draws the QR sign-in as the controller's state dictates. Each change reaches render(), which
 * updates the countdown text when nothing else differs and otherwise has rebuild() empty and
 * refill the box and the caption for the current phase. Buttons do not touch the widgets
 * themselves: they call the controller's start(), and the resulting state comes back through the
 * same path. The QR image is kept between rebuilds, since encoding depends on the code's text
 * alone.
 */
#include "features/qr_login/views/qr_login_panel.h"

#include "core/config/theme/app_theme.h"
#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "features/auth/data/auth_repository.h"
#include "features/auth/providers/auth_provider.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/qr_login/data/mirt_qr_login_api.h"
#include "features/qr_login/data/qr_code_image.h"
#include "features/qr_login/logic/qr_login_controller.h"
#include "features/qr_login/views/qr_code_view.h"
#include "features/qr_login/views/qr_view_parts.h"
#include "foundation/async/async_utils.h"
#include "foundation/clock/with_timeout.h"
#include "foundation/async/subscription.h"
#include "foundation/state/provider_container.h"
#include "foundation/text/text.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Whole seconds, rounded down: 1999 ms reads as 1 and anything under 1000 ms as 0.
QString countdownText(qint64 remainingMs) {
    return u"QR 碼將於 %1 秒後失效"_s.arg(remainingMs / 1000);
}

QLabel* countdown(qint64 remainingMs) {
    auto* label = qrCentredText(countdownText(remainingMs), u"qrCountdown"_s);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Signs in through the session of the container while there is one (the panel's controller may
// outlive it by a late answer).
QCoro::Task<void> signInThrough(ProviderContainerHandle container, QString token) {
    // Handle and token are taken by value so they live in the coroutine's own frame; the container
    // is looked up only now, when the answer has come.
    auto* c = container.get();
    if (!c) throw MirtDisposedError(u"the app is closing"_s);
    auto notifier = c->notifier(authProvider);
    co_await notifier->signInWithToken(std::move(token));
}

QLabel* warningLine() {
    auto* label = qrCentredText(u"連線不穩，持續重試中…"_s, u"qrConnectionWarning"_s);
    label->setFont(AppTheme::scaled(label->font(), 0.85));
    label->setStyleSheet(u"color:#B3261E;"_s);
    return label;
}

}  // namespace

QrLoginPanel::QrLoginPanel(ProviderContainer& container, QWidget* parent) : QWidget(parent) {
    setObjectName(u"qrLoginPanel"_s);
    auto client = container.read(apiClientProvider);
    auto repo = container.read(authRepositoryProvider);
    // The controller's callback keeps this handle, not the reference, so that it can notice that
    // the container is gone.
    const auto handle = container.handle();
    _controller = std::make_shared<QrLoginController>(
        container.read(mirtQrLoginApiProvider), desktopDeviceName(),
        // An unused token goes back to the server, bounded to 3 s; it outlives the panel, not the
        // container (whose client aborts what is still in flight when it closes).
        [repo, client](QString token) {
            return mirtWithTimeout(repo->logout(std::move(token)), 3000, client->clock());
        },
        [handle](QString token) { return signInThrough(handle, std::move(token)); },
        client->clock());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    _box = new QFrame;
    _box->setObjectName(u"qrLoginBox"_s);
    _box->setFixedSize(240, 240);
    _box->setStyleSheet(u"#qrLoginBox{border:2px solid palette(mid);border-radius:12px;}"_s);
    _boxLayout = new QVBoxLayout(_box);
    _boxLayout->setAlignment(Qt::AlignCenter);
    layout->addWidget(_box, 0, Qt::AlignHCenter);
    _caption = new QWidget;
    _captionLayout = new QVBoxLayout(_caption);
    _captionLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_caption);

    _changes = std::make_unique<Subscription>(
        _controller->changes().listen([this](const QrLoginViewState&) { render(); }));
    // The listener is already in place and the initial state is drawn before start(), so no change
    // made by starting is missed.
    render();
    _controller->start();
}

QrLoginPanel::~QrLoginPanel() {
    // The subscription goes first, so that a change reported during dispose() cannot call render()
    // on a panel being destroyed.
    _changes.reset();
    _controller->dispose();
}

void QrLoginPanel::render() {
    const QrLoginViewState& s = _controller->state();
    QrLoginViewState shape = s;
    // With the time zeroed in both copies, states that differ only in it compare equal: 58000 and
    // 57000 ms left both become 0, and only the label's text changes.
    shape.remainingMs = 0;
    if (_built == shape) {
        // Phases without a countdown leave this pointer null.
        if (_countdown) _countdown->setText(countdownText(s.remainingMs));
        return;
    }
    _built = shape;
    rebuild(s);
}

QWidget* QrLoginPanel::codeOrError(const QrLoginViewState& s) {
    const QString text = s.created ? s.created->qr : QString();
    // A rebuild for the same code, for instance when the connection warning appears, reuses the
    // image. A text that failed to encode is tried again at each rebuild.
    if (text != _codeText || _codeImage.isNull()) {
        _codeText = text;
        _codeImage = mirtQrCodeImage(text);
    }
    // Null makes rebuild() show the error lines in place of a code.
    if (_codeImage.isNull()) return nullptr;
    auto* code = new QrCodeView(text, _codeImage);
    code->setObjectName(u"qrLoginCode"_s);
    // The box is 240 wide with a 2-pixel border on each side, which leaves 236 for these 232.
    code->setFixedSize(232, 232);
    return code;
}

void QrLoginPanel::rebuild(const QrLoginViewState& s) {
    qrClearLayout(_boxLayout);
    qrClearLayout(_captionLayout);
    // qrClearLayout only schedules deletion, so the QPointer would still hold the old label and
    // render() would write into a widget no longer shown.
    _countdown = nullptr;
    auto regenerate = [this](const QString& text) {
        auto* button = new QPushButton(text);
        button->setObjectName(u"qrRegenerateButton"_s);
        // Captures only the panel, because the lambdas and the state reference of rebuild() are
        // gone by the time of a click.
        connect(button, &QPushButton::clicked, this, [this] { _controller->start(); });
        return button;
    };
    // Serves the three final phases and also a waiting login whose code could not be made. Error
    // picks the critical symbol, red text and the retry label; otherwise the look is neutral and
    // the button offers a new code.
    auto endLines = [&](bool error, const QString& text) {
        _boxLayout->addWidget(
            qrSymbol(error ? QStyle::SP_MessageBoxCritical : QStyle::SP_BrowserReload, this), 0,
            Qt::AlignCenter);
        auto* message = qrCentredText(text, u"qrLoginMessage"_s);
        if (error) message->setStyleSheet(u"color:#B3261E;"_s);
        _captionLayout->addWidget(message);
        auto* button = regenerate(error ? u"重試"_s : u"重新產生"_s);
        button->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
        _captionLayout->addWidget(button, 0, Qt::AlignHCenter);
    };
    auto liveLines = [&] {
        _countdown = countdown(s.remainingMs);
        _captionLayout->addWidget(_countdown);
        // The warning is part of the compared state, so its coming and going causes a rebuild, not
        // a countdown tick.
        if (s.connectionWarning) _captionLayout->addWidget(warningLine());
    };
    switch (s.phase) {
    case QrLoginPhase::creating:
        _boxLayout->addWidget(qrSpinner(), 0, Qt::AlignCenter);
        _captionLayout->addWidget(qrCentredText(u"正在產生登入 QR 碼…"_s));
        break;
    case QrLoginPhase::waiting: {
        QWidget* code = codeOrError(s);
        if (!code) {
            // The client refuses such logins; a code nobody can scan is never shown as one.
            endLines(true, u"無法產生登入 QR 碼，請稍後再試"_s);
            break;
        }
        _boxLayout->addWidget(code, 0, Qt::AlignCenter);
        auto* title = qrCentredText(u"QR 登入"_s);
        QFont f = title->font();
        f.setBold(true);
        title->setFont(f);
        _captionLayout->addWidget(title);
        _captionLayout->addWidget(qrCentredText(u"請用手機版Velkin掃描 QR 碼：\n設定 → 掃描 QR 登入電腦版"_s));
        liveLines();
        break;
    }
    case QrLoginPhase::scanned: {
        // The avatar gets the name as received, the label the version cleaned for display.
        const QString rawName = s.scannedBy ? s.scannedBy->name : QString();
        const QString name = mirtSafeDisplayText(rawName);
        auto* who = new QWidget;
        who->setObjectName(u"qrScannedBy"_s);
        auto* whoLayout = new QVBoxLayout(who);
        whoLayout->addWidget(new MirtAvatar(rawName, s.scannedBy ? s.scannedBy->avatar : std::nullopt, 40),
                             0, Qt::AlignHCenter);
        // A missing name and one that is empty after cleaning both fall back to the generic word
        // for a phone.
        auto* nameLabel = qrCentredText(name.isEmpty() ? u"手機"_s : name, u"qrScannedByName"_s);
        nameLabel->setTextFormat(Qt::PlainText);  // the server's text, never markup
        whoLayout->addWidget(nameLabel);
        _boxLayout->addWidget(who, 0, Qt::AlignCenter);
        _captionLayout->addWidget(qrCentredText(u"請在手機上確認登入"_s, u"qrScannedHint"_s));
        liveLines();
        _captionLayout->addWidget(qrCentredText(u"不是你本人掃描的？請按取消"_s));
        auto* button = regenerate(u"取消並重新產生"_s);
        button->setFlat(true);
        _captionLayout->addWidget(button, 0, Qt::AlignHCenter);
        break;
    }
    // No button is offered here, so the user cannot start another login from the panel while the
    // sign-in runs.
    case QrLoginPhase::signingIn:
        _boxLayout->addWidget(qrSpinner(), 0, Qt::AlignCenter);
        _captionLayout->addWidget(qrCentredText(u"登入中…"_s));
        break;
    case QrLoginPhase::expired:
    case QrLoginPhase::rejected:
    case QrLoginPhase::error:
        // Expired and rejected share the neutral look; only error is shown in red. The fallback
        // text covers a state without a message.
        endLines(s.phase == QrLoginPhase::error, s.message.value_or(u"登入 QR 碼已失效"_s));
        break;
    }
}
