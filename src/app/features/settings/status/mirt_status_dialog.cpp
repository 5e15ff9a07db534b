/*
 * Lets the user pick a presence state and type a short status text, then hands both to an awaiting
 * caller. The dialog builds a chip for each entry of kMirtUserStateOrder and sends their clicks
 * through choose, which keeps _state and the checked chip in step. The save button and the Return
 * key both lead to submit, which normalizes the text and either shows an error or stores the
 * result and finishes with yes. showMirtStatusDialog copies state and text out on acceptance and
 * returns them once the ask() task has ended.
 */
#include "features/settings/status/mirt_status_dialog.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/fields/mirt_character_counter.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_input.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "core/widgets/mirt_wrap_layout.h"
#include "features/chat/logic/chat_status.h"
#include "features/settings/status/mirt_status.h"
#include "foundation/records/enum_table.h"

#include <QtGui/QAction>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

using namespace Qt::StringLiterals;

namespace {
// Feeds the limited field around the input. Whether a text is accepted is decided by
// normalizeMirtStatusText in submit, and the error message there spells out 40 itself, so the
// three have to change together.
constexpr int kStatusTextLimit = 40;
constexpr int kChipDot = 12;
constexpr int kChipHeight = 36;
}  // namespace

// The chip is checkable but not auto-exclusive: that one chip at a time is checked is the work of
// MirtStatusDialog::choose, not of Qt's button grouping.
MirtStatusChip::MirtStatusChip(MirtUserState state, QWidget* parent) : QAbstractButton(parent), _state(state) {
    setCheckable(true);
    setAutoExclusive(false);
    setText(mirtUserStateLabel(state));
    setAccessibleName(text());
    setFont(AppTheme::of(this).font(AppTextStyle::labelLarge));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

// Left margin, dot, gap, label and right margin: a label 50 px wide gives 12 + 12 + 8 + 50 + 16 =
// 98 by 36. paintEvent repeats the first three numbers to place the dot and the text, so both
// methods must change together.
QSize MirtStatusChip::sizeHint() const {
    const int textWidth = fontMetrics().horizontalAdvance(text());
    return {12 + kChipDot + 8 + textWidth + 16, kChipHeight};
}

void MirtStatusChip::paintEvent(QPaintEvent*) {
    const auto& c = AppTheme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inside the widget, so that the 1 px outline, which is centred on the path, is
    // not cut off at the edges.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.secondaryContainer);
    } else {
        p.setPen(QPen(hasFocus() ? c.primary : c.outlineVariant, 1));
        QColor hover = c.onSurface;
        // Without the mouse the alpha is 0, so the fill is fully transparent and just the outline
        // is seen.
        hover.setAlphaF(underMouse() ? 0.06f : 0.0f);
        p.setBrush(hover);
    }
    p.drawRoundedRect(box, 8, 8);
    const qreal dotY = (height() - kChipDot) / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(mirtUserStateColor(_state));
    p.drawEllipse(QRectF(12, dotY, kChipDot, kChipDot));
    p.setPen(isChecked() ? c.onSecondaryContainer : c.onSurfaceVariant);
    p.setFont(font());
    // The text starts at x = 12 + 12 + 8 = 32, right after the dot and its gap.
    p.drawText(QRectF(12 + kChipDot + 8, 0, width() - (12 + kChipDot + 8), height()), Qt::AlignVCenter, text());
}

MirtStatusDialog::MirtStatusDialog(QWidget* parent, MirtUserState state, const QString& text)
    : MirtDialog(parent, u"statusDialog"_s, u"個人狀態"_s), _state(state) {
    const auto& theme = AppTheme::of(parent);
    const auto& c = theme.colors;

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* chips = new QWidget;
    auto* wrap = new MirtWrapLayout(chips, 8, 8);
    wrap->setContentsMargins(0, 0, 0, 0);
    for (const MirtUserState s : kMirtUserStateOrder) {
        auto* chip = new MirtStatusChip(s);
        chip->setObjectName(u"statusOption_"_s + mirtWireText(s));
        // A click on a checkable button toggles it first, so clicking the chip already chosen
        // would uncheck it; choose sets the checks of the whole row again and so keeps it
        // selected.
        connect(chip, &QAbstractButton::clicked, this, [this, s] { choose(s); });
        wrap->addWidget(chip);
        _chips[s] = chip;
    }
    column->addWidget(chips);
    column->addSpacing(8);

    auto* label = new QLabel(u"自訂文字（可留空）"_s);
    label->setFont(theme.font(AppTextStyle::bodySmall));
    label->setStyleSheet(u"color: %1;"_s.arg(c.onSurfaceVariant.name()));
    column->addWidget(label);
    _field = new QLineEdit(text);
    _field->setObjectName(u"statusTextField"_s);
    _field->setAccessibleName(u"自訂文字（可留空）"_s);
    _field->setPlaceholderText(u"例如：開會中、外出勘查"_s);
    _field->setFont(theme.font(AppTextStyle::bodyLarge));
    mirtStyleInput(_field);
    auto* clear = _field->addAction(MirtIcons::icon(u"close"_s, c.onSurfaceVariant), QLineEdit::TrailingPosition);
    clear->setObjectName(u"statusTextClear"_s);
    clear->setToolTip(u"清除"_s);
    connect(clear, &QAction::triggered, _field, &QLineEdit::clear);
    column->addWidget(mirtLimitedField(_field, kStatusTextLimit));
    _error = new QLabel;
    _error->setObjectName(u"statusTextError"_s);
    _error->setWordWrap(true);
    _error->setFont(theme.font(AppTextStyle::bodySmall));
    _error->setStyleSheet(u"color: %1;"_s.arg(c.error.name()));
    _error->hide();
    column->addWidget(_error);
    connect(_field, &QLineEdit::textEdited, _error, &QWidget::hide);
    // Return in the field takes the same path as the save button, including the length check.
    connect(_field, &QLineEdit::returnPressed, this, &MirtStatusDialog::submit);

    // Scrolls when the window is too small for the chips and the field.
    auto* scroll = new QScrollArea;
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Width is never scrolled: the chips wrap to the width there is, and what does not fit goes
    // into the height.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The dialog shows through. No style sheet: it would paint the bar as a stock one with arrows.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);  // after setWidget, which turns it on
    mirtUseThinScrollBars(scroll);
    // Tall enough for the chips as they wrap in the dialog's width and an error line.
    const int width = 392;
    // The hidden error label takes no room in the layout, so its line and the column spacing of 8
    // are added by hand. With an error line of 16 px, content of 300 px gives 300 + 16 + 8 = 324,
    // while content of 500 px is capped and gives 420 + 16 + 8 = 444; the rest scrolls.
    scroll->setMinimumHeight(qMin(content->layout()->totalHeightForWidth(width), 420) +
                             _error->fontMetrics().lineSpacing() + 8);
    body()->addWidget(scroll);

    auto* cancel = addButton(u"statusCancelButton"_s, u"取消"_s, false, false);
    auto* save = addButton(u"saveStatusButton"_s, u"儲存"_s, true, false);
    // Return in the field already calls submit. As an auto-default button of the dialog, save
    // could be clicked by the same key press and run submit a second time.
    save->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::no); });
    connect(save, &QPushButton::clicked, this, &MirtStatusDialog::submit);
    // Needs _chips to be filled, so it comes after the loop; it checks the chip of the initial
    // state.
    choose(state);
    _field->setFocus();
}

// Goes over the whole map rather than just the old and the new chip, so the result does not depend
// on what was checked before. The accessible description follows the check and is emptied on the
// others.
void MirtStatusDialog::choose(MirtUserState state) {
    _state = state;
    for (auto& [s, chip] : _chips) {
        chip->setChecked(s == state);
        chip->setAccessibleDescription(s == state ? u"已選取"_s : QString());
    }
}

// An empty optional from normalizeMirtStatusText means the text was refused: the dialog stays open
// with the typed text untouched. An empty string is a valid result and goes on to be saved.
void MirtStatusDialog::submit() {
    const auto cleaned = normalizeMirtStatusText(_field->text());
    if (!cleaned) {
        _error->setText(u"自訂文字不可超過 40 字"_s);
        _error->show();
        return;
    }
    // Stored before finish, because the accepted handler in showMirtStatusDialog reads
    // savedText().
    _saved = *cleaned;
    finish(MirtDialogResult::yes);
}

QCoro::Task<std::optional<std::pair<MirtUserState, QString>>> showMirtStatusDialog(QWidget* context,
                                                                                   MirtUserState state,
                                                                                   QString text) {
    auto* dialog = new MirtStatusDialog(context, state, text);
    // Shared between the accepted handler and this coroutine. The handler fills it from the
    // dialog, so nothing has to read the dialog after the co_await, when it may be gone.
    auto saved = std::make_shared<std::optional<std::pair<MirtUserState, QString>>>();
    QObject::connect(dialog, &QDialog::accepted, dialog,
                     [dialog, saved] { *saved = std::pair(dialog->state(), dialog->savedText()); });
    auto waiting = dialog->ask();
    const auto result = co_await std::move(waiting);
    if (result != MirtDialogResult::yes) co_return std::nullopt;
    co_return *saved;
}
