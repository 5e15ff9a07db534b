/*
 * Builds and runs a poll form in a bottom sheet and hands the finished poll back to a coroutine
 * caller. The widgets are created once; after that, actions that change the option list, the
 * deadline or the error update the members and then call render(), which writes that state back
 * into the widgets, while colours and fonts are set separately by restyle(). The question, option
 * texts and switches are kept only in their widgets and are read when the form is submitted.
 * Submitting gathers a draft, validates it against the injected clock, and either shows the
 * problem or passes the built input to the callback. showCreatePollSheet ties that callback to
 * closing the sheet and returns what was stored.
 */
#include "features/chats/composer/create_poll_sheet.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/adapters/platform_adapters.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_tooltip.h"
#include "core/widgets/overlays/mirt_bottom_sheet.h"
#include "features/chat/logic/tasks/mirt_poll_rules.h"
#include "features/chat/views/mirt_rune_limit_formatter.h"
#include "foundation/async/spawn.h"

#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QPainter>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

// The value is converted to UTC before formatting, so the appended 'Z' is true whatever zone the
// deadline came in: 12:30 at UTC+8 is written as 04:30:00.000Z. zzz pads the milliseconds to three
// digits, so a deadline on a whole second still ends in .000Z.
QString mirtPollDeadlineWireText(const QDateTime& deadline) {
    return deadline.toUTC().toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s) + u'Z';
}

// Month and day are joined as plain numbers, without leading zeros, while the time keeps two
// digits: five past nine on 1 March 2026 reads "2026/3/1 09:05".
QString mirtPollDeadlineLabel(const QDateTime& deadline) {
    const QDateTime local = deadline.toLocalTime();
    const QDate d = local.date();
    return QString::number(d.year()) + u'/' + QString::number(d.month()) + u'/' + QString::number(d.day()) + u' ' +
           local.toString(u"HH:mm"_s);
}

namespace {

// Inside a bottom sheet the content's own palette is the scroll area's transparent one: the
// sheet tells the theme.
const AppThemeData& pollSheetTheme(const QWidget* widget) {
    // Falls back to the widget's own theme when no sheet is found around it, as for a form used on
    // its own. The const_cast is there only to pass the const widget to the lookup.
    const QWidget* sheet = MirtBottomSheet::of(const_cast<QWidget*>(widget));
    return AppTheme::of(sheet ? sheet : widget);
}

}  // namespace

// A two-state switch drawn as a rounded track with its thumb.
class CreatePollSwitch final : public QAbstractButton {
public:
    // Being checkable makes the base class flip the state on click or Space; the painting only
    // reads isChecked(). Strong focus lets both Tab and a click reach it.
    explicit CreatePollSwitch(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    QSize sizeHint() const override { return {52, 32}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& c = pollSheetTheme(this).colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // At the hinted 52x32 the track is 50x30 starting at (1,1), with radius 15. The thumb
        // centre is then at x = 51 - 15 = 36 when on and 1 + 15 = 16 when off, so the 24 px thumb
        // spans 24 to 48 and the 16 px one 8 to 24.
        const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
        const qreal radius = track.height() / 2;
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.primary);
        } else {
            p.setPen(QPen(c.outline, 2));
            p.setBrush(c.surfaceContainerHighest);
        }
        // The second inset of 1 keeps the 2 px outline, which is stroked centred on its path,
        // inside the track. The radius shrinks by the same 1 so the ends stay round.
        p.drawRoundedRect(track.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
        const qreal thumb = isChecked() ? 24 : 16;
        const qreal cx = isChecked() ? track.right() - radius : track.left() + radius;
        p.setPen(Qt::NoPen);
        p.setBrush(isChecked() ? c.onPrimary : c.outline);
        p.drawEllipse(QPointF(cx, track.center().y()), thumb / 2, thumb / 2);
        if (hasFocus()) {
            QColor ring = c.primary;
            ring.setAlphaF(0.3f);
            p.setPen(QPen(ring, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(track, radius, radius);
        }
    }
};

// The order matters: addOption() puts rows into the layout made by build() and calls render(),
// which touches the add button, the deadline row and the error label. clock must hold a callable.
// picker and onSubmit may be empty: the deadline row then does nothing, and a valid poll goes
// nowhere.
CreatePollSheet::CreatePollSheet(std::function<QDateTime()> clock, std::shared_ptr<MirtDateTimePicker> picker,
                                 std::function<void(MirtPollInput)> onSubmit, QWidget* parent)
    : QWidget(parent), _clock(std::move(clock)), _picker(std::move(picker)), _onSubmit(std::move(onSubmit)) {
    setObjectName(u"createPollSheet"_s);
    build();
    for (int i = 0; i < kMinOptions; ++i) addOption();
    restyle();
    render();
}

CreatePollSheet::~CreatePollSheet() = default;

// Creates and connects the widgets, leaving colours and fonts to restyle() and changing texts to
// render(). Runs once, from the constructor.
void CreatePollSheet::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 0, 24, 20);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    _title = new QLabel(u"建立投票"_s, this);
    header->addWidget(_title, 1);
    _submit = new QPushButton(u"建立"_s, this);
    _submit->setObjectName(u"createPollSubmit"_s);
    _submit->setCursor(Qt::PointingHandCursor);
    connect(_submit, &QPushButton::clicked, this, [this] { submit(); });
    header->addWidget(_submit);
    column->addLayout(header);

    _questionLabel = new QLabel(u"題目"_s, this);
    column->addWidget(_questionLabel);
    _question = new QPlainTextEdit(this);
    _question->setObjectName(u"createPollQuestion"_s);
    _question->setPlaceholderText(u"想問大家什麼？"_s);
    _question->setTabChangesFocus(true);
    _question->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mirtAttachRuneLimit(_question, kQuestionLimit);
    // toUcs4() counts code points rather than UTF-16 units, so one emoji outside the basic plane
    // adds 1 to the counter, not 2. The handler uses _counter, which is created further down, so
    // no text may be put into the field before that.
    connect(_question, &QPlainTextEdit::textChanged, this, [this] {
        // Only the counter follows the typing; an error stays until the next submit.
        _counter->setText(QString::number(_question->toPlainText().toUcs4().size()) + u'/' +
                          QString::number(kQuestionLimit));
        fitQuestion();
    });
    column->addWidget(_question);
    _counter = new QLabel(u"0/"_s + QString::number(kQuestionLimit), this);
    _counter->setObjectName(u"createPollQuestionCounter"_s);
    _counter->setAlignment(Qt::AlignRight);
    column->addWidget(_counter);

    _optionsCaption = new QLabel(u"選項"_s, this);
    column->addWidget(_optionsCaption);
    _optionRows = new QVBoxLayout;
    _optionRows->setSpacing(8);
    column->addLayout(_optionRows);
    _addOption = new QPushButton(this);
    _addOption->setObjectName(u"createPollAddOption"_s);
    _addOption->setCursor(Qt::PointingHandCursor);
    connect(_addOption, &QPushButton::clicked, this, [this] { addOption(); });
    column->addWidget(_addOption, 0, Qt::AlignLeft);

    _divider = new QWidget(this);
    _divider->setFixedHeight(1);
    column->addWidget(_divider);

    // Each caption is also kept in _switchLabels, because restyle() has no other way to reach it.
    // The switch paints no text, so the caption is repeated as its accessible name.
    const auto switchRow = [this, column](const QString& key, const QString& text) {
        auto* row = new QHBoxLayout;
        auto* label = new QLabel(text, this);
        _switchLabels.append(label);
        row->addWidget(label, 1);
        auto* toggle = new CreatePollSwitch(this);
        toggle->setObjectName(key);
        toggle->setAccessibleName(text);
        row->addWidget(toggle);
        column->addLayout(row);
        return toggle;
    };
    _multi = switchRow(u"createPollMulti"_s, u"可複選"_s);
    _allowAdd = switchRow(u"createPollAllowAdd"_s, u"允許成員新增選項"_s);

    auto* deadline = new QHBoxLayout;
    deadline->setSpacing(4);
    _deadlineRow = new QPushButton(this);
    _deadlineRow->setObjectName(u"createPollDeadline"_s);
    _deadlineRow->setAccessibleName(u"截止時間"_s);
    _deadlineRow->setCursor(Qt::PointingHandCursor);
    _deadlineRow->setFlat(true);
    auto* inner = new QHBoxLayout(_deadlineRow);
    inner->setContentsMargins(8, 6, 8, 6);
    inner->setSpacing(14);
    _deadlineIcon = new QLabel(_deadlineRow);
    inner->addWidget(_deadlineIcon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    _deadlineTitle = new QLabel(u"截止時間"_s, _deadlineRow);
    _deadlineSubtitle = new QLabel(_deadlineRow);
    _deadlineSubtitle->setObjectName(u"createPollDeadlineText"_s);
    texts->addWidget(_deadlineTitle);
    texts->addWidget(_deadlineSubtitle);
    inner->addLayout(texts, 1);
    // The labels lie on top of the button; letting the mouse through makes hover and clicks on
    // them land on the button itself.
    for (auto* label : {_deadlineIcon, _deadlineTitle, _deadlineSubtitle}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // A QPushButton derives its size hint from its own text and icon, and this one has neither, so
    // the labels laid out inside would not be counted. The minimum height makes room for the two
    // lines.
    _deadlineRow->setMinimumHeight(56);
    connect(_deadlineRow, &QPushButton::clicked, this, [this] { pickDeadline(); });
    deadline->addWidget(_deadlineRow, 1);
    _clearDeadline = new QToolButton(this);
    _clearDeadline->setObjectName(u"createPollClearDeadline"_s);
    _clearDeadline->setAutoRaise(true);
    _clearDeadline->setCursor(Qt::PointingHandCursor);
    _clearDeadline->setIconSize(QSize(20, 20));
    _clearDeadline->setFixedSize(36, 36);
    mirtSetTooltip(_clearDeadline, u"不截止"_s);
    connect(_clearDeadline, &QToolButton::clicked, this, [this] { clearDeadline(); });
    deadline->addWidget(_clearDeadline);
    column->addLayout(deadline);

    _errorLabel = new QLabel(this);
    _errorLabel->setObjectName(u"createPollError"_s);
    _errorLabel->setWordWrap(true);
    // Plain text keeps a message containing markup characters from being rendered as rich text.
    _errorLabel->setTextFormat(Qt::PlainText);
    column->addWidget(_errorLabel);
}

// Applies the current theme to every part, including the option rows present now; rows added later
// are styled by addOption(). Needs build() to have run.
void CreatePollSheet::restyle() {
    const auto& theme = pollSheetTheme(this);
    const auto& c = theme.colors;
    // Recorded before any style is set, so a palette change raised while restyling already finds
    // the colour current and does not start another pass.
    _styledFor = c.surface;
    _title->setFont(theme.font(AppTextStyle::titleLarge));
    _title->setStyleSheet(u"color: %1;"_s.arg(c.onSurface.name()));
    mirtStyleButton(_submit, MirtButtonStyle::filled);
    _questionLabel->setFont(theme.font(AppTextStyle::labelLarge));
    _questionLabel->setStyleSheet(u"color: %1;"_s.arg(c.onSurface.name()));
    _question->setFont(theme.font(AppTextStyle::bodyLarge));
    _question->setStyleSheet(u"QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 10px;"
                             " padding: 4px 8px; }"
                             "QPlainTextEdit:focus { border: 2px solid %4; }"_s.arg(
                                 c.surfaceContainerLowest.name(), c.onSurface.name(), c.outline.name(),
                                 c.primary.name()));
    _counter->setFont(theme.font(AppTextStyle::bodySmall));
    _counter->setStyleSheet(u"color: %1;"_s.arg(c.onSurfaceVariant.name()));
    _optionsCaption->setFont(theme.font(AppTextStyle::labelLarge));
    _optionsCaption->setStyleSheet(u"color: %1;"_s.arg(c.onSurfaceVariant.name()));
    for (auto* field : std::as_const(_options)) styleOption(field->parentWidget());
    mirtStyleButton(_addOption, MirtButtonStyle::text);
    _addOption->setIcon(MirtIcons::icon(u"add"_s, c.primary));
    _divider->setStyleSheet(u"background: %1;"_s.arg(c.outlineVariant.name()));
    for (auto* label : std::as_const(_switchLabels)) {
        label->setFont(theme.font(AppTextStyle::bodyLarge));
        label->setStyleSheet(u"color: %1;"_s.arg(c.onSurface.name()));
    }
    // The hover tint is the text colour at 8% opacity. HexArgb is needed to carry the alpha into
    // the style sheet: black becomes #14000000, while the default name() would give an opaque
    // #000000.
    QColor hover = c.onSurface;
    hover.setAlphaF(0.08f);
    _deadlineRow->setStyleSheet(u"#createPollDeadline { border: none; border-radius: 12px; background: transparent; }"
                                "#createPollDeadline:hover { background: %1; }"_s.arg(hover.name(QColor::HexArgb)));
    _deadlineIcon->setPixmap(MirtIcons::pixmap(u"calendar_today"_s, 22, c.onSurfaceVariant, devicePixelRatioF()));
    _deadlineTitle->setFont(theme.font(AppTextStyle::bodyLarge));
    _deadlineTitle->setStyleSheet(u"color: %1;"_s.arg(c.onSurface.name()));
    _deadlineSubtitle->setFont(theme.font(AppTextStyle::bodyMedium));
    _deadlineSubtitle->setStyleSheet(u"color: %1;"_s.arg(c.onSurfaceVariant.name()));
    _clearDeadline->setIcon(MirtIcons::icon(u"close"_s, c.onSurfaceVariant));
    _clearDeadline->setStyleSheet(u"QToolButton { border: none; border-radius: 18px; }"
                                  "QToolButton:hover { background: %1; }"_s.arg(hover.name(QColor::HexArgb)));
    _errorLabel->setFont(theme.font(AppTextStyle::bodyMedium));
    _errorLabel->setStyleSheet(u"color: %1;"_s.arg(c.error.name()));
    // The font may have changed, and the height of the question field is computed from its line
    // spacing.
    fitQuestion();
}

// row must be the parent of an option's field and remove button, since both are looked up as its
// children. On focus the border grows from 1 to 2 px and the padding shrinks by 1, so 1 + 8 = 2 +
// 7 and 1 + 12 = 2 + 11: the text does not shift.
void CreatePollSheet::styleOption(QWidget* row) {
    const auto& theme = pollSheetTheme(this);
    const auto& c = theme.colors;
    auto* field = row->findChild<QLineEdit*>();
    field->setFont(theme.font(AppTextStyle::bodyLarge));
    field->setStyleSheet(u"QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 10px;"
                         " padding: 8px 12px; }"
                         "QLineEdit:focus { border: 2px solid %4; padding: 7px 11px; }"_s.arg(
                             c.surfaceContainerLowest.name(), c.onSurface.name(), c.outline.name(),
                             c.primary.name()));
    auto* remove = row->findChild<QToolButton*>();
    // Carries its own faded pixmap for the disabled mode, which is shown while render() keeps the
    // button disabled at the minimum number of options.
    QIcon icon;
    icon.addPixmap(MirtIcons::pixmap(u"close"_s, 20, c.onSurfaceVariant, devicePixelRatioF()), QIcon::Normal);
    QColor off = c.onSurface;
    off.setAlphaF(0.38f);
    icon.addPixmap(MirtIcons::pixmap(u"close"_s, 20, off, devicePixelRatioF()), QIcon::Disabled);
    remove->setIcon(icon);
    QColor hover = c.onSurface;
    hover.setAlphaF(0.08f);
    remove->setStyleSheet(u"QToolButton { border: none; border-radius: 18px; }"
                          "QToolButton:hover { background: %1; }"_s.arg(hover.name(QColor::HexArgb)));
}

// The surface colour stands for the theme: only a palette change that alters it leads to a
// restyle. _title is null until build() has begun, which keeps an earlier event from styling
// missing widgets.
void CreatePollSheet::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && _title && pollSheetTheme(this).colors.surface != _styledFor) {
        restyle();
    }
}

// Safe to repeat, as everything is derived from the members. Rows are renumbered by their place in
// _options, with object names counting from 0 and placeholders from 1: after the first of three
// rows is removed, the former second becomes createPollOption_0 and "選項 1".
void CreatePollSheet::render() {
    const int n = optionCount();
    for (int i = 0; i < n; ++i) {
        QLineEdit* field = _options[i];
        field->setObjectName(u"createPollOption_"_s + QString::number(i));
        field->setPlaceholderText(u"選項 "_s + QString::number(i + 1));
        auto* remove = field->parentWidget()->findChild<QToolButton*>();
        remove->setObjectName(u"createPollRemove_"_s + QString::number(i));
        remove->setEnabled(n > kMinOptions);
    }
    _addOption->setText(u"新增選項（"_s + QString::number(n) + u'/' + QString::number(kMaxOptions) + u"）"_s);
    _addOption->setVisible(n < kMaxOptions);
    _deadlineSubtitle->setText(_deadline ? mirtPollDeadlineLabel(*_deadline) : u"不截止"_s);
    _clearDeadline->setVisible(_deadline.has_value());
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
}

void CreatePollSheet::fitQuestion() {
    // One to three visible lines; more scroll.
    const QFontMetricsF metrics(_question->font());
    // For a QPlainTextEdit the document layout reports its height in lines, not pixels, wrapped
    // lines included. With line spacing 20, document margin 4 and frame width 1, two lines give 2
    // * 20 + 8 + 2 + 10 = 60 px, and five lines are held at three, giving 80.
    const qreal lines = std::clamp(_question->document()->documentLayout()->documentSize().height(), 1.0, 3.0);
    const qreal margins = 2 * _question->document()->documentMargin() + 2 * _question->frameWidth() + 10;
    _question->setFixedHeight(int(std::ceil(lines * metrics.lineSpacing() + margins)));
}

void CreatePollSheet::focusQuestion() { _question->setFocus(Qt::OtherFocusReason); }

// Does nothing once kMaxOptions is reached. The field and the remove button are both direct
// children of the row widget, which styleOption(), render() and removeOption() rely on to get from
// a field to its row.
void CreatePollSheet::addOption() {
    if (optionCount() >= kMaxOptions) return;
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    auto* field = new QLineEdit(row);
    mirtAttachRuneLimit(field, kOptionLimit);
    line->addWidget(field, 1);
    auto* remove = new QToolButton(row);
    remove->setAutoRaise(true);
    remove->setFixedSize(36, 36);
    remove->setIconSize(QSize(20, 20));
    remove->setCursor(Qt::PointingHandCursor);
    mirtSetTooltip(remove, u"移除選項"_s);
    // Captures the field rather than its index, because indices shift when an earlier row is
    // removed.
    connect(remove, &QToolButton::clicked, this, [this, field] { removeOption(field); });
    line->addWidget(remove);
    // The field must be in the list before render() runs, or the new row would get no name or
    // placeholder and the count would be one short.
    _options.append(field);
    _optionRows->addWidget(row);
    styleOption(row);
    render();
}

// Refuses to go below kMinOptions. The contains() check covers a field that has already left the
// list but whose row still awaits deletion.
void CreatePollSheet::removeOption(QLineEdit* field) {
    if (optionCount() <= kMinOptions || !_options.contains(field)) return;
    _options.removeOne(field);
    QWidget* row = field->parentWidget();
    // Its keys go with it at once, so they never meet the renumbered rows.
    for (auto* keyed : row->findChildren<QWidget*>()) keyed->setObjectName(QString());
    row->hide();
    // Deletion is deferred because this is normally reached from the clicked signal of a button
    // inside the row, which must outlive its own handler. Hiding the row closes the gap in the
    // layout at once.
    row->deleteLater();
    render();
}

void CreatePollSheet::clearDeadline() {
    _deadline.reset();
    render();
}

void CreatePollSheet::pickDeadline() {
    // _picking allows one pick at a time; runPickDeadline() clears it again when the user finishes
    // or cancels.
    if (_picking || !_picker) return;
    _picking = true;
    mirtSpawn(runPickDeadline(QPointer<CreatePollSheet>(this), _picker, _clock(), _deadline),
              u"poll deadline pick"_s);
}

// Static, with everything taken by value, so the coroutine does not depend on the sheet surviving
// while a dialog is open. self is a QPointer and has to be tested after each co_await before it is
// used.
QCoro::Task<void> CreatePollSheet::runPickDeadline(QPointer<CreatePollSheet> self,
                                                   std::shared_ptr<MirtDateTimePicker> picker, QDateTime now,
                                                   std::optional<QDateTime> current) {
    // Starts at the present deadline, or one day ahead (86400 s) when there is none. At 10:20 on 1
    // March 2026 the picker opens on 2 March, and the dates run from 1 March 2026 to 1 March 2027,
    // 31536000 s being 365 days.
    const QDateTime initial = current ? current->toLocalTime() : now.toLocalTime().addSecs(86400);
    const QDate first = now.toLocalTime().date();
    const QDate last = now.addSecs(31536000).toLocalTime().date();
    auto pickingDate = picker->pickDate(self, initial.date(), first, last);
    const std::optional<QDate> date = co_await pickingDate;
    if (!self) co_return;
    // Cancelling the date skips the time step and leaves the earlier deadline as it was.
    if (!date) {
        self->_picking = false;
        co_return;
    }
    auto pickingTime = picker->pickTime(self, QTime(initial.time().hour(), initial.time().minute()));
    const std::optional<QTime> time = co_await pickingTime;
    if (!self) co_return;
    // Cleared before the result is looked at, so a cancelled time also lets the picker be opened
    // again.
    self->_picking = false;
    if (!time) co_return;
    // Built as local time with the seconds dropped. pickTime() is given no bounds and nothing here
    // compares the result with now; submit() hands the current time to the validation.
    self->_deadline = QDateTime(*date, QTime(time->hour(), time->minute(), 0));
    self->_error.reset();
    self->render();
}

// The clock is read afresh here, so a deadline is judged by the time of submitting, not of
// picking. With fields "A", blank and "B" the draft holds two options, their text untrimmed. A
// problem is shown and the form stays open with its contents.
void CreatePollSheet::submit() {
    MirtPollInput draft;
    draft.question = _question->toPlainText();
    for (auto* field : std::as_const(_options)) {
        // Blank options are left out rather than reported.
        if (!field->text().trimmed().isEmpty()) draft.options.append(field->text());
    }
    draft.multi = _multi->isChecked();
    draft.allowAdd = _allowAdd->isChecked();
    if (_deadline) draft.deadline = mirtPollDeadlineWireText(*_deadline);
    if (auto problem = mirtValidatePollDraft(draft, _clock())) {
        _error = *problem;
        render();
        return;
    }
    // Kept as the last step, since the callback may close the sheet that holds this form.
    if (_onSubmit) _onSubmit(mirtPollBuildInput(draft));
}

// context is used only before the co_await, so it may go away while the sheet is open. A null
// context yields no poll.
QCoro::Task<std::optional<MirtPollInput>> showCreatePollSheet(QWidget* context, std::function<QDateTime()> clock,
                                                              std::shared_ptr<MirtDateTimePicker> picker) {
    if (!context) co_return std::nullopt;
    // Shared between this coroutine and the callback stored in the form, so neither depends on the
    // other's lifetime. It stays empty unless a valid poll is submitted.
    auto result = std::make_shared<std::optional<MirtPollInput>>();
    // Made inside the context, so that it is styled in the theme it will be shown in.
    auto* content = new CreatePollSheet(std::move(clock), std::move(picker), {}, context);
    MirtBottomSheetSpec spec;
    spec.key = u"createPollBottomSheet"_s;
    // Nine tenths in integer arithmetic: a window 800 px high allows 720. The lower bound of 1
    // keeps the limit positive for a window with no height yet.
    spec.maxHeight = std::max(1, context->window()->height() * 9 / 10);
    auto* sheet = new MirtBottomSheet(context, content, spec);
    // Set only now because the callback needs the sheet, and the sheet needs the form first. The
    // poll is stored before finish(), so it is in place when the waiting coroutine resumes.
    content->setOnSubmit([result, guard = QPointer<MirtBottomSheet>(sheet)](MirtPollInput input) {
        *result = std::move(input);
        if (guard) guard->finish(true);
    });
    // Opening and awaiting are separate steps so that the question can take focus while the sheet
    // is showing; after the co_await it would already be closed.
    auto showing = sheet->open();
    content->focusQuestion();
    const auto closed = co_await showing;
    if (!closed) co_return std::nullopt;
    co_return *result;
}
