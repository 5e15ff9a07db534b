#pragma once

#include "foundation/async/completer.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QDialog>

#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class MirtCharacterLimit;

// yes: the action button; no: "取消"; dismissed: Escape, the window's close button or the
// dialog went away.
enum class MirtDialogResult { yes, no, dismissed };

// The base of the kit's dialogs: window-modal, opened with open() and reporting through a task
// (never a nested event loop), drawn as a card without the system's frame. While busy its
// buttons are disabled and nothing dismisses it.
// It deletes itself once it has finished.
class MirtDialog : public QDialog {
    Q_OBJECT
public:
    explicit MirtDialog(QWidget* parent, const QString& key, const QString& title);
    ~MirtDialog() override;

    // Opens the dialog and completes with its result; safe to await after the dialog is gone.
    QCoro::Task<MirtDialogResult> ask();
    void finish(MirtDialogResult result);

    bool isBusy() const { return _busy; }
    void setBusy(bool busy);

    void reject() override;

Q_SIGNALS:
    void busyChanged(bool busy);

protected:
    void closeEvent(QCloseEvent* event) override;
    // A rounded card in the surface-container colour with a soft shadow; the window around it
    // is transparent.
    void paintEvent(QPaintEvent* event) override;
    QBoxLayout* body() const { return _body; }
    QBoxLayout* buttonRow() const { return _buttons; }
    // Adds a button at the end of the row, keyed; disabled while busy.
    QPushButton* addButton(const QString& key, const QString& text, bool main, bool destructive);
    // Runs work with the dialog busy: its error text (empty on success), or nothing when the
    // dialog went away meanwhile.
    static QCoro::Task<std::optional<QString>> whileBusy(MirtDialog* dialog,
                                                         std::function<QCoro::Task<QString>()> work);

private:
    QBoxLayout* _body;
    QBoxLayout* _buttons;
    bool _busy = false;
    Completer<MirtDialogResult> _result;
    // Without a compositor the card is square and opaque, with no room for a shadow.
    bool _translucent;
    int _shadow;
};

struct MirtConfirmSpec {
    QString title;
    QString message;
    QString actionLabel;
    bool destructive = false;
    QString key = QStringLiteral("confirmDialog");  // buttons: key + "Cancel", key + "Action"
    // Optional work run on the action while the dialog stays open and busy; it answers an error
    // text to show under the message (the dialog stays), or an empty text to close with yes.
    std::function<QCoro::Task<QString>()> onConfirm;
    QString actionKey;  // the action button's key; empty: key + "Action"
};

// "取消" and one action.
class MirtConfirmDialog final : public MirtDialog {
    Q_OBJECT
public:
    MirtConfirmDialog(QWidget* parent, MirtConfirmSpec spec);

    static QCoro::Task<MirtDialogResult> confirm(QWidget* parent, MirtConfirmSpec spec);

private:
    QCoro::Task<void> runAction();

    MirtConfirmSpec _spec;
    QLabel* _error;
};

struct MirtTextFieldSpec {
    QString title;
    QString initialText;
    QString placeholder;
    QString actionLabel;
    int maxCodePoints = 0;  // no counter and no limit when 0
    // A limit in user-perceived characters that typed and pasted text cannot pass, with its
    // counter; none when 0. A code-point limit beside it still holds the action back.
    int maxCharacters = 0;
    bool allowEmpty = false;
    QString helperText;  // a small line under the field, when given
    QString actionKey;   // the action button's key; empty: key + "Action"
    QString key = QStringLiteral("textFieldDialog");  // field: key + "Field", error: key + "Error",
                                                      // counter: key + "Counter"
    // Optional work on submission while the dialog is busy: an error text keeps it open with
    // that text under the field; an empty text closes it.
    std::function<QCoro::Task<QString>(QString)> onSubmit;
};

// One line of text with an error line under it and a counter of characters or code points.
class MirtTextFieldDialog final : public MirtDialog {
    Q_OBJECT
public:
    MirtTextFieldDialog(QWidget* parent, MirtTextFieldSpec spec);

    // The submitted text, or nothing when cancelled or dismissed.
    static QCoro::Task<std::optional<QString>> prompt(QWidget* parent, MirtTextFieldSpec spec);

    QString text() const;
    void setError(const QString& text);

private:
    void refresh();
    QCoro::Task<void> submit();

    MirtTextFieldSpec _spec;
    QLineEdit* _field;
    QLabel* _error;
    QLabel* _counter;
    QPushButton* _action;
    MirtCharacterLimit* _limit = nullptr;
};
