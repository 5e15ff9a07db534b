#pragma once

#include "features/chat/models/mirt_todo_poll.h"
#include "foundation/async/handle.h"
#include "foundation/clock/mirt_clock.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtWidgets/QFrame>

#include <functional>
#include <optional>

class QVBoxLayout;

// Whole-number share of total, halves away from zero; 0 when nobody voted.
qint64 mirtPollPercent(qint64 votes, qint64 total);
// "M/d HH:mm" in now's year, else "y/M/d HH:mm", local time; empty when it does not parse.
QString mirtPollDeadlineText(const std::optional<QString>& deadline, const QDateTime& now);
// "HH:mm" on now's day, "M/d HH:mm" in now's year, else "y/M/d HH:mm"; empty when unparsable.
QString mirtPollActivityText(const std::optional<QString>& activityAt, const QDateTime& now);

struct MirtPollCardParams {
    QString messageId;  // empty while the message is not sent
    MirtPollView poll;
    std::optional<qint64> myUserId;
    bool mayManage = false;
    bool directRoom = false;
    bool pending = false;
    // The server-corrected time; the clock's own when not given.
    std::function<QDateTime()> now;
    std::function<QCoro::Task<void>(QList<QString>)> onVote;
    std::function<QCoro::Task<void>(QString)> onAddOption;
    std::function<QCoro::Task<void>()> onClose;
};

// A live poll in a message bubble. It never changes the poll: actions go through the callbacks,
// one at a time, and the new poll comes back through setParams.
class MirtPollCard final : public QFrame {
    Q_OBJECT
public:
    MirtPollCard(MirtPollCardParams params, MirtClock& clock, QWidget* parent = nullptr);
    ~MirtPollCard() override;

    void setParams(MirtPollCardParams params);
    bool isBusy() const { return _busy; }

private:
    QDateTime now() const;
    void render();
    void armDeadline();
    void tapOption(const QString& optionId);
    void showVoters(std::optional<QString> only);
    QCoro::Task<void> addOption();
    QCoro::Task<void> closePoll();
    QCoro::Task<void> run(QString label, std::function<QCoro::Task<void>()> action);

    MirtPollCardParams _params;
    MirtClockHandle _clock;
    QVBoxLayout* _layout;
    MirtTimer _deadlineTimer;
    bool _busy = false;
    // Ends as destruction starts: a dialog child closing in ~QWidget resumes a wait here.
    MirtHandleSlot<MirtPollCard> _self{this};
};
