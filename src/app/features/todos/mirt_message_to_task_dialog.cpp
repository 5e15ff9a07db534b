/*
 * Runs the form that turns a chat message into a task on a board. Handlers and coroutines change
 * the state in _s and then call render(), which brings the widgets in line with it. Construction
 * starts the board load, choosing a board loads its groups and members, and submitting sends the
 * chosen ids with the typed name. After each wait a coroutine checks that the dialog still exists
 * and is open before it touches it. A successful result is stored in _out before the dialog
 * finishes with yes.
 */
#include "features/todos/mirt_message_to_task_dialog.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/fields/mirt_character_counter.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_input.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "core/widgets/mirt_spinner.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/async/spawn.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/text/text.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int kToTaskWidth = 420;
constexpr int kToTaskCompactBelow = 480;
constexpr int kToTaskNameMax = 200;

QLabel* toTaskLabel(const QString& text, const QFont& font, const QColor& color, const QString& key = {}) {
    auto* label = new QLabel(text);
    if (!key.isEmpty()) label->setObjectName(key);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

// A labelled field: the caption over the control.
QWidget* toTaskField(const QString& caption, QWidget* control, const AppThemeData& theme) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);
    column->addWidget(toTaskLabel(caption, theme.font(AppTextStyle::labelLarge), theme.colors.onSurfaceVariant));
    column->addWidget(control);
    return box;
}

bool toTaskTextBlank(const MirtMessageView& m) { return m.text.trimmed().isEmpty(); }

// A missing or blank name falls back to the id, so member 42 without a name shows as "使用者 42".
QString toTaskMemberName(const MirtTaskBoardMember& member) {
    const QString name = member.name.value_or(QString()).trimmed();
    return name.isEmpty() ? u"使用者 "_s + QString::number(member.userId) : mirtCleanDisplayText(name);
}

// Gives null once the container is gone. The two loads turn that into a shown failure, while
// runSubmit() just stops.
std::shared_ptr<MirtChatRepository> toTaskRepository(ProviderContainerHandle& handle) {
    auto* container = handle.get();
    return container ? container->read(mirtChatRepositoryProvider) : nullptr;
}

}  // namespace

MirtMessageToTaskDialog::MirtMessageToTaskDialog(QWidget* parent, ProviderContainer& container, MirtMessageView message,
                                                 std::optional<qint64> preferredBoardId,
                                                 std::shared_ptr<std::optional<MirtMessageToTaskRes>> out)
    : MirtDialog(parent, u"messageToTaskDialog"_s, u"傳入札沃"_s),
      _container(container.handle()),
      _message(std::move(message)),
      _preferred(preferredBoardId),
      _out(std::move(out)) {
    // The object can outlive its closing, so a live QPointer alone doesn't prove the form is still
    // open; render() and the coroutines test this flag too.
    connect(this, &QDialog::finished, this, [this] { _closed = true; });
    // build() must come first, since the later steps use its widgets. loadBoards() comes last
    // because its coroutine runs at once up to its first suspension: without a repository it fails
    // and calls render() before the constructor returns.
    build();
    applyCompact();
    render();
    loadBoards();
}

MirtMessageToTaskDialog::~MirtMessageToTaskDialog() { _closed = true; }

void MirtMessageToTaskDialog::reject() {
    if (_s.submitting) return;  // nothing dismisses it while it sends
    MirtDialog::reject();
}

void MirtMessageToTaskDialog::build() {
    const auto& theme = AppTheme::of(parentWidget());
    const auto& c = theme.colors;
    auto* scroll = new QScrollArea;
    _scroll = scroll;
    scroll->setObjectName(u"toTaskScroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mirtUseThinScrollBars(scroll);
    auto* inner = new QWidget;
    _inner = inner;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 4, 0);
    column->setSpacing(10);

    // The preview: the snippet (or the files' count alone), and the count under a text.
    const qsizetype files = _message.files.size();
    const bool blank = toTaskTextBlank(_message);
    // A message with blank text and 3 files previews as "3 個附件" and gets no second label; with
    // text, the snippet comes first and the count goes below it.
    const QString first = blank && files > 0 ? QString::number(files) + u" 個附件"_s : mirtMessageSnippet(_message);
    _preview = toTaskLabel(first, theme.font(AppTextStyle::bodySmall), c.onSurfaceVariant, u"toTaskPreview"_s);
    _preview->setWordWrap(true);
    _preview->setMaximumHeight(QFontMetrics(_preview->font()).lineSpacing() * 2 + 2);
    column->addWidget(_preview);
    if (!blank && files > 0) {
        _previewFiles = toTaskLabel(QString::number(files) + u" 個附件"_s, theme.font(AppTextStyle::bodySmall),
                                    c.onSurfaceVariant, u"toTaskPreviewFiles"_s);
        column->addWidget(_previewFiles);
    }

    _boardsSpinner = new MirtSpinner(24, 2.5);
    _boardsSpinner->setObjectName(u"toTaskBoardsLoading"_s);
    column->addWidget(_boardsSpinner, 0, Qt::AlignHCenter);
    _noBoards = toTaskLabel(u"沒有可編輯的看板"_s, theme.font(AppTextStyle::bodyMedium), c.error, u"toTaskNoBoards"_s);
    column->addWidget(_noBoards);

    _board = new QComboBox;
    _board->setObjectName(u"toTaskBoard"_s);
    _board->setPlaceholderText(u"請選擇"_s);
    _board->setAccessibleName(u"看板"_s);
    _board->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _board->setMinimumContentsLength(10);
    _boardBox = toTaskField(u"看板"_s, _board, theme);
    column->addWidget(_boardBox);
    // QComboBox emits activated for a user's choice, not for setCurrentIndex(), so render() can
    // set the row without starting a load. Rows follow the order of _s.boards, which is why the
    // index can be used on it directly.
    connect(_board, &QComboBox::activated, this, [this](int index) {
        if (_rendering || _s.submitting || index < 0 || index >= _s.boards.size()) return;
        selectBoard(_s.boards[index].id);
    });

    _detailBar = new QProgressBar;
    _detailBar->setObjectName(u"toTaskDetailLoading"_s);
    // A range of 0 to 0 makes the bar a busy indicator with no percentage.
    _detailBar->setRange(0, 0);
    _detailBar->setTextVisible(false);
    _detailBar->setFixedHeight(3);
    column->addWidget(_detailBar);

    _group = new QComboBox;
    _group->setObjectName(u"toTaskGroup"_s);
    _group->setPlaceholderText(u"請選擇"_s);
    _group->setAccessibleName(u"群組"_s);
    _group->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _group->setMinimumContentsLength(10);
    _groupBox = toTaskField(u"群組"_s, _group, theme);
    column->addWidget(_groupBox);
    connect(_group, &QComboBox::activated, this, [this](int index) {
        if (_rendering || _s.submitting || index < 0 || index >= _s.groups.size()) return;
        _s.groupId = _s.groups[index].id;
        render();
    });
    _noGroups = toTaskLabel(u"這個看板沒有群組"_s, theme.font(AppTextStyle::bodyMedium), c.error, u"toTaskNoGroups"_s);
    column->addWidget(_noGroups);

    _name = new QLineEdit(mirtMessageTaskName(_message));
    _name->setObjectName(u"toTaskName"_s);
    _name->setAccessibleName(u"任務名稱"_s);
    mirtStyleInput(_name);
    _nameBox = toTaskField(u"任務名稱"_s, mirtLimitedField(_name, kToTaskNameMax), theme);
    column->addWidget(_nameBox);
    // Connected only after the field has its initial text and limit: render() uses widgets created
    // further down, so a text change handled before they exist would break it.
    connect(_name, &QLineEdit::textChanged, this, [this] { render(); });

    _membersBox = new QWidget;
    _membersBox->setObjectName(u"toTaskMembers"_s);
    auto* members = new QVBoxLayout(_membersBox);
    members->setContentsMargins(0, 4, 0, 0);
    members->setSpacing(2);
    members->addWidget(toTaskLabel(u"負責人（選填）"_s, theme.font(AppTextStyle::labelLarge), c.onSurfaceVariant));
    _membersLayout = new QVBoxLayout;
    _membersLayout->setSpacing(0);
    members->addLayout(_membersLayout);
    column->addWidget(_membersBox);

    auto* note = toTaskLabel(u"看板成員都看得到這些內容；收回原訊息不會影響已建立的任務。"_s,
                             theme.font(AppTextStyle::bodySmall), c.onSurfaceVariant, u"toTaskNote"_s);
    note->setWordWrap(true);
    column->addWidget(note);
    column->addStretch(1);
    scroll->setWidget(inner);
    // Set after setWidget, which fills the content's ground: the card shows through.
    inner->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    body()->addWidget(scroll, 1);

    // The error row goes into the body, not the scrolled column, so a failure stays in view
    // however long the member list is.
    auto* errorRow = new QHBoxLayout;
    errorRow->setSpacing(8);
    _error = toTaskLabel(QString(), theme.font(AppTextStyle::bodySmall), c.error, u"toTaskError"_s);
    _error->setWordWrap(true);
    _error->setMaximumHeight(QFontMetrics(_error->font()).lineSpacing() * 3 + 2);
    errorRow->addWidget(_error, 1);
    _reload = new QPushButton(u"重新載入"_s);
    _reload->setObjectName(u"toTaskReload"_s);
    mirtStyleButton(_reload, MirtButtonStyle::text);
    connect(_reload, &QPushButton::clicked, this, [this] { reload(); });
    errorRow->addWidget(_reload, 0, Qt::AlignTop);
    body()->addLayout(errorRow);

    _cancel = addButton(u"toTaskCancel"_s, u"取消"_s, false, false);
    _submit = addButton(u"toTaskSubmit"_s, u"傳入"_s, true, false);
    // The spinner is a plain child of the button, outside a layout, so render() has to place it by
    // hand.
    _submitSpinner = new MirtSpinner(16, 2, _submit);
    _submitSpinner->setColor(c.onPrimary);
    _submitSpinner->hide();
    connect(_cancel, &QPushButton::clicked, this, [this] {
        if (!_s.submitting) finish(MirtDialogResult::no);
    });
    connect(_submit, &QPushButton::clicked, this, [this] { mirtSpawn(runSubmit(this), u"toTaskSubmit"_s); });
}

void MirtMessageToTaskDialog::applyCompact() {
    const QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    const int shadow = (minimumWidth() - 440) / 2;  // the kit's card keeps room for its shadow
    // With a minimum width of 488 the shadow is (488 - 440) / 2 = 24 a side, giving 420 + 48 =
    // 468. A minimum below 440 counts as no shadow and gives 420.
    setMinimumWidth(kToTaskWidth + 2 * std::max(0, shadow));
    resize(minimumWidth(), height());
    // One short side is enough: a window of 1000 by 450 is compact as well.
    const bool compact = window && (window->width() < kToTaskCompactBelow || window->height() < kToTaskCompactBelow);
    setProperty("compact", compact);
    if (!compact) return;
    if (auto* outer = layout()) {
        const QMargins m = outer->contentsMargins();
        outer->setContentsMargins(m.left() - 12, m.top() - 12, m.right() - 12, m.bottom() - 8);
        outer->setSpacing(8);
    }
    // A 400 wide window lowers a minimum of 468 to 400. The window can't be null here, since
    // compact requires one.
    setMinimumWidth(std::min(minimumWidth(), window->width()));
}

// Used both to enable the button and as the last check in runSubmit(). A name of spaces alone
// doesn't count, and because chooseBoard() clears the group, nothing can be sent while a board's
// detail is still loading.
bool MirtMessageToTaskDialog::canSubmit() const {
    return _s.boardId && _s.groupId && !_name->text().trimmed().isEmpty() && !_s.submitting;
}

// Can be called after a change to _s, however small, as it derives visibility, enabled states and
// selection afresh. The _rendering flag makes the combo box handlers ignore signals raised by
// these updates.
void MirtMessageToTaskDialog::render() {
    if (_closed) return;
    _rendering = true;
    const bool boardsShown = !_s.boardsLoading && !_s.boardsFailed && !_s.boards.isEmpty();
    _boardsSpinner->setVisible(_s.boardsLoading);
    _noBoards->setVisible(!_s.boardsLoading && !_s.boardsFailed && _s.boards.isEmpty());
    _boardBox->setVisible(boardsShown);
    if (boardsShown) {
        QStringList names;
        for (const auto& b : _s.boards) names << mirtCleanDisplayText(b.name);
        QStringList shown;
        for (int i = 0; i < _board->count(); ++i) shown << _board->itemText(i);
        // This runs on each edit of the name, so the items are rebuilt only when their texts
        // differ; otherwise just the selection is set.
        if (shown != names) {
            _board->clear();
            _board->addItems(names);
        }
        // With boards 7 and 9 and 9 chosen the row is 1. With no board chosen it stays -1, which
        // shows the placeholder.
        int index = -1;
        for (int i = 0; i < _s.boards.size(); ++i) {
            if (_s.boardId && _s.boards[i].id == *_s.boardId) index = i;
        }
        _board->setCurrentIndex(index);
    }
    _board->setEnabled(!_s.submitting && !_s.boards.isEmpty());
    _detailBar->setVisible(_s.detailLoading);

    // While the detail loads, or after it failed, both the group field and the "no groups" text
    // stay hidden, so an empty list isn't mistaken for a board without groups.
    const bool detailShown = _s.boardId && !_s.detailLoading && !_s.detailFailed;
    _groupBox->setVisible(detailShown && !_s.groups.isEmpty());
    _noGroups->setVisible(detailShown && _s.groups.isEmpty());
    if (detailShown) {
        QStringList names;
        for (const auto& g : _s.groups) names << mirtCleanDisplayText(g.name);
        QStringList shown;
        for (int i = 0; i < _group->count(); ++i) shown << _group->itemText(i);
        if (shown != names) {
            _group->clear();
            _group->addItems(names);
        }
        int index = -1;
        for (int i = 0; i < _s.groups.size(); ++i) {
            if (_s.groupId && _s.groups[i].id == *_s.groupId) index = i;
        }
        _group->setCurrentIndex(index);
    }
    _group->setEnabled(!_s.submitting && !_s.groups.isEmpty());

    // The name field is there from the start, while boards still load, and goes away when the load
    // failed or brought no boards.
    _nameBox->setVisible(!_s.boardsFailed && !(!_s.boardsLoading && _s.boards.isEmpty()));
    _name->setEnabled(!_s.submitting);
    _membersBox->setVisible(detailShown && !_s.members.isEmpty());
    renderMembers();

    _error->setVisible(_s.error.has_value());
    _error->setText(_s.error.value_or(QString()));
    // A failed submit sets the error too, but neither load flag, so it offers no reload; the
    // submit button itself is the retry.
    _reload->setVisible(_s.error.has_value() && (_s.boardsFailed || _s.detailFailed));
    _submit->setEnabled(canSubmit());
    // The label gives way to the spinner while sending, and the minimum width keeps the emptied
    // button from shrinking.
    _submit->setText(_s.submitting ? QString() : u"傳入"_s);
    _submit->setMinimumWidth(72);
    _submitSpinner->setVisible(_s.submitting);
    // Centres the 16 pixel spinner: in a button 72 wide it starts at (72 - 16) / 2 = 28.
    if (_s.submitting) _submitSpinner->move((_submit->width() - 16) / 2, (_submit->height() - 16) / 2);
    _cancel->setEnabled(!_s.submitting);
    // As tall as its content, up to what the window leaves; then it scrolls.
    _inner->layout()->activate();
    const QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    // A window 700 high allows 440; one 400 high would leave 140 and gets the floor of 160.
    // Without a window the cap is 480.
    const int cap = window ? std::max(160, window->height() - 260) : 480;
    _scroll->setFixedHeight(std::min(cap, _inner->layout()->sizeHint().height() + 2));
    _rendering = false;
}

// Shows a given state as a whole without starting a request. The name's text lives in its field,
// not in the state, so it stays as it was.
void MirtMessageToTaskDialog::preview(MirtMessageToTaskState state) {
    _s = std::move(state);
    render();
}

void MirtMessageToTaskDialog::renderMembers() {
    // The signature holds what the check boxes depend on: a ticked member 7 named "A", while not
    // sending, gives "0|7A|s7". An equal signature keeps the existing boxes, so typing a name
    // doesn't replace them.
    QStringList sig{QString::number(_s.submitting)};
    for (const auto& m : _s.members) sig << QString::number(m.userId) + m.name.value_or(QString());
    for (const qint64 id : _s.assignees) sig << u"s"_s + QString::number(id);
    const QString signature = sig.join(u'|');
    if (signature == _membersShownFor) return;
    _membersShownFor = signature;
    while (QLayoutItem* item = _membersLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater() leaves the old box alive until control returns to the event loop.
            // Hiding it and clearing its name keeps it from showing, or being found by name,
            // beside its replacement.
            w->hide();
            w->setObjectName(QString());
            w->deleteLater();
        }
        delete item;
    }
    QPointer<MirtMessageToTaskDialog> self(this);
    for (const auto& m : _s.members) {
        auto* box = new QCheckBox(toTaskMemberName(m));
        box->setObjectName(u"toTaskMember_"_s + QString::number(m.userId));
        box->setChecked(_s.assignees.contains(m.userId));
        box->setEnabled(!_s.submitting);
        const qint64 id = m.userId;
        connect(box, &QCheckBox::toggled, this, [self, id](bool on) {
            if (!self || self->_s.submitting) return;
            // Removing before adding keeps an id in the list at most once; a newly ticked member
            // goes to the end.
            self->_s.assignees.removeAll(id);
            if (on) self->_s.assignees << id;
            // The tick changes the signature, so render() will replace the boxes. Queuing it lets
            // the box finish its own signal first.
            QMetaObject::invokeMethod(self, [self] { if (self) self->render(); }, Qt::QueuedConnection);
        });
        _membersLayout->addWidget(box);
    }
}

void MirtMessageToTaskDialog::loadBoards() { mirtSpawn(runLoadBoards(this), u"toTaskBoards"_s); }

// Takes a QPointer rather than using this, because the dialog may be destroyed while the request
// runs; the repository is kept alive by the shared pointer in the coroutine's frame.
QCoro::Task<void> MirtMessageToTaskDialog::runLoadBoards(QPointer<MirtMessageToTaskDialog> self) {
    if (!self) co_return;
    const auto repository = toTaskRepository(self->_container);
    QList<MirtTaskBoard> boards;
    std::exception_ptr failure;
    try {
        // Thrown inside the try so that a missing repository takes the same path as a failed
        // request.
        if (!repository) throw MirtDisposedError(u"尚未登入"_s);
        auto loading = repository->taskBoards();
        boards = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Reported before the check on the dialog, so a failure is recorded even if the user has
        // closed it.
        reportChatError(failure, QString(), u"載入札沃看板失敗"_s);
        if (!self || self->_closed) co_return;
        self->_s.boardsLoading = false;
        self->_s.boardsFailed = true;
        self->_s.error = u"無法載入看板："_s + mirtErrorText(failure);
        self->render();
        co_return;
    }
    if (!self || self->_closed) co_return;
    auto& s = self->_s;
    s.boards = boards;
    s.boardsLoading = false;
    self->render();
    // The preferred board is chosen only if it is among the loaded ones and no board was picked
    // yet; otherwise the choice is left to the user.
    if (self->_preferred && !s.boardId) {
        for (const auto& b : std::as_const(s.boards)) {
            if (b.id == *self->_preferred) {
                self->selectBoard(b.id);
                break;
            }
        }
    }
}

void MirtMessageToTaskDialog::selectBoard(qint64 boardId) {
    // An unset board compares unequal to an id, so the first choice passes.
    if (_s.boardId == boardId) return;  // the same board again
    chooseBoard(boardId);
}

// Drops what belonged to the previous board before loading, so its group or assignees can't be
// sent with the new board's id. Unlike selectBoard() it accepts the current board again, which
// reload() relies on.
void MirtMessageToTaskDialog::chooseBoard(qint64 boardId) {
    // Choosing A, B and then A again gives generations 1, 2 and 3. The first answer for A matches
    // the board id but not the generation, so it is still dropped.
    const int generation = ++_s.detailGeneration;
    _s.boardId = boardId;
    _s.groups.clear();
    _s.members.clear();
    _s.assignees.clear();
    _s.groupId.reset();
    _s.detailLoading = true;
    _s.detailFailed = false;
    _s.error.reset();
    render();
    mirtSpawn(runLoadDetail(this, boardId, generation), u"toTaskBoardDetail"_s);
}

QCoro::Task<void> MirtMessageToTaskDialog::runLoadDetail(QPointer<MirtMessageToTaskDialog> self, qint64 boardId,
                                                         int generation) {
    if (!self) co_return;
    const auto repository = toTaskRepository(self->_container);
    MirtTaskBoardDetail detail;
    std::exception_ptr failure;
    try {
        if (!repository) throw MirtDisposedError(u"尚未登入"_s);
        auto loading = repository->taskBoardDetail(boardId);
        detail = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) reportChatError(failure, QString(), u"載入札沃看板內容失敗"_s);
    // An answer for an older choice, or another board, is dropped.
    if (!self || self->_closed || generation != self->_s.detailGeneration || self->_s.boardId != boardId) co_return;
    auto& s = self->_s;
    s.detailLoading = false;
    if (failure) {
        s.detailFailed = true;
        s.error = u"無法載入看板內容："_s + mirtErrorText(failure);
        self->render();
        co_return;
    }
    s.groups = detail.groups;
    s.members = detail.members;
    // The first group is preselected; a board without groups leaves it unset, which keeps submit
    // disabled.
    s.groupId = s.groups.isEmpty() ? std::nullopt : std::optional<qint64>(s.groups.first().id);
    // The to-do's assignees who are members of the board, in the to-do's order: the chat's user
    // ids and the board's "id_usr" are one id space.
    s.assignees.clear();
    // To-do assignees 5, 9, 5, 30 against members 9, 5, 12 give 5, 9: the repeat and the person
    // outside the board are skipped.
    if (self->_message.todo) {
        for (const auto& a : self->_message.todo->assignees) {
            const bool member = std::any_of(s.members.cbegin(), s.members.cend(),
                                            [&](const MirtTaskBoardMember& m) { return m.userId == a.id; });
            if (member && !s.assignees.contains(a.id)) s.assignees << a.id;
        }
    }
    self->render();
}

void MirtMessageToTaskDialog::reload() {
    if (_s.submitting) return;
    // The board list comes first, since without it there is no board whose detail could be
    // reloaded. The flags are reset before the request so that the spinner replaces the error.
    if (_s.boardsFailed) {
        _s.boardsFailed = false;
        _s.error.reset();
        _s.boardsLoading = true;
        render();
        loadBoards();
        return;
    }
    // Goes round selectBoard(), which would return at once for the board already chosen.
    if (_s.boardId) chooseBoard(*_s.boardId);
}

QCoro::Task<void> MirtMessageToTaskDialog::runSubmit(QPointer<MirtMessageToTaskDialog> self) {
    if (!self) co_return;
    const auto repository = toTaskRepository(self->_container);
    // Checked again here because the button's state is only as fresh as the last render(). A
    // second call during a send also stops here, as submitting is then set.
    if (!repository || !self->canSubmit()) co_return;
    auto& s = self->_s;
    // Set before the first wait: it locks the inputs, and reject() refuses to close the dialog
    // while it holds.
    s.submitting = true;
    s.error.reset();
    self->setBusy(true);
    self->render();
    // The request gets its own copies of the choices, so it doesn't depend on the dialog once it
    // is under way.
    MirtMessageToTaskBody body;
    body.boardId = *s.boardId;
    body.groupId = *s.groupId;
    body.name = self->_name->text().trimmed();
    body.assigneeIds = s.assignees;
    std::optional<MirtMessageToTaskRes> result;
    std::exception_ptr failure;
    try {
        auto sending = repository->messageToTask(self->_message.id, std::move(body));
        result = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) reportChatError(failure, QString(), u"傳入札沃失敗"_s);
    // The state is reached through self again after this check, because the reference s taken
    // before the wait dangles if the dialog was destroyed.
    if (!self || self->_closed) co_return;
    if (result) {
        // Written before finish(), since the caller reads it after a yes.
        if (self->_out) *self->_out = *result;
        self->_s.submitting = false;
        self->setBusy(false);
        self->finish(MirtDialogResult::yes);
        co_return;
    }
    // A failure leaves the board, group, name and assignees as they were, and render() enables the
    // button again for another try.
    self->_s.error = u"傳入失敗："_s + mirtErrorText(failure);
    self->_s.submitting = false;
    self->setBusy(false);
    self->render();
}
