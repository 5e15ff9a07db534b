#pragma once

#include "features/chat/models/mirt_todo_poll.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class MirtDateTimePicker;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class CreatePollSwitch;

// A poll deadline as sent: the local time in UTC with milliseconds and "Z"
// ("2026-03-01T04:30:00.000Z").
QString mirtPollDeadlineWireText(const QDateTime& deadline);
// The deadline row's subtitle: the local time as "y/M/d HH:mm".
QString mirtPollDeadlineLabel(const QDateTime& deadline);

// The form of a new poll: question, 2 to 20 options, the two switches and an optional deadline.
// It sends nothing: a valid poll goes to onSubmit, built as the chat service takes it. clock is
// the server-corrected time that both the deadline picker and the check use.
class CreatePollSheet final : public QWidget {
public:
    static constexpr int kMinOptions = 2;
    static constexpr int kMaxOptions = 20;
    static constexpr int kQuestionLimit = 300;
    static constexpr int kOptionLimit = 100;

    CreatePollSheet(std::function<QDateTime()> clock, std::shared_ptr<MirtDateTimePicker> picker,
                    std::function<void(MirtPollInput)> onSubmit, QWidget* parent = nullptr);
    ~CreatePollSheet() override;

    int optionCount() const { return int(_options.size()); }
    const std::optional<QDateTime>& deadline() const { return _deadline; }
    const std::optional<QString>& error() const { return _error; }

    void setOnSubmit(std::function<void(MirtPollInput)> onSubmit) { _onSubmit = std::move(onSubmit); }
    void focusQuestion();
    void addOption();
    void removeOption(QLineEdit* field);
    void pickDeadline();
    void clearDeadline();
    void submit();

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();
    void restyle();
    void render();
    void fitQuestion();
    void styleOption(QWidget* row);
    static QCoro::Task<void> runPickDeadline(QPointer<CreatePollSheet> self,
                                             std::shared_ptr<MirtDateTimePicker> picker, QDateTime now,
                                             std::optional<QDateTime> current);

    std::function<QDateTime()> _clock;
    std::shared_ptr<MirtDateTimePicker> _picker;
    std::function<void(MirtPollInput)> _onSubmit;

    QLabel* _title = nullptr;
    QPushButton* _submit = nullptr;
    QLabel* _questionLabel = nullptr;
    QPlainTextEdit* _question = nullptr;
    QLabel* _counter = nullptr;
    QLabel* _optionsCaption = nullptr;
    QVBoxLayout* _optionRows = nullptr;
    QList<QLineEdit*> _options;  // in order; each row is the field's parent
    QPushButton* _addOption = nullptr;
    QWidget* _divider = nullptr;
    CreatePollSwitch* _multi = nullptr;
    CreatePollSwitch* _allowAdd = nullptr;
    QList<QLabel*> _switchLabels;
    QPushButton* _deadlineRow = nullptr;
    QLabel* _deadlineIcon = nullptr;
    QLabel* _deadlineTitle = nullptr;
    QLabel* _deadlineSubtitle = nullptr;
    QToolButton* _clearDeadline = nullptr;
    QLabel* _errorLabel = nullptr;
    QColor _styledFor;

    std::optional<QDateTime> _deadline;  // local time, seconds 0
    std::optional<QString> _error;
    bool _picking = false;
};

// Opens the sheet over the context's window (at most 90% of its height); the built poll, or none
// when the sheet is dismissed.
QCoro::Task<std::optional<MirtPollInput>> showCreatePollSheet(QWidget* context, std::function<QDateTime()> clock,
                                                              std::shared_ptr<MirtDateTimePicker> picker);
