/*
 * Shows the user's friend code as a QR image and as text, and lets the user copy or reset it. A
 * stack switches between a loading, a failed and a code page, and render() picks one from the
 * watched provider and from _known, the last code received. Once _known is set the code page
 * stays, even while a later load runs or fails. A reset goes through a confirmation and the API,
 * then invalidates the provider so that the new code arrives by the same path as the first.
 */
#include "features/friends/my_friend_code_screen.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "core/widgets/pages/mirt_page_bar.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/friends/data/mirt_friends_api.h"
#include "features/friends/friend_page_widgets.h"
#include "features/friends/friend_providers.h"
#include "features/friends/mirt_friend_errors.h"
#include "features/qr_login/data/qr_code_image.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/watch_scope.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kFriendCodeUnavailable = u"無法取得好友碼"_s;
constexpr int kQrQuiet = 14;  // white margin around the modules, inside the panel

}  // namespace

FriendQrView::FriendQrView(QWidget* parent) : QWidget(parent) {
    setObjectName(u"friendQr"_s);
    setFixedSize(kSide, kSide);
    setAccessibleName(u"我的好友 QR 碼"_s);
}

// Encoding is skipped for an unchanged text, since render() calls this on every pass. A null image
// doesn't count as done, so the same text is tried again.
void FriendQrView::setText(const QString& text) {
    if (text == _text && !_code.isNull()) return;
    _text = text;
    // The text is only encoded here, never opened.
    _code = mirtQrCodeImage(text, MirtQrLevel::low);
    update();
}

// The panel is white and the modules black whatever the theme, to keep the contrast a scanner
// needs. Without an image the panel carries the unavailable text instead.
void FriendQrView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()), 16, 16);
    if (_code.isNull()) {
        p.setPen(QColor(0x5f, 0x63, 0x68));
        p.setFont(AppTheme::of(this).font(AppTextStyle::bodyMedium));
        p.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap, kFriendCodeUnavailable);
        return;
    }
    // Whole pixels per module keep every edge sharp.
    const int n = _code.width();
    // The image has one pixel per module, so its width is the module count. Division rounds down:
    // 240 pixels of room for 29 modules gives 8 each and a side of 232, and the origin splits what
    // is left evenly. The lower bound of 1 keeps a code with more modules than pixels from being
    // drawn at size zero.
    const int module = std::max(1, (kSide - 2 * kQrQuiet) / n);
    const int side = module * n;
    const QPoint origin((width() - side) / 2, (height() - side) / 2);
    // Smoothing served the rounded panel; left on, it could blur the edges between modules.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::black);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // pixelIndex() reads the colour table index, not a colour, so the image must be in an
            // indexed format; index 1 is the dark module.
            if (_code.pixelIndex(x, y) == 1) p.drawRect(origin.x() + x * module, origin.y() + y * module, module, module);
        }
    }
}

MyFriendCodeScreen::MyFriendCodeScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    setObjectName(u"myFriendCodeScreen"_s);
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(mirtPageBar(container, u"我的好友碼"_s));

    _stack = new QStackedWidget;
    layout->addWidget(_stack, 1);

    _loading = new QWidget;
    _loading->setObjectName(u"friendCodeLoading"_s);
    auto* loadingLayout = new QVBoxLayout(_loading);
    loadingLayout->addWidget(new MirtSpinner(32, 3, _loading), 0, Qt::AlignCenter);
    _stack->addWidget(_loading);

    _failed = new QWidget;
    _failed->setObjectName(u"friendCodeFailed"_s);
    auto* failedLayout = new QVBoxLayout(_failed);
    failedLayout->setSpacing(12);
    failedLayout->addStretch(1);
    auto* failedIcon = new QLabel;
    failedIcon->setPixmap(MirtIcons::pixmap(u"error_outline"_s, 48, c.outline, devicePixelRatioF()));
    failedIcon->setAlignment(Qt::AlignCenter);
    failedLayout->addWidget(failedIcon);
    auto* failedText = new QLabel(kFriendCodeUnavailable);
    failedText->setObjectName(u"friendCodeError"_s);
    failedText->setFont(theme.font(AppTextStyle::bodyLarge));
    failedText->setAlignment(Qt::AlignCenter);
    failedLayout->addWidget(failedText);
    auto* retry = new QPushButton(u"重試"_s);
    retry->setObjectName(u"friendCodeRetry"_s);
    mirtStyleButton(retry, MirtButtonStyle::tonal);
    // Invalidating is enough: the scope watches this provider, so its next state comes back
    // through render(), which leaves the failed page once there is a code.
    connect(retry, &QPushButton::clicked, this, [this] {
        if (auto* c = _container.get()) c->invalidate(myFriendCodeProvider);
    });
    failedLayout->addWidget(retry, 0, Qt::AlignCenter);
    failedLayout->addStretch(2);
    _stack->addWidget(_failed);

    QVBoxLayout* column = nullptr;
    // The call sets column to the layout inside the scroll area; the widgets below go into that
    // layout, while the scroll area itself becomes the stack's page.
    auto* scroll = friendPageScroll(&column, 480);
    _codePage = scroll;
    column->setSpacing(16);
    column->addSpacing(8);
    _qr = new FriendQrView;
    column->addWidget(_qr, 0, Qt::AlignHCenter);
    _codeText = new QLabel;
    _codeText->setObjectName(u"friendCodeText"_s);
    _codeText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont codeFont = theme.font(AppTextStyle::headlineSmall);
    codeFont.setWeight(QFont::DemiBold);
    // The spacing belongs to the font only. The label's text stays the bare code, so a selection
    // copied from it contains no added spaces.
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    _codeText->setFont(codeFont);
    _codeText->setAlignment(Qt::AlignCenter);
    _codeText->setCursor(Qt::IBeamCursor);
    column->addWidget(_codeText);
    auto* hint = new QLabel(u"讓朋友掃描 QR Code，或輸入好友碼加你為好友"_s);
    hint->setObjectName(u"friendCodeHint"_s);
    hint->setFont(theme.font(AppTextStyle::bodyMedium));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    QPalette hintPalette = hint->palette();
    hintPalette.setColor(QPalette::WindowText, c.onSurfaceVariant);
    hint->setPalette(hintPalette);
    column->addWidget(hint);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    _copy = new QPushButton(MirtIcons::icon(u"content_copy"_s, c.onSecondaryContainer), u"複製好友碼"_s);
    _copy->setObjectName(u"friendCodeCopyButton"_s);
    mirtStyleButton(_copy, MirtButtonStyle::tonal);
    _reset = new QPushButton(MirtIcons::icon(u"refresh"_s, c.error), u"重設好友碼"_s);
    _reset->setObjectName(u"friendCodeResetButton"_s);
    mirtStyleButton(_reset, MirtButtonStyle::textDestructive);
    buttons->addWidget(_copy);
    buttons->addWidget(_reset);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
    _stack->addWidget(_codePage);

    connect(_copy, &QPushButton::clicked, this, [this] { copy(); });
    // _resetting is set only after the confirmation, so this test stops a new dialog while a
    // request runs, and runReset() tests the flag again once its dialog is answered.
    connect(_reset, &QPushButton::clicked, this, [this] {
        if (_resetting) return;
        mirtSpawn(runReset(this));
    });

    // render() uses the widgets and _scope, so both must exist before the first call, which also
    // registers the watch.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

MyFriendCodeScreen::~MyFriendCodeScreen() = default;

void MyFriendCodeScreen::render() {
    const auto code = _scope->watch(myFriendCodeProvider);
    // Two layers are unwrapped: whether the provider has a value, and whether that value holds a
    // code. If either is missing, _known keeps the earlier code.
    if (const auto value = code.valueOrNull(); value && *value) _known = **value;
    // Set before the early return, so the button follows _resetting whichever page is chosen.
    _reset->setEnabled(!_resetting);
    if (!_known) {
        _stack->setCurrentWidget(code.hasError() ? _failed : _loading);
        return;
    }
    _qr->setText(_known->qrUrl);
    _codeText->setText(_known->code);
    _stack->setCurrentWidget(_codePage);
}

// Without a known code, a container or a clipboard this ends silently, so the notice appears only
// after the text was handed to the clipboard.
void MyFriendCodeScreen::copy() {
    auto* container = _container.get();
    if (!container || !_known) return;
    const auto platform = container->read(mirtPlatformAdaptersProvider);
    if (!platform || !platform->clipboard) return;
    // The code itself: the QR text is a link, not what a friend types.
    platform->clipboard->setText(_known->code);
    showMirtMessage(this, u"已複製好友碼"_s);
}

// Static, with a QPointer, because the page can be closed during the dialog or the request. The
// container is fetched again after each wait for the same reason: the pointer from before may no
// longer be valid.
QCoro::Task<void> MyFriendCodeScreen::runReset(QPointer<MyFriendCodeScreen> self) {
    MirtConfirmSpec spec{.title = u"重設好友碼"_s,
                         .message = u"重設後，舊的好友碼與 QR 會立即失效，確定要重設嗎？"_s,
                         .actionLabel = u"確定重設"_s,
                         .destructive = true,
                         .key = u"friendReset"_s,
                         .onConfirm = {},
                         .actionKey = u"friendResetConfirm"_s};
    auto asking = MirtConfirmDialog::confirm(self, std::move(spec));
    const auto answer = co_await std::move(asking);
    auto* container = self ? self->_container.get() : nullptr;
    if (answer != MirtDialogResult::yes || !container || self->_resetting) co_return;
    // The flag goes up before the request and render() applies it at once, so the reset button is
    // disabled for the whole wait.
    self->_resetting = true;
    self->render();
    const auto api = container->read(mirtFriendsApiProvider);
    std::exception_ptr failure;
    try {
        auto resetting = api->resetCode();
        co_await std::move(resetting);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    // A failure leaves the provider alone, so the code on screen stays. No text of its own is
    // passed for a 404, which therefore gets the general error text.
    if (failure) {
        showFriendError(self, mirtFriendErrorText(failure, std::nullopt, u"重設失敗，請稍後再試"_s));
    } else {
        // The answer's code is not shown: the page fetches it again like any visit.
        container->invalidate(myFriendCodeProvider);
        showMirtMessage(self, u"已重設好友碼，舊的好友碼與 QR 已失效"_s);
    }
    // Cleared after success and failure alike; the render() that follows enables the button again.
    self->_resetting = false;
    self->render();
}
