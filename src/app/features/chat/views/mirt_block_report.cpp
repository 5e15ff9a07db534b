/*
 * Lets the user block or unblock a person and report a message, through dialogs, menu entries and
 * a toggle tile. Blocking and unblocking both run through runBlockChange, which turns a failure
 * into a notice and a false result; sendReport lets its exceptions out, and the report dialog
 * catches and shows them. The coroutines hold their widgets through QPointer, because a widget can
 * be deleted while they wait, and they check it again before touching the screen. The tile follows
 * the sets of blocked and pending ids and redraws itself from them.
 */
#include "features/chat/views/mirt_block_report.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_spinner.h"
#include "features/chat/logic/chat_error_report.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/chat/views/mirt_rune_limit_formatter.h"
#include "foundation/async/spawn.h"
#include "foundation/records/enum_table.h"
#include "foundation/state/watch_scope.h"
#include "foundation/text/text.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>

using namespace Qt::StringLiterals;

namespace {

// Used both for the input limit and for the counter, so the two stay equal.
constexpr int kReportNoteLimit = 500;

std::shared_ptr<MirtBlocks> blocksOf(const ProviderContainerHandle& container) {
    ProviderContainer* c = container.get();
    // The container may be gone by the time a handle is used; that is reported like any other
    // failed change.
    if (!c) throw MirtBlocksStateError(u"尚未登入"_s);
    return c->notifier(mirtBlocksProvider);
}

// The block or unblock and its notices; never throws.
QCoro::Task<bool> runBlockChange(QWidget* context, ProviderContainerHandle container, QString name,
                                 qint64 userId, bool block, bool silentSuccess) {
    const QPointer<QWidget> guard(context);
    std::exception_ptr failure;
    try {
        // Inside the try so that a missing container also ends as a notice. The shared pointer
        // keeps the notifier alive across the wait.
        const auto blocks = blocksOf(container);
        auto change = block ? blocks->block(userId) : blocks->unblock(userId);
        co_await std::move(change);
    } catch (...) {
        failure = std::current_exception();
    }
    const QString who = mirtPersonName(name);
    if (!failure) {
        // Only the notice depends on the widget and the silent flag; the result is true either
        // way.
        if (!silentSuccess && guard) showMirtMessage(guard, (block ? u"已封鎖 "_s : u"已解除封鎖 "_s) + who);
        co_return true;
    }
    // Reported even when the widget has gone and no notice can be shown.
    reportChatError(failure, {}, block ? u"封鎖使用者失敗"_s : u"解除封鎖失敗"_s);
    if (guard) showMirtError(guard, block ? u"封鎖"_s : u"解除封鎖"_s, failure);
    co_return false;
}

QCoro::Task<void> sendReport(ProviderContainerHandle container, QString messageId, MirtReportBody body) {
    // Held in the coroutine's frame, so the notifier outlives the wait. A throw from here on
    // reaches MirtReportDialog::submit through the awaited task.
    const auto blocks = blocksOf(container);
    auto sending = blocks->report(std::move(messageId), std::move(body));
    co_await std::move(sending);
}

// Radio and check marks in the theme: an outline, filled in the primary colour when on.
QString reportMarkStyle(const QString& type, bool round, const AppColorScheme& c) {
    // The radio mark is a dot in the primary colour out to 55 % of the radius and transparent from
    // 60 %, which leaves a gap before the border. The check mark fills its whole box.
    const QString on = round ? u"background: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, "
                               "stop: 0 %1, stop: 0.55 %1, stop: 0.6 transparent);"_s.arg(c.primary.name())
                             : u"background: %1;"_s.arg(c.primary.name());
    return u"%1 { color: %2; spacing: 12px; }"
           "%1::indicator { width: 16px; height: 16px; border: 2px solid %3; border-radius: %4px; }"
           "%1::indicator:checked { border: 2px solid %5; %6 }"
           "%1::indicator:disabled { border-color: %7; }"_s
        .arg(type, c.onSurface.name(), c.onSurfaceVariant.name(), round ? u"10"_s : u"3"_s, c.primary.name(), on,
             c.outlineVariant.name());
}

}  // namespace

QString mirtPersonName(const QString& name) { return name.isEmpty() ? u"此人"_s : name; }

// The result is true only when the user confirmed and the block then succeeded; false covers a
// refusal, a failure and a vanished widget alike.
QCoro::Task<bool> confirmMirtBlock(QWidget* context, ProviderContainerHandle container, QString name,
                                   qint64 userId) {
    const QPointer<QWidget> guard(context);
    if (!guard) co_return false;
    MirtConfirmSpec spec;
    spec.title = u"封鎖 "_s + mirtPersonName(name) + u"？"_s;
    spec.message = u"封鎖後你不會再看到對方的訊息，也不會收到對方的通知。對方不會收到封鎖通知。"
                   u"你可以隨時在「設定 → 封鎖名單」解除封鎖。"_s;
    spec.actionLabel = u"封鎖"_s;
    spec.destructive = true;
    spec.key = u"blockConfirmDialog"_s;
    auto* dialog = new MirtConfirmDialog(guard, std::move(spec));
    // Finds the action button by a name built from spec.key, so changing the key also means
    // changing this lookup; otherwise the button keeps its default name.
    if (auto* action = dialog->findChild<QPushButton*>(u"blockConfirmDialogAction"_s)) {
        action->setObjectName(u"blockConfirm"_s);
    }
    auto asking = dialog->ask();
    const auto answer = co_await std::move(asking);
    // The widget is checked again because it may have been deleted while the question was open.
    if (answer != MirtDialogResult::yes || !guard) co_return false;
    auto blocking = mirtBlockUser(guard, container, std::move(name), userId);
    co_return co_await std::move(blocking);
}

// silentSuccess drops only the notice of success; a failure still shows one.
QCoro::Task<bool> mirtBlockUser(QWidget* context, ProviderContainerHandle container, QString name,
                                qint64 userId, bool silentSuccess) {
    return runBlockChange(context, std::move(container), std::move(name), userId, true, silentSuccess);
}

QCoro::Task<bool> mirtUnblockUser(QWidget* context, ProviderContainerHandle container, QString name,
                                  qint64 userId) {
    return runBlockChange(context, std::move(container), std::move(name), userId, false, false);
}

// The report is sent from inside the dialog, so an answer arrives here only once sending has
// succeeded. The answer then says whether the sender is to be blocked too.
QCoro::Task<void> showMirtReportDialog(QWidget* context, ProviderContainerHandle container,
                                       MirtMessageView message) {
    const QPointer<QWidget> guard(context);
    if (!guard) co_return;
    const QString messageId = message.id;
    // The lambda is no coroutine itself: it passes copies to sendReport, whose frame keeps them,
    // so the running report does not depend on the lambda's captures.
    auto asking = MirtReportDialog::ask(guard, [container, messageId](MirtReportBody body) {
        return sendReport(container, messageId, std::move(body));
    });
    const auto answer = co_await std::move(asking);
    // Empty means the dialog ended without a sent report; a value of false means reported without
    // blocking.
    if (!answer) co_return;
    if (guard) showMirtMessage(guard, u"已收到檢舉，我們會在 24 小時內處理"_s);
    // Goes on even when the widget is gone: the block is still carried out, only without notices.
    // It is silent on success because the notice above has already been shown.
    if (*answer && message.senderId) {
        auto blocking = mirtBlockUser(guard, container, message.senderName, *message.senderId, true);
        co_await std::move(blocking);
    }
}

// Leaves out pending, system, recalled, senderless and own messages. When the own id is unknown,
// an empty optional differs from a set sender, so sender 7 still counts as someone else.
bool mirtCanReportMessage(const MirtMessageView& message, bool pending, std::optional<qint64> myUserId) {
    return !pending && message.kind != MirtMessageKind::system && !message.recalledAt && message.senderId &&
           message.senderId != myUserId;
}

QList<MirtMenuEntry> mirtReportMenuItems(const MirtMessageView& message, bool pending,
                                         std::optional<qint64> myUserId) {
    // Both entries or none: blocking from the menu is offered only where reporting is.
    if (!mirtCanReportMessage(message, pending, myUserId)) return {};
    return {MirtMenuEntry::item(u"menuReport"_s, u"檢舉"_s, u"report"_s, u"flag"_s),
            MirtMenuEntry::item(u"menuBlock"_s, u"封鎖 "_s + mirtPersonName(message.senderName), u"block"_s,
                                u"block"_s)};
}

// ---- report dialog ----

MirtReportDialog::MirtReportDialog(QWidget* parent, MirtReportSubmit send)
    : MirtDialog(parent, u"reportDialog"_s, u"檢舉訊息"_s), _submit(std::move(send)) {
    const auto& theme = AppTheme::of(parent);
    const auto& c = theme.colors;
    auto* content = new QWidget;
    content->setObjectName(u"reportContent"_s);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* prompt = new QLabel(u"請選擇檢舉原因"_s);
    prompt->setFont(theme.font(AppTextStyle::bodyMedium));
    prompt->setStyleSheet(u"color: %1;"_s.arg(c.onSurfaceVariant.name()));
    column->addWidget(prompt);

    _reasons = new QButtonGroup(this);
    for (const auto& entry : kMirtReportReasons) {
        auto* row = new QRadioButton(mirtReportReasonLabel(entry.value));
        row->setObjectName(u"reportReason_"_s + mirtWireText(entry.value));
        row->setFont(theme.font(AppTextStyle::bodyLarge));
        row->setMinimumHeight(40);
        row->setCursor(Qt::PointingHandCursor);
        row->setStyleSheet(reportMarkStyle(u"QRadioButton"_s, true, c));
        // The enum value serves as the button id and is cast back on a click. It must not be -1,
        // which makes QButtonGroup assign an id of its own.
        _reasons->addButton(row, static_cast<int>(entry.value));
        column->addWidget(row);
    }
    // No reason is checked at the start, so the user has to pick one before refresh enables the
    // send button.
    connect(_reasons, &QButtonGroup::idClicked, this, [this](int id) {
        _reason = static_cast<MirtReportReason>(id);
        refresh();
    });

    column->addSpacing(8);
    auto* noteLabel = new QLabel(u"補充說明（選填）"_s);
    noteLabel->setFont(theme.font(AppTextStyle::bodySmall));
    noteLabel->setStyleSheet(u"color: %1;"_s.arg(c.onSurfaceVariant.name()));
    column->addWidget(noteLabel);
    _note = new QPlainTextEdit;
    _note->setObjectName(u"reportNote"_s);
    _note->setAccessibleName(u"補充說明（選填）"_s);
    _note->setFont(theme.font(AppTextStyle::bodyLarge));
    _note->setTabChangesFocus(true);
    const int line = QFontMetrics(_note->font()).lineSpacing();
    // The field grows from two to four lines: a line spacing of 20 gives 62 to 102 px.
    _note->setMinimumHeight(2 * line + 22);
    _note->setMaximumHeight(4 * line + 22);
    // With focus the border grows by 1 px and the padding shrinks by 1 px (1 + 6 = 2 + 5, 1 + 8 =
    // 2 + 7), so the text does not move.
    _note->setStyleSheet(u"QPlainTextEdit { border: 1px solid %1; border-radius: 8px; padding: 6px 8px;"
                         " background: transparent; color: %2; }"
                         "QPlainTextEdit:focus { border: 2px solid %3; padding: 5px 7px; }"_s
                             .arg(c.outline.name(), c.onSurface.name(), c.primary.name()));
    mirtAttachRuneLimit(_note, kReportNoteLimit);
    column->addWidget(_note);
    _counter = new QLabel;
    _counter->setObjectName(u"reportNoteCounter"_s);
    _counter->setFont(theme.font(AppTextStyle::bodySmall));
    _counter->setAlignment(Qt::AlignRight);
    _counter->setStyleSheet(u"color: %1;"_s.arg(c.onSurfaceVariant.name()));
    column->addWidget(_counter);
    connect(_note, &QPlainTextEdit::textChanged, this, [this] { refresh(); });

    _alsoBlock = new QCheckBox(u"同時封鎖此人"_s);
    _alsoBlock->setObjectName(u"reportAlsoBlock"_s);
    _alsoBlock->setFont(theme.font(AppTextStyle::bodyLarge));
    _alsoBlock->setMinimumHeight(40);
    _alsoBlock->setStyleSheet(reportMarkStyle(u"QCheckBox"_s, false, c));
    column->addWidget(_alsoBlock);

    _error = new QLabel;
    _error->setObjectName(u"reportError"_s);
    _error->setWordWrap(true);
    _error->setFont(theme.font(AppTextStyle::bodySmall));
    _error->setStyleSheet(u"color: %1;"_s.arg(c.error.name()));
    _error->setAccessibleDescription(u"錯誤"_s);
    _error->hide();
    column->addWidget(_error);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(u"reportScroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumWidth(360);
    // Matches the object name given to the content widget above; renaming one without the other
    // brings back the default background.
    scroll->setStyleSheet(u"QScrollArea, #reportContent { background: transparent; }"_s);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    // Tall enough for everything on a normal screen; the scroll only matters on a small one.
    scroll->setMinimumHeight(std::min(content->sizeHint().height(), 420));
    body()->addWidget(scroll);

    auto* cancel = addButton(u"reportCancel"_s, u"取消"_s, false, false);
    _send = addButton(u"reportSubmit"_s, u"送出"_s, true, false);
    // Keeps the button wide enough for the spinner while its text is empty.
    _send->setMinimumWidth(72);
    // A child of the button outside any layout, so the busy handler below has to place it by hand.
    _sending = new MirtSpinner(16, 2, _send);
    _sending->setColor(c.onPrimary);
    _sending->hide();
    connect(cancel, &QPushButton::clicked, this, [this] { finish(MirtDialogResult::no); });
    connect(_send, &QPushButton::clicked, this, [this] { mirtSpawn(submit(), u"report message"_s); });
    // Locks the inputs while a report is being sent, so that what is on screen stays what was
    // sent. The send button is left to refresh, which also takes the chosen reason into account.
    connect(this, &MirtDialog::busyChanged, this, [this](bool busy) {
        for (auto* row : _reasons->buttons()) row->setEnabled(!busy);
        _note->setReadOnly(busy);
        _note->setEnabled(!busy);
        _alsoBlock->setEnabled(!busy);
        _send->setText(busy ? QString() : u"送出"_s);
        _sending->move((_send->width() - _sending->width()) / 2, (_send->height() - _sending->height()) / 2);
        _sending->setVisible(busy);
        refresh();
    });
    // Shows the counter at 0 and keeps the send button disabled until a reason is chosen.
    refresh();
}

// Works everything out from the current note, busy state and reason, so it can be called after any
// change and in any order.
void MirtReportDialog::refresh() {
    const auto count = mirtCodePointCount(_note->toPlainText());
    _counter->setText(u"%1/%2"_s.arg(count).arg(kReportNoteLimit));
    _send->setEnabled(!isBusy() && _reason.has_value());
}

QCoro::Task<std::optional<bool>> MirtReportDialog::ask(QWidget* parent, MirtReportSubmit send) {
    auto* dialog = new MirtReportDialog(parent, std::move(send));
    // The check box is read at the moment of acceptance, because the dialog may be gone when the
    // wait below ends. The shared flag outlives it.
    auto alsoBlock = std::make_shared<bool>(false);
    connect(dialog, &QDialog::accepted, dialog,
            [dialog, alsoBlock] { *alsoBlock = dialog->_alsoBlock->isChecked(); });
    // The base class has to be named: the static ask of this class hides the member function of
    // the same name.
    auto waiting = dialog->MirtDialog::ask();
    const auto result = co_await std::move(waiting);
    // An empty result stands for no report sent, which callers must keep apart from false, a
    // report without a block.
    if (result != MirtDialogResult::yes) co_return std::nullopt;
    co_return std::optional<bool>(*alsoBlock);
}

QCoro::Task<void> MirtReportDialog::submit() {
    // Also stops a second click that arrives while the first report is still on its way.
    if (isBusy() || !_reason || !_submit) co_return;
    const QPointer<MirtReportDialog> self(this);
    _error->hide();
    setBusy(true);
    // A copy in the coroutine's frame: the member dies with the dialog, which can be closed during
    // the wait.
    const MirtReportSubmit send = _submit;
    std::exception_ptr failure;
    try {
        auto sending = send(MirtReportBody{*_reason, _note->toPlainText()});
        co_await std::move(sending);
    } catch (...) {
        // Kept for later, since the failure is needed after the handler: for the log, the choice
        // of outcome and the error text.
        failure = std::current_exception();
    }
    if (failure) reportChatError(failure, {}, u"檢舉訊息失敗"_s);
    // Nothing below may run without the dialog; the failure has already been logged by then.
    if (!self) co_return;
    if (!failure) {
        // The only place that finishes with yes, so ask returns a value only for a report that was
        // sent.
        finish(MirtDialogResult::yes);
        co_return;
    }
    // The dialog stays open with the reason and note in place, so the user can send again; the
    // next attempt hides the error first.
    setBusy(false);
    _error->setText(u"檢舉失敗："_s + mirtErrorText(failure));
    _error->show();
}

// ---- block toggle ----

MirtBlockToggleTile::MirtBlockToggleTile(ProviderContainer& container, qint64 userId, QString name,
                                         QWidget* parent)
    : QAbstractButton(parent), _userId(userId), _name(std::move(name)) {
    setObjectName(u"blockToggle_"_s + QString::number(userId));
    setCursor(Qt::PointingHandCursor);
    // Makes entering and leaving with the mouse trigger a repaint, which the highlight in
    // paintEvent needs.
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);
    _icon = new QLabel;
    _icon->setFixedSize(24, 24);
    row->addWidget(_icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = new QLabel;
    _title->setObjectName(u"blockToggleTitle"_s);
    _subtitle = new QLabel;
    _subtitle->setObjectName(u"blockToggleSubtitle"_s);
    texts->addWidget(_title);
    texts->addWidget(_subtitle);
    row->addLayout(texts, 1);
    connect(this, &QAbstractButton::clicked, this, &MirtBlockToggleTile::act);
    // Must exist before the first render, which reads both providers through it; the labels above
    // must exist for the same reason.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

MirtBlockToggleTile::~MirtBlockToggleTile() = default;

QSize MirtBlockToggleTile::sizeHint() const { return {320, _subtitle->isVisible() ? 64 : 56}; }

void MirtBlockToggleTile::render() {
    // Copied so that the selectors below capture the id alone and not the tile.
    const qint64 id = _userId;
    _blocked = _scope->watch(mirtBlocksProvider, [id](const QSet<qint64>& ids) { return ids.contains(id); });
    const bool pending =
        _scope->watch(mirtBlockPendingProvider, [id](const QSet<qint64>& ids) { return ids.contains(id); });
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    const QString who = mirtPersonName(_name);
    // Blocking is shown in the error colour and unblocking in the normal one; while a change is
    // pending, the outline colour replaces either.
    const QColor tone = _blocked ? c.onSurface : c.error;
    _icon->setPixmap(MirtIcons::pixmap(_blocked ? u"lock_open"_s : u"block"_s, 24, pending ? c.outline : tone));
    _title->setText((_blocked ? u"解除封鎖 "_s : u"封鎖 "_s) + who);
    _title->setFont(theme.font(AppTextStyle::bodyLarge));
    _title->setStyleSheet(u"color: %1;"_s.arg((pending ? c.outline : tone).name()));
    _subtitle->setText(u"解除後會再看到對方的訊息"_s);
    _subtitle->setFont(theme.font(AppTextStyle::bodyMedium));
    _subtitle->setStyleSheet(u"color: %1;"_s.arg(c.onSurfaceVariant.name()));
    _subtitle->setVisible(_blocked);
    setAccessibleName(_title->text());
    // Disabled while a change for this user is pending, so a second click cannot start another.
    setEnabled(!pending);
    // sizeHint depends on whether the subtitle shows, so the surrounding layout has to ask again.
    updateGeometry();
}

// Unblocking starts at once, while blocking asks for confirmation first. The choice rests on
// _blocked from the last render, the same state the title shows. A handle is passed on instead of
// a reference, so that blocksOf can notice when the container has gone.
void MirtBlockToggleTile::act() {
    const ProviderContainerHandle container = _scope->container().handle();
    if (_blocked) {
        mirtSpawn(mirtUnblockUser(this, container, _name, _userId), u"unblock user"_s);
    } else {
        mirtSpawn(confirmMirtBlock(this, container, _name, _userId), u"block user"_s);
    }
}

void MirtBlockToggleTile::paintEvent(QPaintEvent*) {
    // Paints only the hover highlight; the icon and texts are child labels that draw themselves.
    if (!underMouse() || !isEnabled()) return;
    QPainter p(this);
    QColor hover = AppTheme::of(this).colors.onSurface;
    hover.setAlphaF(0.08f);
    p.fillRect(rect(), hover);
}
