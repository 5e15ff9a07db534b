#pragma once

#include "core/widgets/overlays/mirt_dialog.h"
#include "features/chat/models/mirt_user.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QAbstractButton>

#include <map>
#include <optional>
#include <utility>

class QLabel;
class QLineEdit;

// One state to pick: its coloured dot and label, filled while it is the dialog's choice.
class MirtStatusChip final : public QAbstractButton {
    Q_OBJECT
public:
    MirtStatusChip(MirtUserState state, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MirtUserState _state;
};

// "個人狀態": the six states as chips and a one-line custom text of at most 40 characters.
// Saving cleans the text; a text still too long keeps the dialog open with its error.
class MirtStatusDialog final : public MirtDialog {
    Q_OBJECT
public:
    MirtStatusDialog(QWidget* parent, MirtUserState state, const QString& text);

    MirtUserState state() const { return _state; }
    // The cleaned text once saved.
    const QString& savedText() const { return _saved; }
    QLineEdit* field() const { return _field; }

private:
    void choose(MirtUserState state);
    void submit();

    MirtUserState _state;
    QString _saved;
    std::map<MirtUserState, MirtStatusChip*> _chips;
    QLineEdit* _field;
    QLabel* _error;
};

// The chosen state and cleaned text (possibly empty), or none when the dialog was closed
// otherwise.
QCoro::Task<std::optional<std::pair<MirtUserState, QString>>> showMirtStatusDialog(QWidget* context,
                                                                                   MirtUserState state,
                                                                                   QString text);
