#pragma once

#include "core/widgets/overlays/mirt_dialog.h"
#include "core/widgets/overlays/mirt_popup_menu.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/protocol/mirt_request_bodies.h"
#include "foundation/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QAbstractButton>

#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class MirtSpinner;
class WatchScope;

// Blocking and reporting people. Every operation takes the calling view and the container it
// reads; notices show only while that view is still there, and none of them throws: failures
// are reported and shown.

// A person's name as the texts show it: "此人" when it is empty.
QString mirtPersonName(const QString& name);

// Asks first; true when the user is now blocked. Cancelling sends nothing.
QCoro::Task<bool> confirmMirtBlock(QWidget* context, ProviderContainerHandle container, QString name,
                                   qint64 userId);
// True on success; silentSuccess keeps the success notice back (the report flow shows its own).
QCoro::Task<bool> mirtBlockUser(QWidget* context, ProviderContainerHandle container, QString name,
                                qint64 userId, bool silentSuccess = false);
QCoro::Task<bool> mirtUnblockUser(QWidget* context, ProviderContainerHandle container, QString name,
                                  qint64 userId);
// The report dialog for a message, then the notice and, when asked for, a silent block of its sender.
QCoro::Task<void> showMirtReportDialog(QWidget* context, ProviderContainerHandle container,
                                       MirtMessageView message);

// pending: the message has no server id yet.
bool mirtCanReportMessage(const MirtMessageView& message, bool pending, std::optional<qint64> myUserId);
// "檢舉" (value "report") and "封鎖 " + the sender (value "block"); none for a message that
// cannot be reported.
QList<MirtMenuEntry> mirtReportMenuItems(const MirtMessageView& message, bool pending,
                                         std::optional<qint64> myUserId);

using MirtReportSubmit = std::function<QCoro::Task<void>(MirtReportBody)>;

// A reason, an optional note and whether to block the sender too. While it sends, nothing in it
// can be changed and nothing closes it; a failure keeps everything as typed with its error.
class MirtReportDialog final : public MirtDialog {
    Q_OBJECT
public:
    MirtReportDialog(QWidget* parent, MirtReportSubmit send);

    // Reported: whether the sender should be blocked too. Nothing when closed without reporting.
    static QCoro::Task<std::optional<bool>> ask(QWidget* parent, MirtReportSubmit send);

private:
    void refresh();
    QCoro::Task<void> submit();

    MirtReportSubmit _submit;
    std::optional<MirtReportReason> _reason;
    QButtonGroup* _reasons;
    QPlainTextEdit* _note;
    QLabel* _counter;
    QCheckBox* _alsoBlock;
    QLabel* _error;
    QPushButton* _send;
    MirtSpinner* _sending;
};

// The block row of a person's info page: blocked or not, disabled while a request runs.
class MirtBlockToggleTile final : public QAbstractButton {
    Q_OBJECT
public:
    MirtBlockToggleTile(ProviderContainer& container, qint64 userId, QString name, QWidget* parent = nullptr);
    ~MirtBlockToggleTile() override;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();
    void act();

    qint64 _userId;
    QString _name;
    bool _blocked = false;
    std::unique_ptr<WatchScope> _scope;
    QLabel* _icon;
    QLabel* _title;
    QLabel* _subtitle;
};
