#include "features/qr_login/views/qr_login_panel.h"

#include "core/network/api_client.h"
#include "core/network/api_providers.h"
#include "features/auth/data/auth_repository.h"
#include "features/auth/providers/auth_provider.h"
#include "features/chat/views/mirt_avatar.h"
#include "features/qr_login/data/mirt_qr_login_api.h"
#include "features/qr_login/logic/qr_login_controller.h"
#include "features/qr_login/views/qr_code_view.h"
#include "features/qr_login/views/qr_view_parts.h"
#include "foundation/async/async_utils.h"
#include "foundation/state/provider_container.h"
#include "foundation/stream/subscription.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

QLabel* countdown(qint64 remainingMs) {
    auto* label = qrCentredText(u"QR 碼將於 %1 秒後失效"_s.arg(remainingMs / 1000), u"qrCountdown"_s);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Signs in through the session of the container while there is one (the panel's controller may
// outlive it by a late answer).
QCoro::Task<void> signInThrough(ProviderContainerHandle container, QString token) {
    auto* c = container.get();
    if (!c) throw MirtDisposedError(u"the app is closing"_s);
    auto notifier = c->notifier(authProvider);
    co_await notifier->signInWithToken(std::move(token));
}

QLabel* warningLine() {
    auto* label = qrCentredText(u"連線不穩，持續重試中…"_s, u"qrConnectionWarning"_s);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    label->setFont(f);
    label->setStyleSheet(u"color:#B3261E;"_s);
    return label;
}

}  // namespace

QrLoginPanel::QrLoginPanel(ProviderContainer& container, QWidget* parent) : QWidget(parent) {
    setObjectName(u"qrLoginPanel"_s);
    auto client = container.read(apiClientProvider);
    auto repo = container.read(authRepositoryProvider);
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
    render();
    _controller->start();
}

QrLoginPanel::~QrLoginPanel() {
    _changes.reset();
    _controller->dispose();
}

void QrLoginPanel::render() {
    const QrLoginViewState& s = _controller->state();
    qrClearLayout(_boxLayout);
    qrClearLayout(_captionLayout);
    auto regenerate = [this](const QString& text) {
        auto* button = new QPushButton(text);
        button->setObjectName(u"qrRegenerateButton"_s);
        connect(button, &QPushButton::clicked, this, [this] { _controller->start(); });
        return button;
    };
    switch (s.phase) {
    case QrLoginPhase::creating:
        _boxLayout->addWidget(qrSpinner(), 0, Qt::AlignCenter);
        _captionLayout->addWidget(qrCentredText(u"正在產生登入 QR 碼…"_s));
        break;
    case QrLoginPhase::waiting: {
        auto* code = new QrCodeView(s.created ? s.created->qr : QString());
        code->setObjectName(u"qrLoginCode"_s);
        code->setFixedSize(232, 232);
        _boxLayout->addWidget(code, 0, Qt::AlignCenter);
        auto* title = qrCentredText(u"QR 登入"_s);
        QFont f = title->font();
        f.setBold(true);
        title->setFont(f);
        _captionLayout->addWidget(title);
        _captionLayout->addWidget(qrCentredText(u"請用手機版Velkin掃描 QR 碼：\n設定 → 掃描 QR 登入電腦版"_s));
        _captionLayout->addWidget(countdown(s.remainingMs));
        if (s.connectionWarning) _captionLayout->addWidget(warningLine());
        break;
    }
    case QrLoginPhase::scanned: {
        const QString name = s.scannedBy ? s.scannedBy->name : QString();
        auto* who = new QWidget;
        who->setObjectName(u"qrScannedBy"_s);
        auto* whoLayout = new QVBoxLayout(who);
        whoLayout->addWidget(new MirtAvatar(name, s.scannedBy ? s.scannedBy->avatar : std::nullopt, 40),
                             0, Qt::AlignHCenter);
        whoLayout->addWidget(qrCentredText(name.isEmpty() ? u"手機"_s : name, u"qrScannedByName"_s));
        _boxLayout->addWidget(who, 0, Qt::AlignCenter);
        _captionLayout->addWidget(qrCentredText(u"請在手機上確認登入"_s, u"qrScannedHint"_s));
        _captionLayout->addWidget(countdown(s.remainingMs));
        if (s.connectionWarning) _captionLayout->addWidget(warningLine());
        _captionLayout->addWidget(qrCentredText(u"不是你本人掃描的？請按取消"_s));
        auto* button = regenerate(u"取消並重新產生"_s);
        button->setFlat(true);
        _captionLayout->addWidget(button, 0, Qt::AlignHCenter);
        break;
    }
    case QrLoginPhase::signingIn:
        _boxLayout->addWidget(qrSpinner(), 0, Qt::AlignCenter);
        _captionLayout->addWidget(qrCentredText(u"登入中…"_s));
        break;
    case QrLoginPhase::expired:
    case QrLoginPhase::rejected:
    case QrLoginPhase::error: {
        const bool error = s.phase == QrLoginPhase::error;
        _boxLayout->addWidget(
            qrSymbol(error ? QStyle::SP_MessageBoxCritical : QStyle::SP_BrowserReload, this), 0,
            Qt::AlignCenter);
        auto* message = qrCentredText(s.message.value_or(u"登入 QR 碼已失效"_s), u"qrLoginMessage"_s);
        if (error) message->setStyleSheet(u"color:#B3261E;"_s);
        _captionLayout->addWidget(message);
        auto* button = regenerate(error ? u"重試"_s : u"重新產生"_s);
        button->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
        _captionLayout->addWidget(button, 0, Qt::AlignHCenter);
        break;
    }
    }
}
