/*
 * Decides whether the signed-in account may report a problem and shows either the form, a spinner
 * or a message in its place. Each change of the watched providers runs render(), which reduces the
 * state to a key and rebuilds the body only when that key differs from the last one. The form gets
 * its settings and callbacks from here, including the static functions that show and hide the
 * loading overlay. That overlay lives in one process-wide slot, so it can be removed even after
 * the form that raised it is gone.
 */
#include "features/bug_report/bug_report_screen.h"

#include "core/config/app_config.h"
#include "core/config/theme/app_theme.h"
#include "core/providers/app_providers.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "core/widgets/overlays/snack_bar.h"
#include "core/widgets/pages/mirt_back_guard.h"
#include "core/widgets/pages/mirt_full_page.h"
#include "core/widgets/pages/mirt_page_bar.h"
#include "features/auth/providers/auth_provider.h"
#include "features/bug_report/bug_report_page.h"
#include "features/bug_report/bug_report_service.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {

// A modal veil with a spinner that nothing but hideLoading removes.
class BugReportLoadingOverlay final : public QDialog {
public:
    explicit BugReportLoadingOverlay(QWidget* window)
        : QDialog(window, Qt::Dialog | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
        setObjectName(u"bugReportLoading"_s);
        setWindowModality(Qt::WindowModal);
        // The window's own background is transparent, so paintEvent draws the rounded panel behind
        // the spinner.
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedSize(96, 96);
        auto* layout = new QVBoxLayout(this);
        auto* spinner = new MirtSpinner(36, 4);
        spinner->setColor(AppTheme::of(window).colors.primary);
        layout->addWidget(spinner, 0, Qt::AlignCenter);
    }
    // QDialog sends Escape and a close request through reject(); left empty, it keeps the overlay
    // up while a report is on its way.
    void reject() override {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::of(this).colors.surfaceContainerHigh);
        p.drawRoundedRect(rect(), 16, 16);
    }
};

// The one place that knows the current overlay. The guarded pointer turns null by itself if the
// overlay is destroyed together with its window, so callers need no other check.
QPointer<QDialog>& loadingSlot() {
    static QPointer<QDialog> slot;
    return slot;
}

class BugReportErrorDialog final : public MirtDialog {
public:
    BugReportErrorDialog(QWidget* parent, const QString& message)
        : MirtDialog(parent, u"bugReportErrorDialog"_s, u"送出失敗"_s) {
        auto* text = new QLabel(message);
        text->setObjectName(u"bugReportErrorDialogMessage"_s);
        text->setWordWrap(true);
        text->setFont(AppTheme::of(parent).font(AppTextStyle::bodyMedium));
        text->setStyleSheet(u"color: %1;"_s.arg(AppTheme::of(parent).colors.onSurfaceVariant.name()));
        body()->addWidget(text);
        auto* ok = addButton(u"bugReportErrorDialogOk"_s, u"確定"_s, true, false);
        connect(ok, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::yes); });
    }
};

// Around the form: a loading overlay still up when the form goes away is removed a turn later,
// if the slot still holds that same one.
class HideLoadingOnDispose final : public QWidget {
public:
    explicit HideLoadingOnDispose(QWidget* child) {
        setObjectName(u"bugReportHideLoadingOnDispose"_s);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // Adding the form to the layout makes it a child of this wrapper, so deleting the wrapper
        // deletes the form too.
        layout->addWidget(child);
    }
    ~HideLoadingOnDispose() override {
        // Needed when the form goes away in mid-upload: submit() then returns without hiding the
        // overlay. The pointer is copied so the delayed call can tell this overlay from a newer
        // one, and the timer hangs on the application because this widget won't exist by then.
        QPointer<QDialog> shown = loadingSlot();
        if (!shown) return;
        QTimer::singleShot(0, qApp, [shown] {
            if (shown && loadingSlot() == shown) BugReportScreen::hideLoading();
        });
    }
};

QLabel* gateMessage(QWidget* screen, const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(u"bugReportGateMessage"_s);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(AppTheme::of(screen).font(AppTextStyle::bodyLarge));
    label->setStyleSheet(u"color: %1;"_s.arg(AppTheme::of(screen).colors.onSurfaceVariant.name()));
    return label;
}

// Reduces the clipboard attachment to its path. The source is taken by value so that the coroutine
// keeps it alive while it waits; without a source, or without an image, the answer is none.
QCoro::Task<std::optional<QString>> clipboardImagePath(std::shared_ptr<MirtAttachmentSource> source) {
    if (!source) co_return std::nullopt;
    auto reading = source->clipboardImage();
    const auto attachment = co_await std::move(reading);
    if (!attachment) co_return std::nullopt;
    co_return attachment->path;
}

}  // namespace

BugReportScreen::BugReportScreen(ProviderContainer& container, QString apiKey, std::function<void()> back,
                                 QWidget* parent)
    : QWidget(parent), _container(container.handle()), _apiKey(std::move(apiKey).trimmed()), _back(std::move(back)) {
    setObjectName(u"bugReportScreen"_s);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    _layout->addWidget(mirtPageBar(u"問題回報"_s, [this] { leave(); }));
    // Must exist before the first render(), which reads the providers through it. The layout has
    // to be there as well, since render() adds the body to it.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

BugReportScreen::~BugReportScreen() = default;

// A key of spaces alone counts as not configured, in line with the trimming in the constructor.
bool BugReportScreen::isConfigured() { return !AppConfig::bugReportApiKey().trimmed().isEmpty(); }

// Falls back to the e-mail when the name is empty or only spaces, and otherwise returns the name
// trimmed.
QString BugReportScreen::reporterName(const QString& name, const QString& email) {
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? email : trimmed;
}

// Tries the ways out in order and takes the first that exists: the callback given by the opener,
// then the full page around this screen, then the navigation of the container, if it is still
// alive.
void BugReportScreen::leave() {
    if (_back) {
        _back();
        return;
    }
    if (auto* page = MirtFullPage::of(this)) {
        page->finish(std::nullopt);
        return;
    }
    if (auto* container = _container.get()) mirtPopOrChats(*container);
}

QWidget* BugReportScreen::loadingOverlay() { return loadingSlot(); }

void BugReportScreen::showLoading(QWidget* context) {
    // Only one overlay exists at a time: a second call while one is up does nothing, so a single
    // hideLoading() is enough to clear it.
    if (!context || !context->isVisible() || loadingSlot()) return;
    auto* overlay = new BugReportLoadingOverlay(context->window());
    loadingSlot() = overlay;
    overlay->open();
    const QRect area = context->window()->geometry();
    // Centres the fixed 96 pixel square by going back 48 pixels from the middle of the window in
    // both directions.
    overlay->move(area.center() - QPoint(overlay->width() / 2, overlay->height() / 2));
}

void BugReportScreen::hideLoading() {
    QPointer<QDialog> overlay = loadingSlot();
    // The slot is emptied first, so a repeated call, for instance one after submit() and one from
    // the wrapper, finds nothing left to do.
    loadingSlot() = nullptr;
    if (!overlay) return;
    overlay->hide();
    overlay->deleteLater();
}

void BugReportScreen::showErrorDialog(QWidget* context, const QString& message) {
    if (!context) return;
    auto* dialog = new BugReportErrorDialog(context->window(), message);
    mirtSpawn(dialog->ask(), u"bug report error dialog"_s);
}

void BugReportScreen::render() {
    auto* container = _container.get();
    if (!container) return;
    const auto auth = _scope->watch(authProvider);
    const auto appInfo = _scope->watch(appInfoProvider).valueOrNull();
    QString key;
    QString message;
    bool retry = false;
    const MirtMeRes* me = nullptr;
    // Loading shows the spinner only while there is no value yet. A reload that still carries the
    // previous account goes on to the branches below and leaves an open form in place.
    if (!auth.hasValue() && auth.isLoading()) {
        key = u"loading"_s;
    } else if (!auth.hasValue()) {
        key = u"failed"_s;
        message = u"目前無法確認帳號身分，無法回報問題，請稍後再試"_s;
        retry = true;
    } else if (auth.valueOrNull()->isForbidden()) {
        key = u"forbidden"_s;
        message = u"此帳號沒有Velkin權限，無法回報問題，請聯絡管理員"_s;
    } else if (auth.valueOrNull()->isUnauthenticated()) {
        key = u"signedOut"_s;
        message = u"請先登入後再回報問題"_s;
    } else {
        const auto state = *auth.valueOrNull();
        me = state.me();
        if (me->user.email.trimmed().isEmpty()) {
            me = nullptr;
            key = u"noEmail"_s;
            message = u"帳號沒有設定 email，無法回報問題，請聯絡管理員"_s;
        } else {
            // Whatever the form takes from the account is part of the key, so a changed name or
            // e-mail gives a new form. The ":info" suffix rebuilds it once more when the app
            // information arrives, and text typed until then is lost.
            key = u"form:"_s + QString::number(me->user.id) + u':' + me->user.email + u':' + me->user.name +
                  (appInfo ? u":info"_s : QString());
        }
    }
    // Providers can report a change that makes no difference here; returning early keeps the form
    // and what the user has typed.
    if (key == _shownKey) return;
    _shownKey = key;
    if (_body) {
        _body->hide();
        // Deferred, so a render reached from a signal of a widget inside the old body, such as the
        // retry button, doesn't delete that widget while it is still in use.
        _body->deleteLater();
        _body = nullptr;
    }
    if (key == u"loading"_s) {
        _body = new QWidget;
        auto* layout = new QVBoxLayout(_body);
        auto* spinner = new MirtSpinner(36, 4);
        spinner->setObjectName(u"bugReportGateLoading"_s);
        spinner->setColor(AppTheme::of(this).colors.primary);
        layout->addWidget(spinner, 0, Qt::AlignCenter);
    } else if (!me) {
        _body = new QWidget;
        auto* layout = new QVBoxLayout(_body);
        layout->setContentsMargins(32, 32, 32, 32);
        layout->addStretch();
        layout->addWidget(gateMessage(this, message));
        if (retry) {
            auto* button = new QPushButton(u"重試"_s);
            button->setObjectName(u"bugReportRetryAuth"_s);
            mirtStyleButton(button, MirtButtonStyle::filled);
            layout->addSpacing(16);
            layout->addWidget(button, 0, Qt::AlignHCenter);
            connect(button, &QPushButton::clicked, this, [this] {
                // Discarding the provider's state makes it load again, and the watch then brings
                // the new state back to render().
                if (auto* c = _container.get()) c->invalidate(authProvider);
            });
        }
        layout->addStretch();
    } else {
        BugReportConfig config;
        config.project = u"Velkin"_s;
        config.apiKey = _apiKey;
        QString base = AppConfig::bugReportBaseUrl().toString(QUrl::FullyEncoded);
        while (base.endsWith(u'/')) base.chop(1);
        config.baseUrl = base;
        config.onShowMessage = [](QWidget* context, const QString& text, const QString& mode) {
            // Errors need an answer and open a dialog; other modes go to the nearest snack bar
            // host, and without a host the message is dropped.
            if (mode == u"error"_s || mode == u"errorBar"_s) {
                showErrorDialog(context, text);
            } else if (auto* host = MirtSnackBarHost::nearest(context)) {
                host->show(MirtSnackBarSpec(text));
            }
        };
        config.showLoading = &BugReportScreen::showLoading;
        config.hideLoading = &BugReportScreen::hideLoading;
        config.reporterName = reporterName(me->user.name, me->user.email.trimmed());
        config.reporterEmail = me->user.email.trimmed();
        auto source = container->read(mirtAttachmentSourceProvider);
        // The lambda holds its own share of the source, so the form can read the clipboard
        // independently of this screen.
        config.clipboardImage = [source] { return clipboardImagePath(source); };
        if (appInfo) config.appInfo = *appInfo;
        config.platform = container->read(mirtPlatformAdaptersProvider);
        config.connectivity = container->read(bugReportConnectivityProvider);
        // The form calls this after a successful report, when the screen may already be gone,
        // hence the guarded pointer.
        QPointer<BugReportScreen> self(this);
        _body = new HideLoadingOnDispose(new BugReportPage(std::move(config), [self] {
            if (self) self->leave();
        }));
    }
    _layout->addWidget(_body, 1);
}
