/*
 * Attaches a tooltip to a widget through an event filter that holds the text and shows it on the
 * tooltip event and on a left button release. A later call for the same widget finds that filter
 * among its children and swaps the text.
 */
#include "core/widgets/mirt_tooltip.h"

#include <QtGui/QHelpEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QWidget>

using namespace Qt::StringLiterals;

namespace {

class TooltipFilter final : public QObject {
public:
    // The widget is also the parent, so the filter is deleted with it and _widget stays valid for
    // the filter's life.
    TooltipFilter(QWidget* widget, QString text) : QObject(widget), _widget(widget), _text(std::move(text)) {
        setObjectName(u"mirtTooltip"_s);
    }
    void setText(QString text) { _text = std::move(text); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // An empty text turns the filter off without removing it; events then take their usual
        // way.
        if (watched != _widget || _text.isEmpty()) return false;
        switch (event->type()) {
        case QEvent::ToolTip: {
            auto* help = static_cast<QHelpEvent*>(event);
            QToolTip::showText(help->globalPos(), _text, _widget);
            // Consumed here, so the widget's own tooltip handling doesn't run as well.
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                QToolTip::showText(mouse->globalPosition().toPoint(), _text, _widget);
            }
            return false;  // the click still reaches the control
        }
        default: return false;
        }
    }

private:
    QWidget* _widget;
    QString _text;
};

}  // namespace

void mirtSetTooltip(QWidget* widget, const QString& text) {
    if (!widget) return;
    widget->setAccessibleDescription(text);
    for (auto* child : widget->children()) {
        // The class declares no Q_OBJECT, so qobject_cast can't tell it apart and dynamic_cast is
        // used. Reusing the filter avoids a second one that would still hold the old text.
        if (auto* f = dynamic_cast<TooltipFilter*>(child)) {
            f->setText(text);
            return;
        }
    }
    widget->installEventFilter(new TooltipFilter(widget, text));
}
