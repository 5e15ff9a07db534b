/*
 * Builds the signed-out page and its password dialog, and runs the chosen sign-in as a coroutine.
 * A provider button, or the dialog once accepted, hands run() a function that starts the matching
 * AuthNotifier call. run() locks the page and spawns runGuarded(), which awaits the call, sorts a
 * failure into silent, known or unexpected, and unlocks the page if it still exists. The busy flag
 * ties the buttons, the dialog and the barrier together, so run() has one sign-in going at a time.
 * A success is not handled here beyond the unlock: its result lives in authProvider.
 */
#include "features/auth/screens/login_screen.h"

#include "core/config/theme/app_theme.h"
#include "core/providers/app_providers.h"
#include "core/utils/error_reporter.h"
#include "core/widgets/mirt_input.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/auth/providers/auth_provider.h"
#include "features/auth/providers/sign_in_errors.h"
#include "features/auth/views/animated_logo.h"
#include "features/qr_login/views/qr_login_panel.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

// ---- password dialog ----

PasswordLoginDialog::PasswordLoginDialog(const QString& initialEmail, QWidget* parent)
    : QDialog(parent) {
    setObjectName(u"passwordLoginDialog"_s);
    setWindowTitle(u"帳號密碼登入"_s);
    setMinimumWidth(400);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(u"電子郵件"_s));
    _email = new QLineEdit(initialEmail);
    _email->setObjectName(u"passwordLoginEmailField"_s);
    _email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    mirtStyleInput(_email);
    layout->addWidget(_email);
    layout->addWidget(new QLabel(u"密碼"_s));
    auto* row = new QHBoxLayout;
    _password = new QLineEdit;
    _password->setObjectName(u"passwordLoginPasswordField"_s);
    _password->setEchoMode(QLineEdit::Password);
    mirtStyleInput(_password);
    _password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText |
                                   Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
    row->addWidget(_password);
    _eye = new QToolButton;
    _eye->setObjectName(u"passwordLoginObscureToggle"_s);
    row->addWidget(_eye);
    layout->addLayout(row);
    _error = new QLabel;
    _error->setObjectName(u"passwordLoginError"_s);
    _error->setStyleSheet(u"color:#B3261E;"_s);
    _error->hide();
    layout->addWidget(_error);
    auto* buttons = new QDialogButtonBox;
    auto* cancel = buttons->addButton(u"取消"_s, QDialogButtonBox::RejectRole);
    auto* submit = buttons->addButton(u"登入"_s, QDialogButtonBox::AcceptRole);
    submit->setObjectName(u"passwordLoginSubmitButton"_s);
    cancel->setObjectName(u"passwordLoginCancelButton"_s);
    submit->setDefault(false);
    submit->setAutoDefault(false);
    cancel->setAutoDefault(false);
    layout->addWidget(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(submit, &QPushButton::clicked, this, &PasswordLoginDialog::submit);
    connect(_email, &QLineEdit::returnPressed, _password, [this] { _password->setFocus(); });
    connect(_password, &QLineEdit::returnPressed, this, &PasswordLoginDialog::submit);
    connect(_eye, &QToolButton::clicked, this, &PasswordLoginDialog::toggleObscure);
    // Starting from false and toggling once leaves _obscure true and sets echo mode, eye text and
    // tooltip in one place, so the first state cannot differ from what later clicks produce.
    _obscure = false;
    toggleObscure();
    // The address from the last accepted dialog leaves just the password to type, so the cursor
    // starts there.
    if (initialEmail.isEmpty()) {
        _email->setFocus();
    } else {
        _password->setFocus();
    }
}

// Blanks around the address are dropped, so an entry of blanks alone counts as empty in submit().
// The password is not trimmed, because spaces may be part of it.
QString PasswordLoginDialog::email() const { return _email->text().trimmed(); }
QString PasswordLoginDialog::password() const { return _password->text(); }

// Closes the dialog as Accepted, the result showPasswordDialog() waits for, once both fields hold
// something. Otherwise the dialog stays open and shows the hint. The form of the address is not
// checked here.
void PasswordLoginDialog::submit() {
    if (!email().isEmpty() && !password().isEmpty()) {
        accept();
        return;
    }
    _error->setText(u"請輸入電子郵件與密碼"_s);
    _error->show();
}

// The tooltip names what the next click does, not the present state: while the password is hidden
// it offers to show it.
void PasswordLoginDialog::toggleObscure() {
    _obscure = !_obscure;
    _password->setEchoMode(_obscure ? QLineEdit::Password : QLineEdit::Normal);
    _eye->setText(_obscure ? u"👁"_s : u"⊘"_s);
    _eye->setToolTip(_obscure ? u"顯示密碼"_s : u"隱藏密碼"_s);
}

// ---- login page ----

LoginScreen::LoginScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    setObjectName(u"loginScreen"_s);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget;
    auto* holderLayout = new QHBoxLayout(holder);
    auto* column = new QWidget;
    column->setMaximumWidth(400);
    auto* layout = new QVBoxLayout(column);
    layout->setAlignment(Qt::AlignTop);
    layout->addWidget(new AnimatedLogo, 0, Qt::AlignHCenter);
    auto* name = new QLabel(u"Velkin"_s);
    name->setObjectName(u"loginProductName"_s);
    QFont headline = AppTheme::scaled(name->font(), 2);
    headline.setBold(true);
    name->setFont(headline);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    auto* tagline = new QLabel(u"事事有著落"_s);
    tagline->setAlignment(Qt::AlignCenter);
    tagline->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(tagline);
    layout->addSpacing(24);
    layout->addWidget(new QrLoginPanel(container));

    // Asked once, while the page is built: a page created before the cloud services are up keeps
    // just the QR sign-in for its whole life.
    if (ErrorReporter::cloudServicesReady()) {
        auto* divider = new QWidget;
        divider->setObjectName(u"loginDivider"_s);
        auto* dividerLayout = new QHBoxLayout(divider);
        auto line = [] {
            auto* l = new QFrame;
            l->setFrameShape(QFrame::HLine);
            return l;
        };
        dividerLayout->addWidget(line(), 1);
        dividerLayout->addWidget(new QLabel(u"或"_s));
        dividerLayout->addWidget(line(), 1);
        layout->addWidget(divider);
        auto* notifierContainer = &container;
        auto* google = new QPushButton(u"Google 登入"_s);
        google->setObjectName(u"googleLoginButton"_s);
        google->setFixedHeight(48);
        google->setStyleSheet(u"background:#DB4437;color:white;"_s);
        connect(google, &QPushButton::clicked, this, [this, notifierContainer] {
            run([notifierContainer] {
                return notifierContainer->notifier(authProvider)->signInWithGoogle();
            });
        });
        layout->addWidget(google);
        // setBusy() disables what is in this list, so a further sign-in button has to be appended
        // as well.
        _providerButtons.append(google);
        if (AppPlatform::isMacAppStore()) {
            auto* apple = new QPushButton(u"使用 Apple 帳號登入"_s);
            apple->setObjectName(u"appleLoginButton"_s);
            apple->setFixedHeight(48);
            apple->setStyleSheet(u"background:black;color:white;"_s);
            connect(apple, &QPushButton::clicked, this, [this, notifierContainer] {
                run([notifierContainer] {
                    return notifierContainer->notifier(authProvider)->signInWithApple();
                });
            });
            layout->addWidget(apple);
            _providerButtons.append(apple);
        }
        auto* password = new QPushButton(u"使用帳號密碼登入"_s);
        password->setObjectName(u"passwordLoginButton"_s);
        password->setFlat(true);
        password->setFixedHeight(48);
        connect(password, &QPushButton::clicked, this, &LoginScreen::showPasswordDialog);
        layout->addWidget(password);
        _providerButtons.append(password);
    }
    holderLayout->addStretch();
    // The column takes the width it can get up to its maximum of 400, and the stretches share the
    // rest: in a holder 1000 wide, about 300 stay free on either side.
    holderLayout->addWidget(column, 1);
    holderLayout->addStretch();
    scroll->setWidget(holder);
    outer->addWidget(scroll, 1);

    _version = new QLabel;
    _version->setObjectName(u"loginVersionText"_s);
    _version->setAlignment(Qt::AlignCenter);
    _version->setForegroundRole(QPalette::PlaceholderText);
    outer->addWidget(_version);
    outer->addSpacing(12);
    // The order matters: renderVersion() reads through _scope and writes to _version, so both must
    // exist before the first call.
    _scope = std::make_unique<WatchScope>(this, container, [this] { renderVersion(); });
    renderVersion();

    // The barrier is a direct child outside the layout, so that it can lie over the whole page.
    // Its geometry therefore has to be set by hand, in resizeEvent() and setBusy().
    _barrier = new QWidget(this);
    _barrier->setObjectName(u"loginBusyBarrier"_s);
    // The #name selector keeps the dimming, black at 97 of 255 or about 38 %, from being inherited
    // by the card and its contents.
    _barrier->setStyleSheet(u"#loginBusyBarrier{background:rgba(0,0,0,97);}"_s);
    auto* barrierLayout = new QVBoxLayout(_barrier);
    auto* card = new QFrame;
    card->setObjectName(u"loginBusyCard"_s);
    card->setStyleSheet(u"#loginBusyCard{background:palette(window);border-radius:12px;}"_s);
    auto* cardLayout = new QVBoxLayout(card);
    auto* spin = new QProgressBar;
    spin->setRange(0, 0);
    spin->setTextVisible(false);
    cardLayout->addWidget(spin);
    cardLayout->addWidget(new QLabel(u"登入中…"_s), 0, Qt::AlignHCenter);
    barrierLayout->addWidget(card, 0, Qt::AlignCenter);
    _barrier->hide();
}

LoginScreen::~LoginScreen() = default;

// Without a value yet, or when watching throws, the text stays empty and replaces what the label
// showed. Version 1.2 with build 34 reads "版本 1.2（34）".
void LoginScreen::renderVersion() {
    QString text;
    try {
        if (auto info = _scope->watch(appInfoProvider).valueOrNull()) {
            text = u"版本 "_s + info->version + u"（"_s + info->buildNumber + u"）"_s;
        }
    } catch (...) {  // no app information: the label stays empty
    }
    _version->setText(text);
}

// _barrier is null until the end of the constructor, hence the check.
void LoginScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (_barrier) _barrier->setGeometry(rect());
}

// The barrier catches mouse clicks, while disabling the buttons also keeps the keyboard from
// pressing them. It is raised because it must lie above its siblings to cover them.
void LoginScreen::setBusy(bool busy) {
    _busy = busy;
    for (auto* button : std::as_const(_providerButtons)) button->setEnabled(!busy);
    _barrier->setGeometry(rect());
    _barrier->setVisible(busy);
    if (busy) _barrier->raise();
}

// The lock is set before the coroutine is spawned, so a second request finds _busy and is dropped.
// signIn is a function and not a running task: the notifier lookup inside it then happens within
// the try block of runGuarded(), where a throw is handled like a failed sign-in.
void LoginScreen::run(std::function<QCoro::Task<void>()> signIn) {
    if (_busy) return;
    setBusy(true);
    mirtSpawn(runGuarded(QPointer<LoginScreen>(this), std::move(signIn)), u"login"_s);
}

// Static, with a QPointer instead of this, because the page may be destroyed while the sign-in is
// awaited. Both parameters are taken by value, so they live in the coroutine frame, along with the
// email and password captured in signIn.
QCoro::Task<void> LoginScreen::runGuarded(QPointer<LoginScreen> page,
                                          std::function<QCoro::Task<void>()> signIn) {
    // C++ forbids co_await inside a catch handler, so the exception is kept here and dealt with
    // after it.
    std::exception_ptr failure;
    try {
        auto task = signIn();
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        QString message = u"登入失敗，請稍後再試"_s;
        bool silent = false;
        bool known = false;
        // Rethrown just to sort it by type. A cancel shows nothing, a SignInFailure shows its own
        // message, and anything else keeps the general message and is reported too.
        try {
            std::rethrow_exception(failure);
        } catch (const SignInCanceled&) {
            silent = true;
        } catch (const SignInFailure& f) {
            known = true;
            message = f.message();
        } catch (...) {
        }
        if (!silent) {
            // The report is awaited first, and the page can vanish meanwhile, so page is tested
            // after it and again before the unlock.
            if (!known) co_await ErrorReporter::caught(failure, {}, u"登入失敗"_s);
            if (page) mirtShowSnackBar(page, message, true);
        }
    }
    // Reached after success, failure and cancel alike; skipping it on one path would leave the
    // page locked.
    if (page) page->setBusy(false);
}

// open() returns at once and the result arrives through finished, so _dialogOpen has to block a
// second dialog in between. It is cleared for every result, before the check for Accepted.
void LoginScreen::showPasswordDialog() {
    if (_busy || _dialogOpen) return;
    _dialogOpen = true;
    auto* dialog = new PasswordLoginDialog(_lastEmail, this);
    // The dialog is deleted after closing, so the finished handler copies both texts and the
    // sign-in works on the copies.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        _dialogOpen = false;
        if (result != QDialog::Accepted) return;
        const QString email = dialog->email();
        const QString password = dialog->password();
        // Kept after an accepted dialog, even if the sign-in then fails, so that a retry needs
        // just the password. A cancelled dialog leaves the earlier address in place.
        _lastEmail = email;
        auto* container = _container.get();
        if (!container) return;
        run([container, email, password] {
            return container->notifier(authProvider)->signInWithPassword(email, password);
        });
    });
    dialog->open();
}
