/*
 * Shows the blocked people as one of three stacked pages: a spinner, a failure with its retry, or
 * a scrolling list. Each render() pass reads the fetched list, the local blocks and the pending
 * requests, picks the page, and hands the filtered list to rebuild(), which reuses rows by user id
 * and asks makeRow() for the new ones. The two coroutines never touch rows; they act through the
 * container. They hold the screen through a QPointer, since it may be destroyed while they are
 * suspended.
 */
#include "features/settings/blocked_users_screen.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/pages/mirt_page_bar.h"
#include "core/widgets/refresh/mirt_pull_to_refresh.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/mirt_block_report.h"
#include "features/chat/views/mirt_error_text.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/watch_scope.h"
#include "foundation/text/text.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

QString blockedDisplayName(const MirtUserView& user) { return user.name.isEmpty() ? user.email : user.name; }

// One line cut with an ellipsis.
class BlockedElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;
    // A zero width lets the layout squeeze the label below its text's width; the height still
    // follows the font.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

protected:
    // The text is cut at paint time, so it follows each resize while text() keeps the full string.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        const QRect r = contentsRect();
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
    }
};

// Plain text keeps markup in a user's name or email from being interpreted. The theme comes from
// the context widget because the label has no parent yet at these calls.
QLabel* blockedLabel(QLabel* label, AppTextStyle style, const QColor& colour, QWidget* context) {
    label->setTextFormat(Qt::PlainText);
    label->setFont(AppTheme::of(context).font(style));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

}  // namespace

BlockedUsersScreen::BlockedUsersScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    setObjectName(u"blockedUsersScreen"_s);
    const auto& c = AppTheme::of(this).colors;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(mirtPageBar(container, u"封鎖名單"_s));

    _stack = new QStackedWidget;
    _loading = new QWidget;
    _loading->setObjectName(u"blockedLoading"_s);
    auto* loadingLayout = new QVBoxLayout(_loading);
    loadingLayout->addWidget(new MirtSpinner(32, 3, _loading), 0, Qt::AlignCenter);
    _stack->addWidget(_loading);

    _failed = new QWidget;
    _failed->setObjectName(u"blockedFailed"_s);
    auto* failedLayout = new QVBoxLayout(_failed);
    failedLayout->setContentsMargins(32, 32, 32, 32);
    failedLayout->setSpacing(12);
    failedLayout->addStretch(1);
    _failedText = blockedLabel(new QLabel, AppTextStyle::bodyMedium, c.onSurfaceVariant, this);
    _failedText->setObjectName(u"blockedError"_s);
    _failedText->setAlignment(Qt::AlignCenter);
    _failedText->setWordWrap(true);
    failedLayout->addWidget(_failedText);
    auto* retry = new QPushButton(u"重試"_s);
    retry->setObjectName(u"blockedRetry"_s);
    mirtStyleButton(retry, MirtButtonStyle::tonal);
    // The handle can come back null, so the container is fetched at click time, not captured.
    connect(retry, &QPushButton::clicked, this, [this] {
        if (auto* c = _container.get()) c->invalidate(mirtBlockedUsersProvider);
    });
    failedLayout->addWidget(retry, 0, Qt::AlignCenter);
    failedLayout->addStretch(2);
    _stack->addWidget(_failed);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(u"blockedScroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* canvas = new QWidget;
    canvas->setObjectName(u"blockedList"_s);
    _rows = new QVBoxLayout(canvas);
    _rows->setContentsMargins(0, 8, 0, 24);
    _rows->setSpacing(0);
    _empty = new QWidget;
    _empty->setObjectName(u"blockedEmpty"_s);
    _empty->setFixedHeight(240);
    auto* emptyLayout = new QVBoxLayout(_empty);
    auto* emptyText = blockedLabel(new QLabel(u"沒有封鎖任何人"_s), AppTextStyle::bodyLarge, c.onSurfaceVariant, this);
    emptyText->setObjectName(u"blockedEmptyText"_s);
    emptyLayout->addWidget(emptyText, 0, Qt::AlignCenter);
    // The placeholder and the stretch stay behind the rows, because rebuild() inserts at indexes
    // counted from 0. With two people the order is row 0, row 1, placeholder 2, stretch 3.
    _rows->addWidget(_empty);
    _rows->addStretch(1);
    scroll->setWidget(canvas);
    scroll->viewport()->setAutoFillBackground(false);
    canvas->setAutoFillBackground(false);
    _listPage = scroll;
    _stack->addWidget(_listPage);

    const QPointer<BlockedUsersScreen> self(this);
    _pull = new MirtPullToRefresh(_stack, [self] { return refreshList(self); });
    _pull->track(scroll);
    layout->addWidget(_pull, 1);

    // Comes last because render() needs both the scope and the widgets built above. The direct
    // call below makes the first watches and picks the first page.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

BlockedUsersScreen::~BlockedUsersScreen() = default;

void BlockedUsersScreen::render() {
    // All three are watched before the early return, so a pass that ends on the spinner or the
    // failure watches the same providers as one that shows the list.
    const auto fetched = _scope->watch(mirtBlockedUsersProvider);
    const auto blocked = _scope->watch(mirtBlocksProvider);
    const auto pending = _scope->watch(mirtBlockPendingProvider);
    // The value is tested before the error: a result that carries both stays on the list, and the
    // failure page is only for having nothing to show.
    if (!fetched.hasValue()) {
        if (fetched.hasError()) {
            _failedText->setText(u"載入封鎖名單失敗："_s + mirtErrorText(fetched.error()));
            _stack->setCurrentWidget(_failed);
        } else {
            _stack->setCurrentWidget(_loading);
        }
        return;
    }
    // A named copy: iterating the temporary optional's list would detach a destroyed list.
    const QList<MirtUserView> all = *fetched.valueOrNull();
    // Keeps the fetched order and drops whoever is no longer blocked locally: fetched 7, 9, 12
    // with local blocks 7 and 12 gives 7, 12. Someone blocked locally but absent from the fetched
    // list gets no row.
    QList<MirtUserView> users;
    for (const auto& user : all) {
        if (blocked.contains(user.id)) users.append(user);
    }
    // _shown starts unset, which differs even from an empty list, so the first pass with a value
    // always runs rebuild() and settles the placeholder.
    if (_shown != users) {
        _shown = users;
        rebuild(users);
    }
    // Runs outside the comparison above because requests start and end without the list changing.
    // It follows rebuild() so that new buttons get their state too and removed ones are already
    // out of the map.
    for (auto it = _buttons.cbegin(); it != _buttons.cend(); ++it) it.value()->setEnabled(!pending.contains(it.key()));
    _stack->setCurrentWidget(_listPage);
}

void BlockedUsersScreen::rebuild(const QList<MirtUserView>& users) {
    // Rows of people still listed stay (a row's own button may be what led here); the others go.
    QHash<qint64, QWidget*> kept;
    for (const auto& user : users) {
        // take() moves the row out of the map, so what remains in _rowById after this loop is
        // exactly the rows to remove.
        if (QWidget* row = _rowById.take(user.id)) kept.insert(user.id, row);
    }
    for (QWidget* row : std::as_const(_rowById)) {
        _rows->removeWidget(row);
        // Hidden at once because deleteLater() waits for the event loop. Deleting directly could
        // destroy a button whose click is still being handled.
        row->hide();
        row->deleteLater();
    }
    _rowById = kept;
    // Forgets the buttons of removed rows before those widgets are destroyed, so render() never
    // reaches a dangling pointer. erase() returns the next iterator, which keeps the walk valid.
    for (auto it = _buttons.begin(); it != _buttons.end();) {
        it = kept.contains(it.key()) ? std::next(it) : _buttons.erase(it);
    }
    _empty->setVisible(users.isEmpty());
    // Positions below i are already final, so each row is either in place or moved to i. Going
    // from 7, 9 to 9, 7: row 9 is found at 1, taken out and inserted at 0; row 7 is then at 1 and
    // stays.
    for (int i = 0; i < users.size(); ++i) {
        QWidget* row = _rowById.value(users[i].id);
        if (!row) {
            row = makeRow(users[i]);
            _rowById.insert(users[i].id, row);
        } else if (_rows->indexOf(row) == i) {
            continue;
        } else {
            _rows->removeWidget(row);
        }
        _rows->insertWidget(i, row);
    }
}

// Registers the unblock button in _buttons but leaves the row without a parent; rebuild() must
// store it in _rowById and insert it into the layout.
QWidget* BlockedUsersScreen::makeRow(const MirtUserView& user) {
    const auto& theme = AppTheme::of(this);
    const QString id = QString::number(user.id);
    const QString name = mirtCleanDisplayText(blockedDisplayName(user));
    auto* row = new QWidget;
    row->setObjectName(u"blockedUser_"_s + id);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(16, 10, 16, 10);
    rowLayout->setSpacing(16);
    rowLayout->addWidget(new MirtAvatar(name, user.avatar, 20), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = blockedLabel(new BlockedElidedLabel(name), AppTextStyle::bodyLarge, theme.colors.onSurface, this);
    title->setObjectName(u"blockedUserName_"_s + id);
    texts->addWidget(title);
    // Without a name the email is already the title, so a second line appears only when both
    // exist.
    if (!user.name.isEmpty() && !user.email.isEmpty()) {
        auto* email = blockedLabel(new BlockedElidedLabel(user.email), AppTextStyle::bodyMedium,
                                   theme.colors.onSurfaceVariant, this);
        email->setObjectName(u"blockedUserEmail_"_s + id);
        texts->addWidget(email);
    }
    rowLayout->addLayout(texts, 1);
    auto* button = new QPushButton(u"解除封鎖"_s);
    button->setObjectName(u"unblock_"_s + id);
    mirtStyleButton(button, MirtButtonStyle::tonal);
    const qint64 userId = user.id;
    // Name and id are captured by value because the user reference does not outlive the rebuild
    // that made the row.
    connect(button, &QPushButton::clicked, this, [this, name, userId] {
        mirtSpawn(unblock(this, name, userId), u"unblock"_s);
    });
    rowLayout->addWidget(button, 0, Qt::AlignVCenter);
    _buttons.insert(user.id, button);
    return row;
}

// The parameters are taken by value so they live in the coroutine's frame. The row is not removed
// here; it goes when render() finds the id missing from the blocks or the fetched list.
QCoro::Task<void> BlockedUsersScreen::unblock(QPointer<BlockedUsersScreen> self, QString name, qint64 userId) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    auto unblocking = mirtUnblockUser(self, container->handle(), name, userId);
    co_await std::move(unblocking);
}

QCoro::Task<void> BlockedUsersScreen::refreshList(QPointer<BlockedUsersScreen> self) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    // Invalidated before asking for the future, so that the wait is for a new fetch and not the
    // result already held.
    container->invalidate(mirtBlockedUsersProvider);
    std::exception_ptr failure;
    try {
        auto loading = container->future(mirtBlockedUsersProvider);
        co_await std::move(loading);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // The screen may have gone during the wait, so it is checked again before it becomes the
    // parent for the error.
    if (!self || !failure) co_return;
    showMirtError(self, u"重新整理封鎖名單"_s, failure);
}
