/*
 * Shows the two pages for a session that cannot be used: still loading or failed to load, and
 * signed in without access. SplashScreen watches authProvider and switches between its two halves
 * whenever render() runs; its buttons act on the provider and leave the display to that watch.
 * ForbiddenScreen watches nothing: guard() locks both buttons, runs a re-check or a sign-out in a
 * coroutine, shows a failure and unlocks. Neither page moves on by itself after a success, as the
 * new state is in authProvider.
 */
#include "features/auth/screens/splash_screen.h"

#include "core/config/theme/app_theme.h"
#include "core/utils/error_reporter.h"
#include "core/widgets/overlays/snack_bar.h"
#include "features/auth/providers/auth_provider.h"
#include "features/auth/views/animated_logo.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The notifier is looked up inside the try block, so a throwing lookup is reported like a failed
// sign-out. The local notifier pointer keeps the object alive while signOut() is awaited. The
// report has to wait until after the handler, where co_await is allowed.
QCoro::Task<void> signOutReported(ProviderContainer* container, QString reason) {
    std::exception_ptr failure;
    try {
        auto notifier = container->notifier(authProvider);
        co_await notifier->signOut();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_await ErrorReporter::caught(failure, {}, reason);
}

}  // namespace

SplashScreen::SplashScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    setObjectName(u"splashScreen"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);

    // Both halves sit in the same layout, and render() shows one and hides the other.
    _loading = new QWidget;
    _loading->setObjectName(u"splashLoading"_s);
    auto* loadingLayout = new QVBoxLayout(_loading);
    loadingLayout->addWidget(new AnimatedLogo, 0, Qt::AlignHCenter);
    auto* spin = new QProgressBar;
    spin->setRange(0, 0);
    spin->setTextVisible(false);
    spin->setFixedSize(24, 24);
    loadingLayout->addWidget(spin, 0, Qt::AlignHCenter);
    layout->addWidget(_loading);

    _failed = new QWidget;
    _failed->setObjectName(u"splashError"_s);
    auto* failedLayout = new QVBoxLayout(_failed);
    auto* cloud = new QLabel;
    cloud->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(64, 64));
    failedLayout->addWidget(cloud, 0, Qt::AlignHCenter);
    auto* text = new QLabel(u"無法連線到Velkin伺服器"_s);
    text->setAlignment(Qt::AlignCenter);
    failedLayout->addWidget(text);
    auto* retry = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), u"重試"_s);
    retry->setObjectName(u"splashRetryButton"_s);
    // A failed build stays failed until the provider is invalidated, so the retry does that
    // instead of calling refresh().
    connect(retry, &QPushButton::clicked, this, [this] {
        if (auto* container = _container.get()) container->invalidate(authProvider);
    });
    failedLayout->addWidget(retry, 0, Qt::AlignHCenter);
    auto* logout = new QPushButton(u"登出"_s);
    logout->setObjectName(u"splashLogoutButton"_s);
    logout->setFlat(true);
    connect(logout, &QPushButton::clicked, this, [this] {
        if (auto* container = _container.get())
            mirtSpawn(signOutReported(container, u"登出失敗"_s), u"splash sign-out"_s);
    });
    failedLayout->addWidget(logout, 0, Qt::AlignHCenter);
    layout->addWidget(_failed);

    // render() needs _scope, _loading and _failed, so it can run only after all three are set.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

SplashScreen::~SplashScreen() = default;

// An error value and a throwing watch both count as failed. Anything else, a finished session
// included, shows the loading half.
void SplashScreen::render() {
    bool failed = false;
    try {
        const auto value = _scope->watch(authProvider);
        failed = value.hasError();
    } catch (...) {
        failed = true;
    }
    _loading->setVisible(!failed);
    _failed->setVisible(failed);
}

// ---- forbidden page ----

ForbiddenScreen::ForbiddenScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    setObjectName(u"forbiddenScreen"_s);
    auto* outer = new QHBoxLayout(this);
    auto* column = new QWidget;
    column->setMaximumWidth(420);
    auto* layout = new QVBoxLayout(column);
    layout->setAlignment(Qt::AlignCenter);
    auto* lock = new QLabel;
    lock->setObjectName(u"forbiddenLockIcon"_s);
    lock->setText(u"🔒"_s);
    QFont big = lock->font();
    big.setPixelSize(72);
    lock->setFont(big);
    lock->setAlignment(Qt::AlignCenter);
    layout->addWidget(lock);
    auto* headline = new QLabel(u"沒有Velkin權限"_s);
    QFont bold = AppTheme::scaled(headline->font(), 1.5);
    bold.setBold(true);
    headline->setFont(bold);
    headline->setAlignment(Qt::AlignCenter);
    layout->addWidget(headline);
    auto* text = new QLabel(u"你的帳號已登入，但尚未加入Velkin的員工團隊。\n"
                            u"請聯絡管理員把你加入員工團隊後，再按「重新檢查」。"_s);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* retry = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), u"重新檢查"_s);
    retry->setObjectName(u"forbiddenRetryButton"_s);
    // Both buttons go through guard() and share its lock, so a re-check and a sign-out started
    // here cannot overlap.
    connect(retry, &QPushButton::clicked, this, [this] { guard(Action::refresh); });
    layout->addWidget(retry);
    auto* logout = new QPushButton(u"登出"_s);
    logout->setObjectName(u"forbiddenLogoutButton"_s);
    connect(logout, &QPushButton::clicked, this, [this] { guard(Action::signOut); });
    layout->addWidget(logout);
    // setBusy() uses these two pointers unchecked. It is first called from a click, which cannot
    // come before the constructor has ended.
    _retry = retry;
    _logout = logout;
    outer->addStretch();
    outer->addWidget(column, 1);
    outer->addStretch();
}

void ForbiddenScreen::setBusy(bool busy) {
    _busy = busy;
    _retry->setEnabled(!busy);
    _logout->setEnabled(!busy);
}

namespace {
// Runs one of the two actions and unlocks the page through done, since setBusy() is private and
// out of reach for a free function. The notifier is held by value, which keeps it alive until the
// action ends even if the page goes first.
QCoro::Task<void> runForbiddenAction(QPointer<ForbiddenScreen> page,
                                     std::shared_ptr<AuthNotifier> notifier, bool refresh,
                                     std::function<void(bool)> done) {
    // The failure comes back in outcome.error instead of being thrown, so the report below can be
    // awaited without a catch handler.
    auto action = mirtCapture(refresh ? notifier->refresh() : notifier->signOut());
    const auto outcome = co_await std::move(action);
    if (outcome.error) {
        co_await ErrorReporter::caught(outcome.error, {}, u"無權限頁操作失敗"_s);
        if (page) mirtShowSnackBar(page, u"目前無法連線，請稍後再試"_s, true);
    }
    // Runs after success and failure alike. The page is tested anew because it may have gone
    // during either wait.
    if (page) done(false);
}
}  // namespace

// Ignores the click while an action runs or once the container has gone. The lock is set before
// anything is started.
void ForbiddenScreen::guard(Action action) {
    auto* container = _container.get();
    if (_busy || !container) return;
    setBusy(true);
    QPointer<ForbiddenScreen> page(this);
    std::shared_ptr<AuthNotifier> notifier;
    try {
        notifier = container->notifier(authProvider);
    } catch (...) {
        // No coroutine has been started on this path, so the lock has to be released here or both
        // buttons would stay disabled.
        setBusy(false);
        mirtSpawn(ErrorReporter::caught(std::current_exception(), {}, u"無權限頁操作失敗"_s));
        return;
    }
    mirtSpawn(runForbiddenAction(page, notifier, action == Action::refresh,
                                 [page](bool busy) {
                                     // Holds the QPointer and not this, because the callback lives
                                     // in the coroutine and can outlast the page.
                                     if (page) page->setBusy(busy);
                                 }),
              u"forbidden page"_s);
}
