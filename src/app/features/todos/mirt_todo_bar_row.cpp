/*
 * Draws one to-do of the bar and turns clicks into the callbacks it was given. setLook stores the
 * look and has build recreate all child widgets when it differs; a palette change does the same
 * when the theme's surface colour has changed. The row does not change the to-do itself: a click
 * on the checkbox is undone on screen and passed on as a request, and the new state arrives with a
 * later setLook.
 */
#include "features/todos/mirt_todo_bar_row.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_tooltip.h"
#include "features/chat/logic/tasks/mirt_todo_labels.h"
#include "features/chat/views/cards/mirt_todo_views.h"
#include "features/chat/views/chat_format.h"
#include "features/todos/mirt_todo_tap_area.h"
#include "foundation/text/text.h"

#include <QtCore/QEvent>
#include <QtCore/QSignalBlocker>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The button shows only an icon, so the tip also serves as its accessible name.
QToolButton* todoBarRowButton(QWidget* parent, const QString& icon, const QString& tip, const QString& key) {
    auto* b = new QToolButton(parent);
    b->setObjectName(key);
    b->setIcon(MirtIcons::icon(icon));
    b->setIconSize(QSize(18, 18));
    b->setFixedSize(32, 32);
    b->setAutoRaise(true);
    b->setAccessibleName(tip);
    mirtSetTooltip(b, tip);
    return b;
}

// A label that elides its one line to the width it is given.
class TodoBarElidedLabel final : public QLabel {
public:
    TodoBarElidedLabel(QString text, QWidget* parent) : QLabel(parent), _full(std::move(text)) {
        // With the width ignored, the full text neither forces the row wider nor keeps it from
        // shrinking.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setAccessibleName(_full);
        setText(_full);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Elides from the full text and not from what is shown, so words cut off in a narrow row
        // return when it widens. The floor of 20 px applies before the label has a useful width.
        setText(fontMetrics().elidedText(_full, Qt::ElideRight, std::max(20, width())));
    }

private:
    QString _full;
};

}  // namespace

MirtTodoBarRow::MirtTodoBarRow(MirtTodoBarRowActions actions, QWidget* parent)
    : QWidget(parent), _actions(std::move(actions)) {
    new QHBoxLayout(this);
    layout()->setContentsMargins(8, 2, 8, 2);
    static_cast<QHBoxLayout*>(layout())->setSpacing(4);
}

// Must be called before the row is of use: the constructor makes only an empty layout. The first
// call always builds, because an unset look differs from any given one, and so _check is set by
// the time it is used below.
void MirtTodoBarRow::setLook(const MirtTodoBarRowLook& look) {
    if (_look != look) {
        _look = look;
        build();
    }
    // The box shows the server's state again after a refused change, which changes no look.
    const QSignalBlocker quiet(_check);
    _check->setChecked(mirtTodoChecked(_look->message, _look->myId));
}

void MirtTodoBarRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Building can itself cause palette changes; the flag keeps them from starting a second build
    // inside the first.
    if (event->type() != QEvent::PaletteChange || !_look || _building) return;
    if (AppTheme::of(this).colors.surface.rgba() != _builtFor) build();
}

void MirtTodoBarRow::build() {
    _building = true;
    auto* row = static_cast<QHBoxLayout*>(layout());
    // Deleting a layout item does not delete its widget, so both are disposed of separately.
    while (QLayoutItem* item = row->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Gone at once for anyone looking rows up by key; deleted once events settle.
            w->hide();
            for (auto* keyed : w->findChildren<QWidget*>()) keyed->setObjectName(QString());
            w->setObjectName(QString());
            w->deleteLater();
        }
        delete item;
    }
    const auto& look = *_look;
    const auto& m = look.message;
    const auto& theme = AppTheme::of(this);
    _builtFor = theme.colors.surface.rgba();
    setObjectName(u"todoBarItem_"_s + m.id);
    // Read-only or busy turns off the checkbox, assign and remove; the text stays clickable, so
    // jumping still works.
    const bool actionsOn = !look.readOnly && !look.busy;

    _check = new QCheckBox;
    _check->setObjectName(u"todoBarCheck_"_s + m.id);
    _check->setAccessibleName(u"待辦事項："_s + mirtMessageSnippet(m));
    _check->setChecked(mirtTodoChecked(m, look.myId));
    _check->setEnabled(actionsOn && mirtTodoCanToggle(m, look.myId));
    // Uses clicked, which setChecked does not emit, so restoring the server's state in code is not
    // taken for a new request.
    connect(_check, &QCheckBox::clicked, this, [this](bool ticked) {
        // The box shows what the server says; the change comes back through setLook.
        const QSignalBlocker quiet(_check);
        // Clicking an empty box arrives here with ticked true: the box goes back to empty and the
        // callback is asked for true.
        _check->setChecked(!ticked);
        if (_look && _actions.toggle) _actions.toggle(_look->message, ticked);
    });
    auto* hint = new MirtTodoToggleHint(m, look.myId, _check, this);
    hint->setFixedSize(36, 36);
    if (QLayout* l = hint->layout()) l->setAlignment(_check, Qt::AlignCenter);
    row->addWidget(hint, 0, Qt::AlignTop);

    // Copied into the callback, since m refers to _look, which the next setLook overwrites.
    const QString id = m.id;
    auto* text = new MirtTodoTapArea([this, id] { if (_actions.tap) _actions.tap(id); }, this);
    text->setObjectName(u"todoBarText_"_s + m.id);
    auto* column = new QVBoxLayout(text);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(2);
    auto* line = new TodoBarElidedLabel(mirtCleanDisplayText(m.senderName) + u"："_s + mirtMessageSnippet(m), text);
    line->setObjectName(u"todoBarLine_"_s + m.id);
    QFont font = theme.font(AppTextStyle::bodyMedium);
    QColor ink = theme.colors.onSurface;
    // Font and colour are set before the label is laid out, so the eliding on resize measures with
    // the final font.
    if (m.isTodoDone()) {
        font.setStrikeOut(true);
        ink.setAlphaF(0.6);
    }
    line->setFont(font);
    QPalette pal = line->palette();
    pal.setColor(QPalette::WindowText, ink);
    line->setPalette(pal);
    column->addWidget(line);
    if (m.todo && !m.todo->assignees.isEmpty()) {
        QFont small = theme.font(AppTextStyle::bodySmall);
        small.setPixelSize(12);
        auto* assignees = new MirtTodoAssigneeLine({m, small, theme.colors.onSurfaceVariant, u"負責："_s, nullptr, 1}, text);
        assignees->setObjectName(u"todoBarAssignees_"_s + m.id);
        column->addWidget(assignees);
    }
    row->addWidget(text, 1);

    auto* assign = todoBarRowButton(this, u"person_add"_s, u"指定負責人"_s, u"todoBarAssign_"_s + m.id);
    assign->setEnabled(actionsOn);
    // Reads _look at click time, so the message passed on is the one the row currently holds.
    connect(assign, &QToolButton::clicked, this, [this] { if (_look && _actions.assign) _actions.assign(_look->message); });
    row->addWidget(assign, 0, Qt::AlignVCenter);
    auto* remove = todoBarRowButton(this, u"close"_s, u"取消待辦"_s, u"todoBarRemove_"_s + m.id);
    remove->setEnabled(actionsOn);
    connect(remove, &QToolButton::clicked, this, [this] { if (_look && _actions.remove) _actions.remove(_look->message); });
    row->addWidget(remove, 0, Qt::AlignVCenter);
    // Cleared last, once the new widgets are in place, so later theme changes can rebuild again.
    _building = false;
}
