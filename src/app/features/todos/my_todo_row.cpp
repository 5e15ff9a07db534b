/*
 * Draws one entry of a to-do list that names the room of each message: checkbox, origin line, a
 * snippet of up to two lines, assignees and an assign button. setLook stores the look and rebuilds
 * the children when it differs, and a change of theme rebuilds them too. Clicking the row opens
 * the message, while the checkbox and the assign button have callbacks of their own. Ticking only
 * sends a request; the box follows the state that a later setLook brings.
 */
#include "features/todos/my_todo_row.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_tooltip.h"
#include "features/chat/logic/tasks/mirt_todo_labels.h"
#include "features/chat/views/cards/mirt_todo_views.h"
#include "features/chat/views/chat_format.h"
#include "foundation/text/text.h"

#include <QtCore/QEvent>
#include <QtCore/QSignalBlocker>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Made without a parent; the layout it is added to gives it one.
QLabel* myTodoLabel(const QString& text, const QFont& font, const QColor& color) {
    auto* label = new QLabel(text);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

// One line, elided to the width it gets.
class MyTodoElidedLabel final : public QLabel {
public:
    explicit MyTodoElidedLabel(QString text) : _full(std::move(text)) {
        // Ignoring the text's own width lets the line shrink with the row instead of stretching
        // it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setAccessibleName(_full);
        setText(_full);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Starts from the full text each time, so a wider row gets back what a narrower one cut.
        setText(fontMetrics().elidedText(_full, Qt::ElideRight, std::max(20, width())));
    }

private:
    QString _full;
};

// At most two lines, the second ending in "…" when the text goes on.
QString myTodoTwoLines(const QString& text, const QFont& font, int width) {
    const QFontMetrics fm(font);
    // Line breaks in the message become spaces, so the one inserted below is the only one in the
    // result and callers can count or split on it.
    const QString flat = QString(text).replace(u'\n', u' ');
    // A width of zero or less means there is no layout yet; the whole text goes back as one line.
    if (width <= 0 || fm.horizontalAdvance(flat) <= width) return flat;
    // The longest head that fits on the first line, then the rest elided on the second.
    int cut = 0;
    for (int i = 1; i <= flat.size(); ++i) {
        if (fm.horizontalAdvance(flat.left(i)) > width) break;
        cut = i;
    }
    return flat.left(cut) + u'\n' + fm.elidedText(flat.mid(cut), Qt::ElideRight, width);
}

// A snippet whose height depends on its width. Measuring, resizing and painting share the same
// split into lines, so the height reserved matches what is drawn.
class MyTodoSnippetLabel final : public QLabel {
public:
    explicit MyTodoSnippetLabel(QString text) : _full(std::move(text)) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setAccessibleName(_full);
        setText(_full);
    }
    // Lets the label shrink to 20 px by one line, whatever the length of the text.
    QSize minimumSizeHint() const override { return {20, fontMetrics().lineSpacing()}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // No line break means one line and one break means two: at a line spacing of 18 px the
        // label asks for 18 or 36.
        return fontMetrics().lineSpacing() * int(myTodoTwoLines(_full, font(), width).count(u'\n') + 1);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(myTodoTwoLines(_full, font(), width()));
    }
    // Drawn line by line with the label's own font, so a struck font shows struck.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QFont plain = font();
        // Text is drawn unstruck and the strike added by hand; with both, some glyphs would be
        // struck twice.
        plain.setStrikeOut(false);
        p.setFont(plain);
        const QColor ink = palette().color(QPalette::WindowText);
        p.setPen(ink);
        const QFontMetrics fm(plain);
        const int line = fm.lineSpacing();
        const auto lines = text().split(u'\n');
        for (int i = 0; i < lines.size(); ++i) {
            // With line spacing 20, leading 2 and ascent 14, the baselines fall at 15 and 35.
            const int baseline = i * line + fm.leading() / 2 + fm.ascent();
            p.drawText(QPoint(0, baseline), lines[i]);
            // The strike is drawn here: fallback faces for Han text may leave it out.
            if (font().strikeOut()) {
                // strikeOutPos counts upwards from the baseline while y grows downwards, hence the
                // subtraction.
                const int y = baseline - fm.strikeOutPos();
                p.setPen(QPen(ink, std::max(1, fm.lineWidth())));
                // The strike ends with the text, or at the label's edge if the text is wider.
                p.drawLine(0, y, std::min(width(), fm.horizontalAdvance(lines[i])), y);
                // The thicker pen was for the strike; the next line of text needs the plain one
                // again.
                p.setPen(ink);
            }
        }
    }

private:
    QString _full;
};

}  // namespace

// Sets up only the empty layout and the row's pointer cursor; the children come with the first
// setLook.
MirtMyTodoRow::MirtMyTodoRow(MirtMyTodoActions actions, QWidget* parent) : QWidget(parent), _actions(std::move(actions)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(6);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_StyledBackground);
}

// The first call always builds, since an unset look differs from any given one; the checkbox used
// below therefore exists.
void MirtMyTodoRow::setLook(const MirtMyTodoLook& look) {
    if (_look != look) {
        _look = look;
        build();
    }
    // The box shows the server's state again after a refused change, which changes no look.
    const QSignalBlocker quiet(_check);
    _check->setChecked(mirtTodoChecked(_look->message, _look->myId));
}

void MirtMyTodoRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The flag stops palette changes caused by building from starting another build, and without a
    // look there is nothing to build from.
    if (event->type() != QEvent::PaletteChange || !_look || _building) return;
    if (AppTheme::of(this).colors.surface.rgba() != _builtFor) build();
}

void MirtMyTodoRow::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // Releasing outside the row cancels the click, so a press can be abandoned by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _look && _actions.open) {
        _actions.open(_look->message);
    }
}

// Replaces all children instead of updating them, so nothing of the previous look, such as a badge
// or an assignee line, can linger. Needs _look to be set.
void MirtMyTodoRow::build() {
    _building = true;
    auto* row = static_cast<QHBoxLayout*>(layout());
    // The item and its widget are separate objects: the item is deleted here, the widget later.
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
    const auto& c = theme.colors;
    _builtFor = c.surface.rgba();
    setObjectName(u"myTodo_"_s + m.id);

    _check = new QCheckBox;
    _check->setObjectName(u"myTodoCheck_"_s + m.id);
    _check->setAccessibleName(u"待辦事項："_s + mirtMessageSnippet(m));
    _check->setChecked(mirtTodoChecked(m, look.myId));
    // Disabled while a change is under way, which keeps a second click from sending another
    // request.
    _check->setEnabled(!look.busy && mirtTodoCanToggle(m, look.myId));
    // Connected to clicked because setChecked does not emit it; the corrections made in code
    // therefore send no request.
    connect(_check, &QCheckBox::clicked, this, [this](bool ticked) {
        // The box shows what the server says; the change comes back through setLook.
        const QSignalBlocker quiet(_check);
        // A click on a ticked box arrives with ticked false: the box is ticked again and the
        // callback is asked for false.
        _check->setChecked(!ticked);
        if (_look && _actions.toggle) _actions.toggle(_look->message, ticked);
    });
    auto* hint = new MirtTodoToggleHint(m, look.myId, _check, this);
    hint->setFixedSize(36, 36);
    if (QLayout* l = hint->layout()) l->setAlignment(_check, Qt::AlignCenter);
    row->addWidget(hint, 0, Qt::AlignTop);

    // The text column: clicks fall through to the row, which opens the message.
    auto* text = new QWidget(this);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(text);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(2);

    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    QFont small = theme.font(AppTextStyle::bodySmall);
    // A name that is empty or only spaces falls back to the generic word for a chat room.
    const QString room = look.roomName.trimmed().isEmpty() ? u"聊天室"_s : mirtCleanDisplayText(look.roomName);
    // Room and sender share one elided line; when it is cut, the full text remains as the
    // accessible name.
    auto* where = new MyTodoElidedLabel(room + u"・"_s + mirtCleanDisplayText(m.senderName));
    where->setObjectName(u"myTodoWhere_"_s + m.id);
    where->setFont(small);
    QPalette wherePal = where->palette();
    wherePal.setColor(QPalette::WindowText, c.onSurfaceVariant);
    where->setPalette(wherePal);
    first->addWidget(where, 1);
    if (mirtTodoAssignedTo(m, look.myId)) {
        QFont badgeFont = theme.font(AppTextStyle::labelSmall);
        auto* badge = myTodoLabel(u"指派給我"_s, badgeFont, c.onPrimaryContainer);
        badge->setObjectName(u"myTodoMine_"_s + m.id);
        // A label paints no background of its own by default; without this the Window colour set
        // below would not show.
        badge->setAutoFillBackground(true);
        // Starts from the badge's current palette, so the text colour set by myTodoLabel is kept.
        QPalette bp = badge->palette();
        bp.setColor(QPalette::Window, c.primaryContainer);
        badge->setPalette(bp);
        badge->setContentsMargins(6, 1, 6, 1);
        first->addWidget(badge, 0, Qt::AlignVCenter);
    }
    column->addLayout(first);

    auto* snippet = new MyTodoSnippetLabel(mirtMessageSnippet(m));
    snippet->setObjectName(u"myTodoText_"_s + m.id);
    QFont body = theme.font(AppTextStyle::bodyMedium);
    QColor ink = c.onSurface;
    if (m.isTodoDone()) {
        // The struck font is a signal to the snippet label, which draws the strike itself in
        // paintEvent.
        body.setStrikeOut(true);
        ink.setAlphaF(0.6);
    }
    snippet->setFont(body);
    QPalette sp = snippet->palette();
    sp.setColor(QPalette::WindowText, ink);
    snippet->setPalette(sp);
    column->addWidget(snippet);

    // The line is left out when nobody is assigned, so the row takes no space for it.
    if (m.todo && !m.todo->assignees.isEmpty()) {
        auto* assignees = new MirtTodoAssigneeLine({m, small, c.onSurfaceVariant, u"負責："_s, nullptr, 1}, text);
        assignees->setObjectName(u"myTodoAssignees_"_s + m.id);
        column->addWidget(assignees);
    }
    // The stretch gives the text the width left over by the checkbox and the button, both of fixed
    // size.
    row->addWidget(text, 1);

    auto* assign = new QToolButton(this);
    assign->setObjectName(u"myTodoAssign_"_s + m.id);
    assign->setIcon(MirtIcons::icon(u"person_add"_s));
    assign->setIconSize(QSize(18, 18));
    assign->setFixedSize(32, 32);
    assign->setAutoRaise(true);
    assign->setAccessibleName(u"指定負責人"_s);
    mirtSetTooltip(assign, u"指定負責人"_s);
    assign->setEnabled(!look.busy);
    connect(assign, &QToolButton::clicked, this, [this] {
        // Passes on the look held at click time, not the one the button was built with.
        if (_look && _actions.assign) _actions.assign(_look->message);
    });
    row->addWidget(assign, 0, Qt::AlignVCenter);
    _building = false;
}
