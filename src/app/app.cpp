/*
 * Builds the root widget: overlay layers around one replaceable page, and a palette for the whole
 * application that follows the dark-mode provider. render() watches that provider through _scope
 * and passes the matching theme to applyTheme, which shows the first theme at once and fades to
 * later ones. The constructor's order matters, since render() needs both the animation and the
 * scope, and the page is created only after the first palette is in place.
 */
#include "app.h"

#include "features/notifications/meet_enter/mirt_meet_enter_alerter.h"
#include "core/providers/app_providers.h"
#include "core/providers/mirt_back_button.h"
#include "core/utils/framework_errors.h"
#include "core/widgets/overlays/mirt_window_back.h"
#include "core/widgets/root_messenger.h"
#include "core/widgets/mirt_control_style.h"
#include "features/buzz/views/mirt_buzz_overlay.h"
#include "features/call/views/mirt_call_overlay.h"
#include "features/screenshot/overlay/screenshot_overlay_host.h"
#include "features/share/mirt_share_listener.h"
#include "features/shell/main_shell.h"
#include "foundation/state/watch_scope.h"
#include "routing/app_router.h"
#include "routing/router_view.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QLocale>
#include <QtCore/QVariantAnimation>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Moves each channel, alpha included, by the fraction t: 0 gives a, 1 gives b, and a channel going
// from 0.2 to 0.6 stands at 0.3 when t is 0.25.
QColor mix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                            static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

QPalette mix(const QPalette& from, const QPalette& to, double t) {
    QPalette p = to;
    for (int g = 0; g < QPalette::NColorGroups; ++g) {
        const auto group = static_cast<QPalette::ColorGroup>(g);
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const auto role = static_cast<QPalette::ColorRole>(r);
            p.setColor(group, role, mix(from.color(group, role), to.color(group, role), t));
        }
    }
    return p;
}

// The theme is the whole app's: dialogs and menus follow it too.
void showPalette(const QPalette& palette) { QApplication::setPalette(palette); }

}  // namespace

App::App(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container) {
    setObjectName(u"appRoot"_s);
    setWindowTitle(u"Velkin"_s);
    setLocale(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan));
    setAutoFillBackground(true);
    // Fonts and control style go in first, so the layers below are created with them in place.
    AppTheme::installFonts();
    mirtInstallControlStyle();

    auto* screenshot = new ScreenshotOverlayHost(container);
    auto* share = new MirtShareListener(container);
    auto* call = new MirtCallOverlay(container);
    auto* buzz = new MirtBuzzOverlay(container);
    screenshot->setChild(share);
    share->setChild(call);
    call->setChild(buzz);
    // setPage swaps only this layer's child, so the layers around it stay when the page changes.
    _innermost = buzz;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screenshot);
    mirtRootMessengerKey().attach(this);

    // One animation serves every theme change. It runs only the mixing fraction from 0 to 1;
    // applyTheme connects the palettes to mix.
    _themeAnimation = new QVariantAnimation(this);
    _themeAnimation->setDuration(themeAnimationMs);
    _themeAnimation->setEasingCurve(QEasingCurve::Linear);
    _themeAnimation->setStartValue(0.0);
    _themeAnimation->setEndValue(1.0);

    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    // Listened for the whole life of the root view, so that the alerter exists.
    _meetEnterAlerter = container.listen(mirtMeetEnterAlerterProvider, [](const auto&, const auto&) {});
    // Comes after _scope is assigned, because render() calls through that pointer.
    render();
    // The router lives with the process; the view shows what it resolved.
    setPage(new RouterView(container, container.read(appRouterProvider), &MainShell::create));
    // Escape nothing took, Alt+Left and the mouse's back button, in whichever window holds us.
    MirtWindowBackAction::install(this, container.read(mirtRootBackButtonDispatcherProvider));
}

// Defined here, where WatchScope is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
App::~App() = default;

void App::setPage(QWidget* page) { _innermost->setChild(page); }

// Whatever is thrown here is reported and goes no further.
void App::render() {
    try {
        const bool dark = _scope->watch(isDarkModeProvider);
        applyTheme(dark ? AppTheme::dark() : AppTheme::light());
    } catch (...) {
        mirtReportFrameworkError(
            {std::current_exception(), {}, u"widgets library"_s, u"while rendering App"_s});
    }
}

void App::applyTheme(const AppThemeData& target) {
    // Themes are told apart by brightness alone, so a target of the same brightness but other
    // colours is not applied.
    if (_themed && target.brightness == _theme.brightness) return;
    // Reads the palette now on show. When the setting flips during a fade, this is the half-mixed
    // one, and the new fade starts there without a jump.
    const QPalette from = QApplication::palette();
    const QPalette to = target.palette();
    _theme = target;
    if (!_themed) {
        _themed = true;
        showPalette(to);
        return;
    }
    _themeAnimation->stop();
    // Drops the handlers of the previous change, which hold their own copies of its palettes; left
    // connected, they would go on setting the old colours beside the new ones.
    _themeAnimation->disconnect(this);
    connect(_themeAnimation, &QVariantAnimation::valueChanged, this,
            [from, to](const QVariant& t) { showPalette(mix(from, to, t.toDouble())); });
    // Ends on the exact target instead of a mix that has gone through floating-point rounding.
    connect(_themeAnimation, &QVariantAnimation::finished, this, [to] { showPalette(to); });
    _themeAnimation->start();
}
