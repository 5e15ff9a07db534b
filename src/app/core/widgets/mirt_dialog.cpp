/*
 * Runs modal questions as coroutines: a caller awaits ask(), and finish() closes the dialog,
 * schedules its deletion and delivers the result. The confirm and text dialogs build on this and
 * can run asynchronous work before they close, going through whileBusy(), which blocks closing and
 * input meanwhile. That work reports an empty string for success or an error text, which is shown
 * while the dialog stays open for another try. The dialog can be destroyed during any such wait,
 * so code after an await checks a QPointer before it touches members.
 */
#include "core/widgets/mirt_dialog.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "foundation/async/spawn.h"

#include <QtGui/QCloseEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

using namespace Qt::StringLiterals;

namespace {
// The label starts hidden and without a parent; adding it to a laid-out dialog gives it one. Its
// colour and font come from the dialog, whose theme is looked up at this moment.
QLabel* errorLine(QWidget* dialog, const QString& key) {
    auto* label = new QLabel;
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setFont(AppTheme::of(dialog).font(AppTextStyle::bodySmall));
    label->setStyleSheet(u"color: %1;"_s.arg(AppTheme::of(dialog).colors.error.name()));
    label->setAccessibleName(u"錯誤"_s);
    label->hide();
    return label;
}
}  // namespace

MirtDialog::MirtDialog(QWidget* parent, const QString& key, const QString& title)
    : QDialog(parent) {
    setObjectName(key);
    setWindowTitle(title);
    setAccessibleName(title);
    setWindowModality(Qt::WindowModal);
    const auto& theme = AppTheme::of(parent);
    setPalette(theme.palette());
    // The class selector keeps the background on the dialog itself, so child widgets do not
    // inherit it.
    setStyleSheet(u"MirtDialog { background: %1; }"_s.arg(theme.colors.surfaceContainerHigh.name()));
    setMinimumWidth(360);
    setMaximumWidth(560);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 20);
    outer->setSpacing(16);
    if (!title.isEmpty()) {
        auto* heading = new QLabel(title);
        heading->setObjectName(key + u"Title"_s);
        heading->setWordWrap(true);
        heading->setFont(theme.font(AppTextStyle::headlineSmall));
        heading->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurface.name()));
        outer->addWidget(heading);
    }
    _body = new QVBoxLayout;
    _body->setSpacing(8);
    outer->addLayout(_body);
    _buttons = new QHBoxLayout;
    _buttons->setSpacing(8);
    // The stretch comes first, so the buttons added later gather at the trailing edge in the order
    // of the addButton() calls.
    _buttons->addStretch();
    outer->addSpacing(8);
    outer->addLayout(_buttons);
}

// A dialog destroyed before it was answered, for example together with its parent, counts as
// dismissed, so whoever awaits ask() is not left waiting.
MirtDialog::~MirtDialog() { _result.complete(MirtDialogResult::dismissed); }

QCoro::Task<MirtDialogResult> MirtDialog::ask() {
    // The future is taken before the dialog opens and lives in the coroutine's frame. Nothing
    // after the await uses this, because the dialog may already be gone by then.
    auto waiting = _result.future();
    open();
    co_return co_await std::move(waiting);
}

void MirtDialog::finish(MirtDialogResult result) {
    // The first answer wins; a later click or close changes nothing.
    if (_result.isCompleted()) return;
    _busy = false;
    // Both no and dismissed end as Rejected, and only the awaited result tells them apart. done()
    // emits accepted() before the result is completed below, and prompt() relies on that order to
    // have its text ready when it resumes.
    QDialog::done(result == MirtDialogResult::yes ? Accepted : Rejected);
    deleteLater();
    _result.complete(result);
}

void MirtDialog::setBusy(bool busy) {
    if (_busy == busy) return;
    _busy = busy;
    // This switches every push button, also one that was disabled for another reason. The signal
    // therefore comes last, so that a listener such as the text dialog can work out its own
    // button's state again.
    for (auto* button : findChildren<QPushButton*>()) button->setEnabled(!busy);
    Q_EMIT busyChanged(busy);
}

void MirtDialog::reject() {
    // Escape arrives here, and so does closing the window, as QDialog's close handler calls
    // reject() for a visible dialog. While work is running neither has an effect.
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

// Runs work with the dialog marked busy. The result is empty (nullopt) when the dialog died
// meanwhile, an empty string on success and otherwise the error text. An exception from the
// awaited task clears the busy state and goes on to the caller.
QCoro::Task<std::optional<QString>> MirtDialog::whileBusy(MirtDialog* dialog,
                                                         std::function<QCoro::Task<QString>()> work) {
    QPointer<MirtDialog> self(dialog);
    dialog->setBusy(true);
    auto running = work();
    QString error;
    try {
        error = co_await std::move(running);
    } catch (...) {
        if (self) self->setBusy(false);
        throw;
    }
    // Checked before any use of the dialog, since its parent may have deleted it while the work
    // ran.
    if (!self) co_return std::nullopt;
    self->setBusy(false);
    co_return error;
}

QPushButton* MirtDialog::addButton(const QString& key, const QString& text, bool main,
                                   bool destructive) {
    auto* button = new QPushButton(text);
    button->setObjectName(key);
    button->setAccessibleName(text);
    // An auto-default button would become the default one when it gets the focus. With that off,
    // Return keeps pressing the main button.
    button->setAutoDefault(false);
    button->setDefault(main);
    mirtStyleButton(button, main ? (destructive ? MirtButtonStyle::filledDestructive
                                                : MirtButtonStyle::filled)
                                 : MirtButtonStyle::text);
    _buttons->addWidget(button);
    return button;
}

// The base class is initialised first and reads key and title from spec before spec is moved into
// _spec. After that only _spec holds the values.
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
    auto* action = addButton(_spec.key + u"Action"_s, _spec.actionLabel, true, _spec.destructive);
    connect(cancel, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::no); });
    // Without onConfirm the click answers yes at once; otherwise the dialog closes only after the
    // action has succeeded.
    connect(action, &QPushButton::clicked, this, [this] {
        if (!_spec.onConfirm) {
            finish(MirtDialogResult::yes);
            return;
        }
        mirtSpawn(runAction(), u"confirm dialog action"_s);
    });
}

QCoro::Task<MirtDialogResult> MirtConfirmDialog::confirm(QWidget* parent, MirtConfirmSpec spec) {
    // No one has to delete the dialog: finish() schedules that, and its parent does it if it goes
    // first.
    auto* dialog = new MirtConfirmDialog(parent, std::move(spec));
    return dialog->ask();
}

QCoro::Task<void> MirtConfirmDialog::runAction() {
    if (isBusy()) co_return;
    // The message of an earlier failed try disappears as soon as the next one starts.
    _error->hide();
    QPointer<MirtConfirmDialog> self(this);
    auto running = whileBusy(this, _spec.onConfirm);
    const auto error = co_await std::move(running);
    // self is tested first, because finish() and _error below belong to a dialog that may no
    // longer exist.
    if (!self || !error) co_return;
    if (error->isEmpty()) {
        finish(MirtDialogResult::yes);
        co_return;
    }
    _error->setText(*error);
    _error->show();
}

// Builds the field, the error and counter line and the buttons. From then on refresh() alone
// decides the counter and whether the action is enabled; it runs on each edit, on each busy change
// and once at the end here.
MirtTextFieldDialog::MirtTextFieldDialog(QWidget* parent, MirtTextFieldSpec spec)
    : MirtDialog(parent, spec.key, spec.title), _spec(std::move(spec)) {
    const auto& theme = AppTheme::of(parent);
    _field = new QLineEdit(_spec.initialText);
    _field->setObjectName(_spec.key + u"Field"_s);
    _field->setAccessibleName(_spec.placeholder.isEmpty() ? _spec.title : _spec.placeholder);
    _field->setPlaceholderText(_spec.placeholder);
    _field->setFont(theme.font(AppTextStyle::bodyLarge));
    _field->setStyleSheet(u"QLineEdit { border: 1px solid %1; border-radius: 8px; padding: 10px 12px;"
                          " background: transparent; color: %2; }"
                          "QLineEdit:focus { border: 2px solid %3; padding: 9px 11px; }"_s
                              .arg(theme.colors.outline.name(), theme.colors.onSurface.name(),
                                   theme.colors.primary.name()));
    body()->addWidget(_field);
    auto* under = new QHBoxLayout;
    _error = errorLine(this, _spec.key + u"Error"_s);
    _counter = new QLabel;
    _counter->setObjectName(_spec.key + u"Counter"_s);
    _counter->setFont(theme.font(AppTextStyle::bodySmall));
    _counter->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // A maximum of zero or less means no limit, and then no counter is shown.
    _counter->setVisible(_spec.maxCodePoints > 0);
    under->addWidget(_error, 1);
    under->addWidget(_counter, 0, Qt::AlignTop);
    body()->addLayout(under);

    auto* cancel = addButton(_spec.key + u"Cancel"_s, u"取消"_s, false, false);
    _action = addButton(_spec.key + u"Action"_s, _spec.actionLabel, true, false);
    connect(cancel, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::no); });
    connect(_action, &QPushButton::clicked, this, [this] { mirtSpawn(submit(), u"text dialog"_s); });
    // Return presses the action: it is the dialog's default button.
    connect(_field, &QLineEdit::textChanged, this, [this] {
        // The error was about the text as submitted, so the first edit removes it.
        _error->hide();
        refresh();
    });
    connect(this, &MirtDialog::busyChanged, this, [this](bool busy) {
        // The field is locked during the work so that what is shown stays the text that was
        // submitted.
        _field->setReadOnly(busy);
        refresh();
    });
    refresh();
}

QString MirtTextFieldDialog::text() const { return _field->text(); }

void MirtTextFieldDialog::setError(const QString& text) {
    _error->setText(text);
    _error->setVisible(!text.isEmpty());
}

void MirtTextFieldDialog::refresh() {
    // Counts code points, not UTF-16 units: an emoji stored as a surrogate pair counts as 1 here,
    // while QString::size() would say 2.
    const auto count = static_cast<int>(QStringView(_field->text()).toUcs4().size());
    const bool over = _spec.maxCodePoints > 0 && count > _spec.maxCodePoints;
    const auto& c = AppTheme::of(this).colors;
    _counter->setText(u"%1/%2"_s.arg(count).arg(_spec.maxCodePoints));
    _counter->setStyleSheet(u"color: %1;"_s.arg((over ? c.error : c.onSurfaceVariant).name()));
    // Trimming serves only this test, so text made of spaces counts as empty, yet submit() passes
    // on the text with its outer spaces.
    const bool empty = _field->text().trimmed().isEmpty();
    _action->setEnabled(!isBusy() && !over && (_spec.allowEmpty || !empty));
}

QCoro::Task<void> MirtTextFieldDialog::submit() {
    if (isBusy() || !_action->isEnabled()) co_return;
    const QString text = _field->text();
    if (!_spec.onSubmit) {
        // The text has to be stored before finish(), which emits accepted(), where prompt() reads
        // this property.
        setProperty("mirtSubmitted", text);
        finish(MirtDialogResult::yes);
        co_return;
    }
    QPointer<MirtTextFieldDialog> self(this);
    // The lambda holds copies of the callback and the text, so the work does not depend on the
    // dialog staying alive.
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
    // Shared between the handler and this coroutine: the text is copied out when accepted() fires,
    // so the dialog is not needed after the await.
    auto submitted = std::make_shared<std::optional<QString>>();
    connect(dialog, &QDialog::accepted, dialog,
            [dialog, submitted] { *submitted = dialog->property("mirtSubmitted").toString(); });
    auto waiting = dialog->ask();
    const auto result = co_await std::move(waiting);
    if (result != MirtDialogResult::yes) co_return std::nullopt;
    co_return std::optional<QString>(*submitted);
}
