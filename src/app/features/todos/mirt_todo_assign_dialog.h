#pragma once

#include "core/widgets/overlays/mirt_dialog.h"
#include "features/chat/models/mirt_message.h"
#include "features/todos/mirt_todo_assign_rules.h"
#include "foundation/async/subscription.h"
#include "foundation/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>

#include <memory>
#include <optional>

class MirtChatRepository;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class WatchScope;

// Who is responsible for a message's to-do and how it closes (every assignee, or any one). The
// selection follows newer copies of the to-do while the user has changed nothing; after a change
// a newer copy only offers "載入最新負責人". A save against an outdated version reloads the
// server's assignees and asks again; a to-do cancelled meanwhile closes the dialog.
class MirtTodoAssignDialog final : public MirtDialog {
    Q_OBJECT
public:
    MirtTodoAssignDialog(QWidget* parent, ProviderContainer& container, MirtMessageView message);
    ~MirtTodoAssignDialog() override;

    const MirtTodoAssignState& state() const { return _s; }
    void reject() override;

private:
    void start();
    void build();
    void render();
    void renderList();
    void renderFooter();
    void fitList();
    void renderButtons();
    void applyCompact();
    void onUpdate(const MirtMessageView& message);
    void scrollToTop(bool revealChooser);
    bool closed() const { return _closed; }
    static QCoro::Task<void> fetchLatest(QPointer<MirtTodoAssignDialog> self, std::shared_ptr<MirtChatRepository> repository,
                                         MirtMessageView message);
    static QCoro::Task<void> save(QPointer<MirtTodoAssignDialog> self);
    static QCoro::Task<std::optional<MirtMessageView>> conflictCopy(std::shared_ptr<MirtChatRepository> repository,
                                                                    std::optional<MirtMessageView> carried,
                                                                    MirtMessageView savedFrom, qint64 baseVersion);

    QPointer<QWidget> _caller;
    ProviderContainerHandle _container;
    std::weak_ptr<MirtChatRepository> _repository;
    std::optional<qint64> _myId;
    std::unique_ptr<WatchScope> _scope;
    Subscription _updates;
    MirtTodoAssignState _s;
    bool _closed = false;
    bool _membersLoading = false;
    QList<MirtMemberView> _members;

    QLabel* _snippet = nullptr;
    QLineEdit* _search = nullptr;
    QToolButton* _searchClear = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _chooser = nullptr;
    QRadioButton* _modeAll = nullptr;
    QRadioButton* _modeAny = nullptr;
    QWidget* _listBox = nullptr;
    QVBoxLayout* _listLayout = nullptr;
    QLabel* _footerLine = nullptr;
    QPushButton* _modeAction = nullptr;
    QWidget* _othersRow = nullptr;
    QLabel* _notice = nullptr;
    QPushButton* _clearAll = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _save = nullptr;
    QString _listShownFor;  // what the rows were last built from
};

// Opens the dialog for the message over context; completes when it closes.
QCoro::Task<void> showMirtTodoAssignDialog(QWidget* context, ProviderContainerHandle container, MirtMessageView message);
