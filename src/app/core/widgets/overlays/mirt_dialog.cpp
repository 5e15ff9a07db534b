/*
 * Builds window-modal dialogs on one base that draws the card, lays out title, body and buttons,
 * and turns the outcome into an awaited result. ask() opens the dialog and waits; the buttons,
 * Escape and closing lead to finish(), which completes the result and schedules deletion. The
 * confirm and text dialogs run the caller's optional work through whileBusy(): an error text keeps
 * the dialog open, an empty one finishes it with yes. The dialog can vanish during an await, so
 * the coroutines check a QPointer before touching it again.
 */
#include "core/widgets/overlays/mirt_dialog.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/fields/mirt_character_counter.h"
#include "core/widgets/fields/mirt_character_limit.h"
#include "core/widgets/mirt_elevation.h"
#include "core/widgets/mirt_translucency.h"
#include "foundation/async/spawn.h"

#include <QtGui/QAccessible>
#include <QtGui/QCloseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {
constexpr int kDialogShadow = 16;  // room around the card for its shadow
constexpr int kDialogRadius = 28;
constexpr int kDialogMinWidth = 440;
constexpr int kDialogMaxWidth = 560;

// The label gets its parent from the layout the caller adds it to; the dialog passed in only
// supplies the theme.
QLabel* errorLine(QWidget* dialog, const QString& key) {
    auto* label = new QLabel;
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setFont(AppTheme::of(dialog).font(AppTextStyle::bodySmall));
    label->setStyleSheet(u"color: %1;"_s.arg(AppTheme::of(dialog).colors.error.name()));
    // Its name is the error itself (a label's text); the description tells what it is.
    label->setAccessibleDescription(u"錯誤"_s);
    // Hidden explicitly, so showing the dialog does not show it too and it takes no room until
    // there is an error.
    label->hide();
    return label;
}

// Shows an error line (hides it for an empty text) and has assistive tools announce it.
void showDialogError(QLabel* line, const QString& text) {
    line->setText(text);
    line->setVisible(!text.isEmpty());
    if (text.isEmpty()) return;
    // Sent once the label is visible with its new text, so a screen reader that asks for the name
    // gets this error.
    QAccessibleEvent alert(line, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}
}  // namespace

// _shadow is computed from _translucent, so the class must keep declaring _translucent first.
MirtDialog::MirtDialog(QWidget* parent, const QString& key, const QString& title)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      _translucent(mirtWindowsCanBeTranslucent()),
      _shadow(_translucent ? kDialogShadow : 0) {
    setObjectName(key);
    setWindowTitle(title);
    setAccessibleName(title);
    setWindowModality(Qt::WindowModal);
    // The window is only the card and its shadow: the corners show what lies beneath.
    setAttribute(Qt::WA_TranslucentBackground, _translucent);
    const auto& theme = AppTheme::of(parent);
    setPalette(theme.palette());
    // The limits are meant for the card, so the shadow's room is added on both sides: 440 to 560
    // becomes 472 to 592 with a shadow of 16.
    setMinimumWidth(kDialogMinWidth + 2 * _shadow);
    setMaximumWidth(kDialogMaxWidth + 2 * _shadow);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(_shadow + 24, _shadow + 24, _shadow + 24, _shadow + 20);
    outer->setSpacing(16);
    if (!title.isEmpty()) {
        auto* heading = new QLabel(title);
        heading->setObjectName(key + u"Title"_s);
        heading->setWordWrap(true);
        heading->setFont(theme.font(AppTextStyle::headlineSmall));
        heading->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurface.name()));
        heading->setAccessibleName(title);
        outer->addWidget(heading);
    }
    _body = new QVBoxLayout;
    _body->setSpacing(8);
    outer->addLayout(_body);
    _buttons = new QHBoxLayout;
    _buttons->setSpacing(8);
    // The stretch comes before the buttons, so those added later gather at the end of the row.
    _buttons->addStretch();
    outer->addSpacing(8);
    outer->addLayout(_buttons);
}

void MirtDialog::paintEvent(QPaintEvent*) {
    const auto& c = AppTheme::of(this).colors;
    QPainter p(this);
    if (!_translucent) {
        p.fillRect(rect(), c.surfaceContainerHigh);
        p.setPen(c.outlineVariant);
        // One pixel less in width and height, because the pen would otherwise draw the right and
        // bottom lines just outside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF card = QRectF(rect()).adjusted(kDialogShadow, kDialogShadow, -kDialogShadow,
                                                -kDialogShadow);
    mirtPaintCardShadow(p, card, kDialogRadius, c.shadow, kDialogShadow, 0.03f, 3);
    p.setBrush(c.surfaceContainerHigh);
    p.drawRoundedRect(card, kDialogRadius, kDialogRadius);
}

// Covers a dialog deleted before finish(), for instance with its parent: ask() then answers
// dismissed.
MirtDialog::~MirtDialog() { _result.complete(MirtDialogResult::dismissed); }

QCoro::Task<MirtDialogResult> MirtDialog::ask() {
    // The future is a local, so the await still holds when the dialog is deleted before the caller
    // resumes.
    auto waiting = _result.future();
    open();
    co_return co_await std::move(waiting);
}

void MirtDialog::finish(MirtDialogResult result) {
    // The first result wins; a later call changes nothing.
    if (_result.isCompleted()) return;
    _busy = false;
    // Hides the dialog and emits accepted or rejected at once, before the result is completed
    // below. prompt() relies on this order to copy the text in time.
    QDialog::done(result == MirtDialogResult::yes ? Accepted : Rejected);
    deleteLater();
    _result.complete(result);
}

void MirtDialog::setBusy(bool busy) {
    if (_busy == busy) return;
    _busy = busy;
    // Leaving busy enables every button, even one that was disabled before. A dialog that holds a
    // button back has to do so again on busyChanged, which is why the signal comes after this
    // loop.
    for (auto* button : findChildren<QPushButton*>()) button->setEnabled(!busy);
    Q_EMIT busyChanged(busy);
}

// QDialog brings both Escape and the closing of a visible dialog here, so this one test keeps
// either from dismissing a busy dialog.
void MirtDialog::reject() {
    if (_busy) return;
    finish(MirtDialogResult::dismissed);
}

void MirtDialog::closeEvent(QCloseEvent* event) {
    if (_busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

QCoro::Task<std::optional<QString>> MirtDialog::whileBusy(MirtDialog* dialog,
                                                         std::function<QCoro::Task<QString>()> work) {
    // The function is static and uses only this guarded pointer after the await, because the
    // dialog may be deleted while the work runs.
    QPointer<MirtDialog> self(dialog);
    dialog->setBusy(true);
    // work was taken by value and lives in this coroutine's frame, so whatever it captured stays
    // valid until the task it started has ended.
    auto running = work();
    QString error;
    try {
        error = co_await std::move(running);
    } catch (...) {
        // A failure must not leave the dialog locked: busy is lifted if the dialog is still there,
        // then the exception goes on to the caller.
        if (self) self->setBusy(false);
        throw;
    }
    // No value means the dialog is gone, which callers must keep apart from an empty text, meaning
    // success.
    if (!self) co_return std::nullopt;
    self->setBusy(false);
    co_return error;
}

QPushButton* MirtDialog::addButton(const QString& key, const QString& text, bool main,
                                   bool destructive) {
    auto* button = new QPushButton(text);
    button->setObjectName(key);
    button->setAccessibleName(text);
    // Buttons in a QDialog are auto-default otherwise, and a focused one would take Return away
    // from the main button.
    button->setAutoDefault(false);
    button->setDefault(main);
    mirtStyleButton(button, main ? (destructive ? MirtButtonStyle::filledDestructive
                                                : MirtButtonStyle::filled)
                                 : MirtButtonStyle::text);
    _buttons->addWidget(button);
    return button;
}

// The base reads key and title before spec is moved into _spec; the body must use _spec, since
// spec is then moved from.
MirtConfirmDialog::MirtConfirmDialog(QWidget* parent, MirtConfirmSpec spec)
    : MirtDialog(parent, spec.key, spec.title), _spec(std::move(spec)) {
    const auto& theme = AppTheme::of(parent);
    if (!_spec.message.isEmpty()) {
        auto* message = new QLabel(_spec.message);
        message->setObjectName(_spec.key + u"Message"_s);
        message->setWordWrap(true);
        message->setFont(theme.font(AppTextStyle::bodyMedium));
        message->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurfaceVariant.name()));
        body()->addWidget(message);
    }
    _error = errorLine(this, _spec.key + u"Error"_s);
    body()->addWidget(_error);
    auto* cancel = addButton(_spec.key + u"Cancel"_s, u"取消"_s, false, false);
    auto* action = addButton(_spec.actionKey.isEmpty() ? _spec.key + u"Action"_s : _spec.actionKey,
                             _spec.actionLabel, true, _spec.destructive);
    connect(cancel, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::no); });
    connect(action, &QPushButton::clicked, this, [this] {
        if (!_spec.onConfirm) {
            finish(MirtDialogResult::yes);
            return;
        }
        // A slot cannot await, so the work is started on its own and runAction() finishes the
        // dialog later.
        mirtSpawn(runAction(), u"confirm dialog action"_s);
    });
}

QCoro::Task<MirtDialogResult> MirtConfirmDialog::confirm(QWidget* parent, MirtConfirmSpec spec) {
    auto* dialog = new MirtConfirmDialog(parent, std::move(spec));
    return dialog->ask();
}

QCoro::Task<void> MirtConfirmDialog::runAction() {
    if (isBusy()) co_return;
    // Clears the error of an earlier attempt, so it does not stand there while the new one runs.
    _error->hide();
    QPointer<MirtConfirmDialog> self(this);
    auto running = whileBusy(this, _spec.onConfirm);
    const auto error = co_await std::move(running);
    // Both tests come before any member is used. If the first attempt answers an error, the
    // buttons are enabled again and the text is shown; if the next answers an empty text, the
    // dialog closes with yes.
    if (!self || !error) co_return;
    if (error->isEmpty()) {
        finish(MirtDialogResult::yes);
        co_return;
    }
    showDialogError(_error, *error);
}

MirtTextFieldDialog::MirtTextFieldDialog(QWidget* parent, MirtTextFieldSpec spec)
    : MirtDialog(parent, spec.key, spec.title), _spec(std::move(spec)) {
    const auto& theme = AppTheme::of(parent);
    _field = new QLineEdit(_spec.initialText);
    _field->setObjectName(_spec.key + u"Field"_s);
    _field->setAccessibleName(_spec.placeholder.isEmpty() ? _spec.title : _spec.placeholder);
    _field->setPlaceholderText(_spec.placeholder);
    _field->setFont(theme.font(AppTextStyle::bodyLarge));
    // Border and padding add up to the same in both states, 1 + 10 and 2 + 9 vertically, 1 + 12
    // and 2 + 11 horizontally, so the text does not jump when the field gets the focus.
    _field->setStyleSheet(u"QLineEdit { border: 1px solid %1; border-radius: 8px; padding: 10px 12px;"
                          " background: transparent; color: %2; }"
                          "QLineEdit:focus { border: 2px solid %3; padding: 9px 11px; }"_s
                              .arg(theme.colors.outline.name(), theme.colors.onSurface.name(),
                                   theme.colors.primary.name()));
    body()->addWidget(_field);
    if (_spec.maxCharacters > 0) _limit = MirtCharacterLimit::attach(_field, _spec.maxCharacters);
    if (!_spec.helperText.isEmpty()) {
        auto* helper = new QLabel(_spec.helperText);
        helper->setObjectName(_spec.key + u"Helper"_s);
        helper->setFont(theme.font(AppTextStyle::bodySmall));
        helper->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurfaceVariant.name()));
        body()->addWidget(helper);
    }
    auto* under = new QHBoxLayout;
    _error = errorLine(this, _spec.key + u"Error"_s);
    _counter = new QLabel;
    _counter->setObjectName(_spec.key + u"Counter"_s);
    _counter->setFont(theme.font(AppTextStyle::bodySmall));
    _counter->setAlignment(Qt::AlignRight | Qt::AlignTop);
    _counter->setVisible(_spec.maxCodePoints > 0 || _limit);
    // The error takes the free width and wraps, while the counter keeps its place at the end,
    // level with the first line.
    under->addWidget(_error, 1);
    under->addWidget(_counter, 0, Qt::AlignTop);
    body()->addLayout(under);

    auto* cancel = addButton(_spec.key + u"Cancel"_s, u"取消"_s, false, false);
    _action = addButton(_spec.actionKey.isEmpty() ? _spec.key + u"Action"_s : _spec.actionKey,
                        _spec.actionLabel, true, false);
    connect(cancel, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::no); });
    connect(_action, &QPushButton::clicked, this, [this] { mirtSpawn(submit(), u"text dialog"_s); });
    // Return presses the action: it is the dialog's default button.
    connect(_field, &QLineEdit::textChanged, this, [this] {
        // The error belonged to the text as it was submitted, so an edit takes it away.
        _error->hide();
        refresh();
    });
    // The text stays as submitted while the work runs. refresh() then sets the action's state
    // anew, because setBusy() has just enabled it whatever the text.
    connect(this, &MirtDialog::busyChanged, this, [this](bool busy) {
        _field->setReadOnly(busy);
        refresh();
    });
    // Sets the counter and the action for the initial text, as textChanged has not fired for it.
    refresh();
}

QString MirtTextFieldDialog::text() const { return _field->text(); }

void MirtTextFieldDialog::setError(const QString& text) {
    showDialogError(_error, text);
}

void MirtTextFieldDialog::refresh() {
    // Counts code points, not UTF-16 units: a letter and an emoji stored as a surrogate pair are
    // three units but two code points.
    const auto codePoints = static_cast<int>(QStringView(_field->text()).toUcs4().size());
    // The limit itself is still allowed: with 10, ten code points pass and eleven hold the action
    // back.
    const bool overCodePoints = _spec.maxCodePoints > 0 && codePoints > _spec.maxCodePoints;
    const bool over = overCodePoints || (_limit && _limit->count() > _limit->limit());
    const auto& c = AppTheme::of(this).colors;
    // With both limits set the counter shows characters, though too many code points still turn it
    // to the error colour.
    _counter->setText(_limit ? MirtCharacterCounter::counterText(_limit->count(), _limit->limit())
                             : MirtCharacterCounter::counterText(codePoints, _spec.maxCodePoints));
    _counter->setStyleSheet(u"color: %1;"_s.arg((over ? c.error : c.onSurfaceVariant).name()));
    // Spaces alone count as empty here, yet submit() passes the text on untrimmed.
    const bool empty = _field->text().trimmed().isEmpty();
    _action->setEnabled(!isBusy() && !over && (_spec.allowEmpty || !empty));
}

QCoro::Task<void> MirtTextFieldDialog::submit() {
    if (isBusy() || !_action->isEnabled()) co_return;
    // Copied before the await, so the text reported at the end is the one the work was given.
    const QString text = _field->text();
    if (!_spec.onSubmit) {
        // Must be set before finish(), whose accepted signal makes prompt() read it.
        setProperty("mirtSubmitted", text);
        finish(MirtDialogResult::yes);
        co_return;
    }
    QPointer<MirtTextFieldDialog> self(this);
    // The lambda carries its own copies of the callback and the text, so the work does not depend
    // on the dialog staying alive.
    auto running = whileBusy(this, [submit = _spec.onSubmit, text] { return submit(text); });
    const auto error = co_await std::move(running);
    if (!self || !error) co_return;
    if (!error->isEmpty()) {
        setError(*error);
        co_return;
    }
    setProperty("mirtSubmitted", text);
    finish(MirtDialogResult::yes);
}

QCoro::Task<std::optional<QString>> MirtTextFieldDialog::prompt(QWidget* parent,
                                                                MirtTextFieldSpec spec) {
    auto* dialog = new MirtTextFieldDialog(parent, std::move(spec));
    // The text is held outside the dialog, which may already be deleted when this coroutine
    // resumes.
    auto submitted = std::make_shared<std::optional<QString>>();
    connect(dialog, &QDialog::accepted, dialog,
            [dialog, submitted] { *submitted = dialog->property("mirtSubmitted").toString(); });
    auto waiting = dialog->ask();
    const auto result = co_await std::move(waiting);
    if (result != MirtDialogResult::yes) co_return std::nullopt;
    co_return std::optional<QString>(*submitted);
}
