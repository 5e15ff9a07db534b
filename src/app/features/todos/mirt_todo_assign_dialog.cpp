/*
 * Lets the user choose who is responsible for a message's to-do and how it counts as finished,
 * then saves that through the chat repository. Input handlers, message updates and the first fetch
 * change one shared state, _s, and render() brings the widgets in line with it. An unedited dialog
 * follows newer copies of the message, while an edited one keeps its edits and offers a reload. A
 * save names the version the edits began from, and a conflict loads the newer copy for another
 * look. Coroutines can outlive the dialog, so after a wait they check the guarded pointer and the
 * closed flag before touching it.
 */
#include "features/todos/mirt_todo_assign_dialog.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_input.h"
#include "core/widgets/mirt_scroll_bars.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/mirt_tooltip.h"
#include "features/chat/logic/chat_errors.h"
#include "features/chat/logic/tasks/mirt_todo_labels.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/todos/mirt_todo_tap_area.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"
#include "foundation/text/text.h"

#include <QtCore/QTimer>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int kAssignListMaxHeight = 480;
// Falling below this in either direction is enough: a window of 900 by 470 counts as compact.
constexpr int kAssignCompactBelow = 480;

QLabel* assignLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette pal = label->palette();
    // Set without a colour group, so it holds for the disabled state too and a label in a disabled
    // row keeps its colour.
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

// What one row shows, fixed when the row is built. Rows do not read the state later, so a change
// becomes visible only when renderList() builds them anew. The key also names the parts:
// assignee_7 has assignee_7_check and, when done, assignee_7_done.
struct AssignRowSpec {
    QString key;
    qint64 id = 0;
    QString name;
    QString email;
    std::optional<QString> avatar;
    bool me = false;
    bool former = false;
    bool ticked = false;
    bool done = false;  // "已完成": ticked it where every assignee must finish
    bool enabled = true;
};

// One person: the whole row toggles the tick.
QWidget* assignRow(QWidget* dialog, const AssignRowSpec& spec, std::function<void()> onToggle) {
    const auto& theme = AppTheme::of(dialog);
    // Gets its parent when renderList() adds it to the list's layout.
    auto* row = new MirtTodoTapArea(std::move(onToggle));
    row->setObjectName(spec.key);
    row->setEnabled(spec.enabled);
    row->setAccessibleName(spec.name);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(4, 4, 4, 4);
    h->setSpacing(10);
    auto* check = new QCheckBox(row);
    check->setObjectName(spec.key + u"_check"_s);
    check->setChecked(spec.ticked);
    // The box only displays the tick. Were it to take clicks or focus, it would flip by itself
    // without the state knowing.
    check->setAttribute(Qt::WA_TransparentForMouseEvents);
    check->setFocusPolicy(Qt::NoFocus);
    check->setAccessibleName(spec.name);
    h->addWidget(check);
    h->addWidget(new MirtAvatar(spec.name, spec.former ? std::nullopt : spec.avatar, 16, row));
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    const QString name = mirtCleanDisplayText(spec.name) + (spec.me ? u"（我）"_s : QString());
    first->addWidget(assignLabel(name, theme.font(AppTextStyle::bodyMedium), theme.colors.onSurface));
    if (spec.former) {
        first->addWidget(assignLabel(u"（已離開聊天室）"_s, theme.font(AppTextStyle::bodySmall), theme.colors.outline));
    }
    if (spec.done) {
        auto* done = assignLabel(u"已完成"_s, theme.font(AppTextStyle::labelSmall), theme.colors.primary);
        done->setObjectName(spec.key + u"_done"_s);
        first->addWidget(done);
    }
    first->addStretch(1);
    column->addLayout(first);
    if (!spec.email.isEmpty()) {
        column->addWidget(assignLabel(mirtCleanDisplayText(spec.email), theme.font(AppTextStyle::bodySmall),
                                      theme.colors.onSurfaceVariant));
    }
    h->addLayout(column, 1);
    return row;
}

}  // namespace

MirtTodoAssignDialog::MirtTodoAssignDialog(QWidget* parent, ProviderContainer& container, MirtMessageView message)
    : MirtDialog(parent, u"todoAssignDialog"_s, u"指定負責人"_s), _caller(parent), _container(container.handle()) {
    _s.current = std::move(message);
    // The object may live on for a while after closing. Dropping the subscription and setting
    // _closed keep late updates and answers from acting on it in that time.
    connect(this, &QDialog::finished, this, [this] {
        _closed = true;
        _updates = {};
    });
    build();
    // Comes after build() because its callback renders into the widgets. render() does nothing
    // until the scope exists, and start() fills the state before the first one.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    start();
    render();
}

// Covers a dialog that is deleted without having finished.
MirtTodoAssignDialog::~MirtTodoAssignDialog() { _closed = true; }

void MirtTodoAssignDialog::reject() {
    // Escape closes it even while a save runs: the save's end finds it gone.
    finish(MirtDialogResult::dismissed);
}

// Picks the newest copy of the message at hand as the starting state, then asks for a later one
// without waiting and begins to follow updates.
void MirtTodoAssignDialog::start() {
    auto* container = _container.get();
    const auto repository = container ? container->read(mirtChatRepositoryProvider) : nullptr;
    _repository = repository;
    if (!repository) {
        // The state is still set up, so the dialog can render. save() finds no repository and does
        // nothing.
        _s.reset(_s.current);
        return;
    }
    _myId = repository->myId();
    // Only a strictly newer cached copy replaces the one passed in: with version 3 in hand, a
    // cached 5 wins and a cached 3 changes nothing.
    if (const auto cached = repository->findTodoMessage(_s.current.roomId, _s.current.id);
        cached && cached->todoVer > _s.current.todoVer) {
        _s.current = *cached;
    }
    _s.reset(_s.current);
    mirtSpawn(fetchLatest(this, repository, _s.current), u"todoAssignLatest"_s);
    QPointer<MirtTodoAssignDialog> self(this);
    const QString id = _s.current.id;
    // The stream also brings other messages, hence the comparison by id. The subscription lasts
    // until the finished handler resets _updates.
    _updates = repository->messageUpdates().listen([self, id](const MirtMessageView& m) {
        if (self && m.id == id) self->onUpdate(m);
    });
}

// Static, with a guarded pointer in place of this, because the dialog can be gone when the answer
// comes. The shared pointer keeps the repository alive meanwhile.
QCoro::Task<void> MirtTodoAssignDialog::fetchLatest(QPointer<MirtTodoAssignDialog> self,
                                                     std::shared_ptr<MirtChatRepository> repository,
                                                     MirtMessageView message) {
    std::optional<MirtMessageView> latest;
    try {
        auto asking = repository->latestTodoMessage(std::move(message));
        latest = co_await std::move(asking);
    } catch (...) {
        co_return;  // the copy at hand will do
    }
    // onUpdate() may have moved the state on during the request, so the version is compared with
    // the present one: at version 4, an answer of 4 is dropped and 5 is taken.
    if (!self || self->closed() || !latest || latest->todoVer <= self->_s.current.todoVer) co_return;
    self->_s.current = *latest;
    // With edits pending only current moves on. The selection and baseVersion stay, so a later
    // save still names the version those edits started from.
    if (self->_s.dirty) self->_s.othersUpdated = true;
    else self->_s.reset(*latest);
    self->render();
}

// Takes over an updated copy of the message. During a save only current changes, and the save's
// own end settles the rest. Otherwise the version decides: with base 7, an update still at 7
// leaves the ticks alone, while 8 resets an unedited dialog or raises the reload row in an edited
// one.
void MirtTodoAssignDialog::onUpdate(const MirtMessageView& message) {
    if (_closed) return;
    _s.current = message;
    if (!_s.saving && message.todoVer != _s.baseVersion) {
        if (_s.dirty) _s.othersUpdated = true;
        else _s.reset(message);
    }
    // Rendering can rebuild every row, so it waits for the event loop and does not run inside the
    // repository's notification.
    QMetaObject::invokeMethod(this, [this] { render(); }, Qt::QueuedConnection);
}

void MirtTodoAssignDialog::build() {
    const auto& theme = AppTheme::of(parentWidget());
    setMinimumHeight(0);
    _snippet = assignLabel(mirtMessageSnippet(_s.current), theme.font(AppTextStyle::bodySmall), theme.colors.onSurfaceVariant);
    _snippet->setObjectName(u"todoAssignSnippet"_s);
    _snippet->setWordWrap(true);
    // Room for two lines of text: a line spacing of 16 gives 34 pixels. A longer snippet is cut
    // off.
    _snippet->setMaximumHeight(QFontMetrics(_snippet->font()).lineSpacing() * 2 + 2);
    body()->addWidget(_snippet);

    // The search stays above the list while the list scrolls.
    auto* searchRow = new QWidget;
    auto* sh = new QHBoxLayout(searchRow);
    sh->setContentsMargins(0, 0, 0, 0);
    sh->setSpacing(4);
    _search = new QLineEdit;
    _search->setObjectName(u"todoAssignSearch"_s);
    _search->setPlaceholderText(u"搜尋成員"_s);
    _search->setAccessibleName(u"搜尋成員"_s);
    _search->addAction(MirtIcons::icon(u"search"_s), QLineEdit::LeadingPosition);
    mirtStyleInput(_search);
    sh->addWidget(_search, 1);
    _searchClear = new QToolButton;
    _searchClear->setObjectName(u"todoAssignSearchClear"_s);
    _searchClear->setIcon(MirtIcons::icon(u"close"_s));
    _searchClear->setAutoRaise(true);
    _searchClear->setAccessibleName(u"清除搜尋"_s);
    mirtSetTooltip(_searchClear, u"清除搜尋"_s);
    sh->addWidget(_searchClear);
    body()->addWidget(searchRow);
    connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        _s.search = text;
        QMetaObject::invokeMethod(this, [this] { render(); }, Qt::QueuedConnection);
    });
    // Clearing emits textChanged, so the state and the list follow by the same path as typing.
    connect(_searchClear, &QToolButton::clicked, this, [this] { _search->clear(); });

    _scroll = new QScrollArea;
    _scroll->setObjectName(u"todoAssignList"_s);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mirtUseThinScrollBars(_scroll);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    _chooser = new QWidget;
    _chooser->setObjectName(u"todoDoneMode"_s);
    auto* ch = new QVBoxLayout(_chooser);
    ch->setContentsMargins(0, 0, 0, 4);
    ch->setSpacing(2);
    ch->addWidget(assignLabel(u"結案方式"_s, theme.font(AppTextStyle::labelLarge), theme.colors.onSurfaceVariant));
    _modeAll = new QRadioButton(mirtTodoDoneModeLabel(MirtTodoDoneMode::all));
    _modeAll->setObjectName(u"todoDoneMode_all"_s);
    _modeAny = new QRadioButton(mirtTodoDoneModeLabel(MirtTodoDoneMode::any));
    _modeAny->setObjectName(u"todoDoneMode_any"_s);
    auto* group = new QButtonGroup(_chooser);
    group->addButton(_modeAll);
    group->addButton(_modeAny);
    ch->addWidget(_modeAll);
    ch->addWidget(_modeAny);
    // Clicking the mode already chosen returns early, so it does not mark the dialog as edited.
    const auto choose = [this](MirtTodoDoneMode mode) {
        if (_s.saving || _s.doneMode == mode) return;
        _s.doneMode = mode;
        _s.dirty = true;
        QMetaObject::invokeMethod(this, [this] { render(); }, Qt::QueuedConnection);
    };
    // Connected to clicked because render() sets these buttons from the state, and setChecked()
    // does not emit clicked.
    connect(_modeAll, &QRadioButton::clicked, this, [choose] { choose(MirtTodoDoneMode::all); });
    connect(_modeAny, &QRadioButton::clicked, this, [choose] { choose(MirtTodoDoneMode::any); });
    column->addWidget(_chooser);
    _listBox = new QWidget;
    _listLayout = new QVBoxLayout(_listBox);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    _listLayout->setSpacing(0);
    column->addWidget(_listBox);
    column->addStretch(1);
    _scroll->setWidget(inner);
    // setWidget() switches on its widget's background fill, so both fills are turned off after
    // that call. Done earlier, the inner one would come back.
    _scroll->viewport()->setAutoFillBackground(false);
    inner->setAutoFillBackground(false);
    _scroll->setMaximumHeight(kAssignListMaxHeight);
    body()->addWidget(_scroll, 1);
    // Only leaving or reaching the top matters: going from 0 to 30 redraws the footer, from 30 to
    // 60 does not.
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (_s.scrolled == (value > 0)) return;
        _s.scrolled = value > 0;
        renderFooter();
    });

    auto* lineRow = new QHBoxLayout;
    lineRow->setSpacing(8);
    _footerLine = assignLabel(QString(), theme.font(AppTextStyle::bodySmall), theme.colors.onSurfaceVariant);
    _footerLine->setObjectName(u"todoAssignFooter"_s);
    _footerLine->setWordWrap(true);
    _footerLine->setTextFormat(Qt::RichText);
    lineRow->addWidget(_footerLine, 1);
    _modeAction = new QPushButton;
    _modeAction->setObjectName(u"todoDoneModeAction"_s);
    mirtStyleButton(_modeAction, MirtButtonStyle::text);
    lineRow->addWidget(_modeAction);
    body()->addLayout(lineRow);
    // Serves both labels that renderFooter() gives the button: a search is cleared first if there
    // is one, and in either case the list goes up to the chooser.
    connect(_modeAction, &QPushButton::clicked, this, [this] {
        if (!_s.query().isEmpty()) _search->clear();
        scrollToTop(true);
    });

    _othersRow = new QWidget;
    auto* oh = new QHBoxLayout(_othersRow);
    oh->setContentsMargins(0, 0, 0, 0);
    oh->addWidget(assignLabel(u"其他人剛更新了這則待辦"_s, theme.font(AppTextStyle::bodySmall), theme.colors.tertiary), 1);
    auto* reload = new QPushButton(u"載入最新負責人"_s);
    reload->setObjectName(u"todoAssignReload"_s);
    mirtStyleButton(reload, MirtButtonStyle::text);
    oh->addWidget(reload);
    body()->addWidget(_othersRow);
    connect(reload, &QPushButton::clicked, this, [this] {
        // Needs no request: current already holds the latest copy received. The user's unsaved
        // ticks are given up here.
        _s.reset(_s.current);
        QMetaObject::invokeMethod(this, [this] { render(); }, Qt::QueuedConnection);
        scrollToTop(false);
    });

    _notice = assignLabel(QString(), theme.font(AppTextStyle::bodySmall), theme.colors.error);
    _notice->setObjectName(u"todoAssignNotice"_s);
    _notice->setWordWrap(true);
    body()->addWidget(_notice);

    _clearAll = addButton(u"todoAssignClear"_s, u"清除全部"_s, false, false);
    _cancel = addButton(u"todoAssignCancel"_s, u"取消"_s, false, false);
    _save = addButton(u"todoAssignSave"_s, u"儲存"_s, true, false);
    // Changes only the selection in the dialog; nothing is sent until Save. An empty selection
    // returns early, so the dialog is not marked as edited for nothing.
    connect(_clearAll, &QPushButton::clicked, this, [this] {
        if (_s.selection.isEmpty() || _s.saving) return;
        _s.selection.clear();
        _s.dirty = true;
        QMetaObject::invokeMethod(this, [this] { render(); }, Qt::QueuedConnection);
    });
    connect(_cancel, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::no); });
    connect(_save, &QPushButton::clicked, this, [this] { mirtSpawn(save(this), u"todoAssignSave"_s); });
    applyCompact();
}

// Tightens the dialog for a small window. It runs once, from build(), because it subtracts from
// the present margins: a left margin of 24 becomes 12, and a second call would take off another
// 12.
void MirtTodoAssignDialog::applyCompact() {
    const QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    const bool compact = window && (window->width() < kAssignCompactBelow || window->height() < kAssignCompactBelow);
    setProperty("compact", compact);
    if (!compact) return;
    if (auto* outer = layout()) {
        const QMargins m = outer->contentsMargins();
        outer->setContentsMargins(m.left() - 12, m.top() - 12, m.right() - 12, m.bottom() - 8);
        outer->setSpacing(8);
    }
    // Keeps the dialog from demanding more than the window has: a minimum of 400 in a window 360
    // wide becomes 360. The window is not null here, since compact requires one.
    setMinimumWidth(std::min(minimumWidth(), window->width()));
}

// Brings the widgets in line with the state and the room's members. The members are read first
// because the list and the Save button depend on them. It is cheap to call repeatedly, as
// renderList() returns early when its rows would not change.
void MirtTodoAssignDialog::render() {
    if (_closed || !_scope) return;
    auto* container = _container.get();
    if (!container) return;
    const auto detail = _scope->watch(mirtRoomDetailProvider(_s.current.roomId));
    _members = detail.hasValue() ? detail.valueOrNull()->members : QList<MirtMemberView>{};
    // Members already at hand stay on show while the detail loads again; the spinner is for having
    // none yet.
    _membersLoading = _members.isEmpty() && detail.isLoading();
    _snippet->setText(mirtMessageSnippet(_s.current));
    _searchClear->setVisible(!_s.search.isEmpty());
    _chooser->setVisible(_s.chooserShown());
    _modeAll->setChecked(_s.doneMode == MirtTodoDoneMode::all);
    _modeAny->setChecked(_s.doneMode == MirtTodoDoneMode::any);
    _chooser->setEnabled(!_s.saving);
    renderList();
    // Needed even when renderList() returned early: the chooser may have appeared or gone while
    // the rows stayed the same, and the height includes it.
    fitList();
    renderFooter();
    renderButtons();
}

void MirtTodoAssignDialog::renderList() {
    const auto rows = mirtTodoAssignRows(_s, _members, _myId);
    const auto container = _container.get();
    const auto detail = container ? container->read(mirtRoomDetailProvider(_s.current.roomId)) : AsyncValue<MirtRoomDetailRes>{};
    // Rebuilt only when what the rows show changed, so a tick does not reset the scroll.
    QStringList sig{QString::number(_s.saving), QString::number(_membersLoading), QString::number(detail.hasError())};
    // Anything new that should refresh the rows has to go into this signature as well, or its
    // change goes unnoticed. An idle list with the single member 7, Amy, ticked and no done marks
    // gives 0|0|0|7Amy|s7.
    for (const auto& m : rows.members) sig << QString::number(m.id) + m.name;
    for (const auto& a : rows.formerMembers) sig << u"f"_s + QString::number(a.id) + a.name;
    for (const qint64 id : _s.selection) sig << u"s"_s + QString::number(id);
    const bool each = mirtTodoEachMustFinish(_s.current);
    if (each && _s.current.todo) {
        // The time of finishing is part of it, empty while unfinished, so the done mark appears as
        // soon as an assignee finishes.
        for (const auto& a : _s.current.todo->assignees) sig << u"d"_s + QString::number(a.id) + a.doneAt.value_or(QString());
    }
    const QString signature = sig.join(u'|');
    if (signature == _listShownFor) return;
    _listShownFor = signature;

    while (QLayoutItem* item = _listLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Gone at once for anyone looking rows up by key; deleted once events settle.
            w->hide();
            for (auto* keyed : w->findChildren<QWidget*>()) keyed->setObjectName(QString());
            w->setObjectName(QString());
            w->deleteLater();
        }
        // takeAt() hands the item over to the caller. Deleting it does not delete the widget,
        // which was dealt with above.
        delete item;
    }
    const auto& theme = AppTheme::of(this);
    // Puts a single centred widget where the rows would be and fits the height to it, since the
    // callers return right after.
    const auto placeholder = [&](const QString& key, QWidget* w) {
        w->setObjectName(key);
        _listLayout->addWidget(w, 0, Qt::AlignHCenter);
        w->show();
        fitList();
    };
    // The order of these checks matters. While loading, or after a failed read, an empty list does
    // not mean that nobody matched, so the empty text comes last.
    if (_membersLoading) {
        placeholder(u"todoAssignLoading"_s, new MirtSpinner(24, 2.5));
        return;
    }
    if (!rows.anyMember && detail.hasError()) {
        placeholder(u"todoAssignMembersFailed"_s,
                    assignLabel(u"讀取成員失敗，請稍後再試"_s, theme.font(AppTextStyle::bodyMedium), theme.colors.onSurfaceVariant));
        return;
    }
    if (rows.members.isEmpty() && rows.formerMembers.isEmpty()) {
        placeholder(u"todoAssignEmpty"_s,
                    assignLabel(u"找不到成員"_s, theme.font(AppTextStyle::bodyMedium), theme.colors.onSurfaceVariant));
        return;
    }
    QPointer<MirtTodoAssignDialog> self(this);
    // Makes the click handler for one id. Saving is checked again at the click, and the render is
    // queued because it replaces the very row whose handler is still running.
    const auto toggle = [self](qint64 id) {
        return [self, id] {
            if (!self || self->_s.saving) return;
            self->_s.toggle(id);
            QMetaObject::invokeMethod(self, [self] { if (self) self->render(); }, Qt::QueuedConnection);
        };
    };
    for (const auto& m : rows.members) {
        // The values follow the field order of AssignRowSpec, so reordering its fields breaks both
        // loops. Without a known _myId no row is marked as the user's own.
        AssignRowSpec spec{u"assignee_"_s + QString::number(m.id), m.id, m.name, m.email, m.avatar,
                           _myId && *_myId == m.id, false, _s.selection.contains(m.id),
                           each && mirtTodoDoneBy(_s.current, m.id), !_s.saving};
        _listLayout->addWidget(assignRow(this, spec, toggle(m.id)));
    }
    for (const auto& a : rows.formerMembers) {
        // Former members get no email or picture, but their tick can be changed like the others.
        // Their key prefix keeps the two groups apart.
        AssignRowSpec spec{u"former_"_s + QString::number(a.id), a.id, a.name, QString(), std::nullopt, false, true,
                           _s.selection.contains(a.id), each && mirtTodoDoneBy(_s.current, a.id), !_s.saving};
        _listLayout->addWidget(assignRow(this, spec, toggle(a.id)));
    }
    // Widgets added to a visible parent stay hidden until the event loop runs, and a layout counts
    // hidden ones as empty. Shown now, they are included when fitList() measures.
    for (int i = 0; i < _listLayout->count(); ++i) {
        if (QWidget* w = _listLayout->itemAt(i)->widget()) w->show();
    }
    fitList();
}

void MirtTodoAssignDialog::fitList() {
    // Sized to its content, up to the cap, then it scrolls. Asked of the parts themselves: the
    // outer layout caches their hints until its next pass.
    _listLayout->invalidate();
    int height = _listLayout->sizeHint().height();
    // isHidden() is asked because isVisible() would be false for everything before the dialog
    // itself is shown. Rows of 300 with a chooser of 80 and spacing 4 give 386 with the extra 2;
    // rows of 600 stop at 480.
    if (!_chooser->isHidden()) height += _chooser->sizeHint().height() + _scroll->widget()->layout()->spacing();
    _scroll->setFixedHeight(std::min(kAssignListMaxHeight, height + 2));
    _listBox->updateGeometry();
}

void MirtTodoAssignDialog::renderFooter() {
    const auto f = mirtTodoAssignFooter(_s);
    const auto& c = AppTheme::of(this).colors;
    QString html = f.count.toHtmlEscaped();
    // Only this span is markup; the texts are escaped, as the label renders rich text. Both values
    // go in with one arg() call, so a percent sign in the text is not taken for a placeholder.
    if (!f.limit.isEmpty()) html += u"<span style=\"color:%1\">%2</span>"_s.arg(c.error.name(), f.limit.toHtmlEscaped());
    html += f.rest.toHtmlEscaped();
    _footerLine->setText(html);
    // Screen readers get the plain text, without the markup or escapes.
    _footerLine->setAccessibleName(f.count + f.limit + f.rest);
    _modeAction->setVisible(_s.summaryShown());
    _modeAction->setText(_s.query().isEmpty() ? u"變更"_s : u"清除搜尋"_s);
    _othersRow->setVisible(_s.othersUpdated);
    _notice->setVisible(_s.notice.has_value());
    _notice->setText(_s.notice.value_or(QString()));
}

// Save follows the checks at the start of save() and also waits for the members. An empty
// selection does not bar it. Cancel stays usable while a save runs.
void MirtTodoAssignDialog::renderButtons() {
    _clearAll->setEnabled(!_s.selection.isEmpty() && !_s.saving);
    _save->setEnabled(!_s.overLimit() && !_s.saving && !_s.blocked && !_membersLoading);
    _save->setText(_s.saving ? u"儲存中…"_s : u"儲存"_s);
    _cancel->setEnabled(true);
}

void MirtTodoAssignDialog::scrollToTop(bool revealChooser) {
    QPointer<MirtTodoAssignDialog> self(this);
    // After the next frame, once the chooser is laid out.
    QTimer::singleShot(0, this, [self, revealChooser] {
        if (!self || self->_closed) return;
        self->_scroll->verticalScrollBar()->setValue(0);
        if (revealChooser && self->_chooser->isVisible()) self->_scroll->ensureWidgetVisible(self->_chooser, 0, 0);
    });
}

// Finds the state to go on from after a conflict: the copy the conflict carried, or else one asked
// for after the room's detail has been fetched. A failure or an unusable answer gives none, and
// save() then blocks further saving.
QCoro::Task<std::optional<MirtMessageView>> MirtTodoAssignDialog::conflictCopy(
    std::shared_ptr<MirtChatRepository> repository, std::optional<MirtMessageView> carried, MirtMessageView savedFrom,
    qint64 baseVersion) {
    if (carried) co_return carried;
    try {
        auto detail = repository->roomDetail(savedFrom.roomId, false, true);
        co_await std::move(detail);
        // Read before savedFrom is moved into the request.
        const qint64 savedVersion = savedFrom.todoVer;
        auto asking = repository->latestTodoMessage(std::move(savedFrom));
        MirtMessageView latest = co_await std::move(asking);
        // An answer that is no newer and equals the base explains no conflict. Saved from 5 with
        // base 5, a 5 is refused and a 6 taken; saved from 6 with base 5, a 6 is taken because it
        // differs from the base.
        if (latest.todoVer > savedVersion || latest.todoVer != baseVersion) co_return latest;
    } catch (...) {
        // No current state to build on.
    }
    co_return std::nullopt;
}

// Sends the selection and either closes the dialog or brings it back to an editable state with a
// notice. The saving flag goes up before the first wait, so a second click is turned away.
QCoro::Task<void> MirtTodoAssignDialog::save(QPointer<MirtTodoAssignDialog> self) {
    if (!self) co_return;
    const auto repository = self->_repository.lock();
    auto& s = self->_s;
    if (!repository || s.saving || s.blocked || s.overLimit()) co_return;
    s.saving = true;
    s.notice.reset();
    self->render();
    // Copied because onUpdate() can replace current during the request, and the conflict handling
    // needs the message as it was when the save began.
    const MirtMessageView savedFrom = s.current;
    MirtSetTodoBody body;
    body.assignees = s.selection;
    // After an update by others, current may be newer than the edits' base. Sending its version
    // would claim the user had seen that state.
    body.ver = s.baseVersion;
    body.doneMode = s.modeToSend();
    std::exception_ptr failure;
    try {
        auto setting = repository->setTodo(savedFrom.id, std::move(body));
        co_await std::move(setting);
    } catch (...) {
        failure = std::current_exception();
    }
    // s refers into the dialog, so it must not be used after the wait until this check has passed.
    // A closed dialog reports neither success nor failure.
    if (!self || self->closed()) co_return;
    if (!failure) {
        self->finish(MirtDialogResult::yes);
        co_return;
    }
    // A catch block cannot contain co_await, so the conflict is only noted here and resolved after
    // the handlers.
    bool conflicted = false;
    std::optional<MirtMessageView> carried;
    try {
        std::rethrow_exception(failure);
    } catch (const MirtTodoConflict& conflict) {
        conflicted = true;
        carried = conflict.current();
    } catch (const std::exception& error) {
        // Other errors keep the selection and do not block, so the user can press Save again.
        self->_s.notice = u"指定負責人失敗："_s + mirtErrorText(error);
    }
    if (conflicted) {
        auto finding = conflictCopy(repository, std::move(carried), savedFrom, self->_s.baseVersion);
        const auto copy = co_await std::move(finding);
        if (!self || self->closed()) co_return;
        auto& st = self->_s;
        if (!copy) {
            st.blocked = true;
            st.notice = u"無法取得最新狀態，請關閉後重新開啟再指定負責人"_s;
        } else if ((!copy->todo || copy->isRecalled()) && savedFrom.todo) {
            // The to-do was removed or the message recalled, so there is nothing left to assign.
            // The caller is copied out first, because the message is shown on it after the dialog
            // has finished.
            const QPointer<QWidget> caller = self->_caller;
            self->finish(MirtDialogResult::no);
            if (caller) showMirtMessage(caller, u"其他人剛取消了這則待辦"_s);
            co_return;
        } else {
            st.current = *copy;
            // Replaces the user's selection with the one from the newer copy, which is why the
            // notice asks for a check before saving again.
            st.reset(*copy);
            st.notice = u"待辦已被其他人更新，已重新載入負責人，請確認後再儲存"_s;
            self->scrollToTop(false);
        }
    }
    if (!self || self->closed()) co_return;
    // Lowered only after the conflict is settled, so updates arriving before that do not reset the
    // state in between.
    self->_s.saving = false;
    // No signature built by renderList() is empty, so this forces the rows to be rebuilt.
    self->_listShownFor.clear();
    self->render();
}

// Opens the dialog and waits until it is answered; it does nothing if the widget or the container
// is gone. The answer is not passed on, since save() has done its work before it finishes the
// dialog with yes.
QCoro::Task<void> showMirtTodoAssignDialog(QWidget* contextWidget, ProviderContainerHandle container,
                                           MirtMessageView message) {
    const QPointer<QWidget> context(contextWidget);
    auto* c = container.get();
    if (!context || !c) co_return;
    auto* dialog = new MirtTodoAssignDialog(context, *c, std::move(message));
    auto asking = dialog->ask();
    co_await std::move(asking);
}
