/*
 * Gives widgets a chosen accessible role without a subclass for each kind. mirtSetAccessibleRole()
 * stores the role as a dynamic property on the widget, and the factory it installs on its first
 * call reads that property and answers with a RoleWidget. Buttons keep their press action and
 * checked state under whatever role they announce.
 */
#include "core/widgets/mirt_accessible.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QWidget>

namespace {

constexpr char kRoleProperty[] = "mirtAccessibleRole";

class RoleWidget final : public QAccessibleWidget {
public:
    RoleWidget(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

    // A checkable button is a toggle button whatever role it announces.
    QAccessible::State state() const override {
        QAccessible::State st = QAccessibleWidget::state();
        if (auto* b = qobject_cast<QAbstractButton*>(widget()); b && b->isCheckable()) {
            st.checkable = true;
            st.checked = b->isChecked();
        }
        return st;
    }
    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        // Offered under the same conditions that doAction() checks, so a disabled button announces
        // no press.
        if (qobject_cast<QAbstractButton*>(widget()) && widget()->isEnabled()) {
            names.prepend(pressAction());
        }
        return names;
    }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            if (auto* b = qobject_cast<QAbstractButton*>(widget()); b && b->isEnabled()) b->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* roleFactory(const QString&, QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    if (!w) return nullptr;
    const QVariant role = w->property(kRoleProperty);
    // Null passes the object on, so widgets without the property keep the interface Qt would
    // otherwise build.
    if (!role.isValid()) return nullptr;
    return new RoleWidget(w, static_cast<QAccessible::Role>(role.toInt()));
}

}  // namespace

void mirtSetAccessibleRole(QWidget* widget, QAccessible::Role role) {
    // The static initialiser runs once, so repeated calls do not stack up factories.
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // The property has to be set before the query below, since the factory reads it when it builds
    // an interface.
    widget->setProperty(kRoleProperty, static_cast<int>(role));
    // Setting a text during construction already made and cached the class's own interface;
    // dropping it lets the next query come to the factory.
    if (auto* cached = QAccessible::queryAccessibleInterface(widget); cached && cached->role() != role) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(cached));
    }
}
