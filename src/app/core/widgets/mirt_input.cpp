#include "core/widgets/mirt_input.h"

#include "core/config/theme/app_theme.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

namespace {

// The input's own palette is set by its sheet, so the theme is read from the application's,
// which the app's theme (and its change) sets first.
AppBrightness appBrightness() { return AppTheme::of(static_cast<const QWidget*>(nullptr)).brightness; }

class MirtInputTheme final : public QObject {
public:
    static constexpr const char* kName = "mirtInputTheme";

    explicit MirtInputTheme(QWidget* input) : QObject(input), _input(input) {
        setObjectName(QString::fromLatin1(kName));
        input->installEventFilter(this);
        watchParent();
        apply();
    }

    void apply() {
        _brightness = appBrightness();
        _input->setStyleSheet(AppTheme::of(_brightness).inputStyleSheet());
    }

protected:
    // A widget with a sheet keeps its own palette, so a change of theme is heard on its parent.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (watched == _input && type == QEvent::ParentChange) {
            watchParent();
        } else if ((type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange) &&
                   appBrightness() != _brightness) {
            apply();
        }
        return false;
    }

private:
    void watchParent() {
        if (_parent) _parent->removeEventFilter(this);
        _parent = _input->parentWidget();
        if (_parent) _parent->installEventFilter(this);
    }

    QWidget* _input;
    QPointer<QWidget> _parent;
    AppBrightness _brightness = AppBrightness::light;
};

}  // namespace

void mirtStyleInput(QWidget* input) {
    // Found by name: the class has no meta object of its own for a typed search.
    if (auto* theme = input->findChild<QObject*>(QString::fromLatin1(MirtInputTheme::kName),
                                                 Qt::FindDirectChildrenOnly)) {
        static_cast<MirtInputTheme*>(theme)->apply();
        return;
    }
    new MirtInputTheme(input);
}
