#pragma once

#include "core/widgets/overlays/mirt_dialog.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/models/protocol/mirt_message_task.h"
#include "foundation/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;
class MirtSpinner;

// What the message-to-task dialog holds, apart from its widgets.
struct MirtMessageToTaskState {
    QList<MirtTaskBoard> boards;
    bool boardsLoading = true;
    bool boardsFailed = false;
    std::optional<qint64> boardId;
    QList<MirtTaskGroup> groups;
    QList<MirtTaskBoardMember> members;
    bool detailLoading = false;
    bool detailFailed = false;
    int detailGeneration = 0;  // each board choice starts a new one; older answers are dropped
    std::optional<qint64> groupId;
    QList<qint64> assignees;  // in the order ticked
    bool submitting = false;
    std::optional<QString> error;
};

// Turns a chat message into a task of the project system (札沃): the board (the room's own
// first, when the user may edit it), its group, the task's name and optional assignees. Only the
// answer for the board chosen last is applied, however the answers arrive. Nothing but the
// submit's end closes it while it sends.
class MirtMessageToTaskDialog final : public MirtDialog {
    Q_OBJECT
public:
    MirtMessageToTaskDialog(QWidget* parent, ProviderContainer& container, MirtMessageView message,
                            std::optional<qint64> preferredBoardId,
                            std::shared_ptr<std::optional<MirtMessageToTaskRes>> out);
    ~MirtMessageToTaskDialog() override;

    const MirtMessageToTaskState& state() const { return _s; }
    void selectBoard(qint64 boardId);
    // Shows the state as it stands, for previews without a server; no request is made.
    void preview(MirtMessageToTaskState state);
    bool canSubmit() const;
    void reject() override;

private:
    void build();
    void render();
    void renderMembers();
    void applyCompact();
    void reload();
    // Starts the board's detail, also for the board already chosen.
    void chooseBoard(qint64 boardId);
    void loadBoards();
    static QCoro::Task<void> runLoadBoards(QPointer<MirtMessageToTaskDialog> self);
    static QCoro::Task<void> runLoadDetail(QPointer<MirtMessageToTaskDialog> self, qint64 boardId, int generation);
    static QCoro::Task<void> runSubmit(QPointer<MirtMessageToTaskDialog> self);

    ProviderContainerHandle _container;
    MirtMessageView _message;
    std::optional<qint64> _preferred;
    std::shared_ptr<std::optional<MirtMessageToTaskRes>> _out;
    MirtMessageToTaskState _s;
    bool _closed = false;
    bool _rendering = false;
    QString _membersShownFor;

    QScrollArea* _scroll = nullptr;
    QWidget* _inner = nullptr;
    QLabel* _preview = nullptr;
    QLabel* _previewFiles = nullptr;
    MirtSpinner* _boardsSpinner = nullptr;
    QLabel* _noBoards = nullptr;
    QWidget* _boardBox = nullptr;
    QComboBox* _board = nullptr;
    QProgressBar* _detailBar = nullptr;
    QWidget* _groupBox = nullptr;
    QComboBox* _group = nullptr;
    QLabel* _noGroups = nullptr;
    QWidget* _nameBox = nullptr;
    QLineEdit* _name = nullptr;
    QWidget* _membersBox = nullptr;
    QVBoxLayout* _membersLayout = nullptr;
    QLabel* _error = nullptr;
    QPushButton* _reload = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _submit = nullptr;
    MirtSpinner* _submitSpinner = nullptr;
};
