#pragma once

#include "core/config/theme/app_theme.h"
#include "foundation/async/subscription.h"

#include <QtWidgets/QWidget>

#include <memory>

class MirtWrapperWidget;
class ProviderContainer;
class QVariantAnimation;
class WatchScope;

// The root view. Themed light or dark from the dark-mode setting only (not the system's
// appearance), localised for Traditional Chinese (Taiwan), and with four layers of other
// subsystems around every page, outermost first: the screenshot overlay host, the share
// listener, the call overlay and the buzz overlay.
class App : public QWidget {
    Q_OBJECT
public:
    static constexpr int themeAnimationMs = 200;

    explicit App(ProviderContainer& container, QWidget* parent = nullptr);
    ~App() override;

    // The page inside the layers (the routed pages); null leaves an empty box of zero size.
    void setPage(QWidget* page);

    ProviderContainer& container() const { return _container; }
    // The theme in force (a change shows at once and animates towards it).
    const AppThemeData& theme() const { return _theme; }

private:
    void render();
    void applyTheme(const AppThemeData& target);

    ProviderContainer& _container;
    std::unique_ptr<WatchScope> _scope;
    Subscription _meetEnterAlerter;
    MirtWrapperWidget* _innermost = nullptr;
    AppThemeData _theme;
    bool _themed = false;
    QVariantAnimation* _themeAnimation = nullptr;
};
