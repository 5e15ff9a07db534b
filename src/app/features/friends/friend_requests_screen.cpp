/*
 * Shows the pending friend requests and lets the user answer, withdraw or block them. A stack
 * holds four pages (loading, failed, empty, list), and render() picks one from the state of the
 * request provider, rebuilding the rows only when the list differs. The actions run as coroutines
 * that mark one request as running, call the server and then invalidate providers, so the rows
 * change through render() and not by hand. The screen can be destroyed during any wait, so the
 * coroutines hold a guarded pointer and check it again before touching the screen.
 */
#include "features/friends/friend_requests_screen.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_spinner.h"
#include "core/widgets/overlays/mirt_dialog.h"
#include "core/widgets/pages/mirt_page_bar.h"
#include "core/widgets/refresh/mirt_pull_to_refresh.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/friends/data/mirt_friends_api.h"
#include "features/friends/friend_page_widgets.h"
#include "features/friends/friend_providers.h"
#include "features/friends/mirt_friend_errors.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/watch_scope.h"
#include "foundation/text/text.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The context only lends its theme. The label has no parent until a layout on a widget takes it,
// and its font and colour are fixed here.
QLabel* requestsLabel(const QString& text, AppTextStyle style, const QColor& colour, QWidget* context) {
    auto* label = new QLabel(text);
    label->setFont(AppTheme::of(context).font(style));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QPushButton* requestsButton(const QString& key, const QString& text, MirtButtonStyle style) {
    auto* button = new QPushButton(text);
    button->setObjectName(key);
    mirtStyleButton(button, style);
    return button;
}

// A centred note (with an optional button) in place of the list.
QWidget* requestsNote(const QString& key, const QString& icon, QLabel* text, QWidget* button, QWidget* context) {
    const auto& c = AppTheme::of(context).colors;
    auto* page = new QWidget;
    page->setObjectName(key);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(12);
    // With 300 pixels to spare, 100 go above the note and 200 below the last item, so it sits a
    // little over the middle.
    layout->addStretch(1);
    auto* picture = new QLabel;
    picture->setPixmap(MirtIcons::pixmap(icon, 48, c.outline, context->devicePixelRatioF()));
    picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    if (button) layout->addWidget(button, 0, Qt::AlignCenter);
    layout->addStretch(2);
    return page;
}

// makeRow() builds row names from this and updateButtons() looks them up, so both must use the
// same format.
QString requestsId(qint64 id) { return QString::number(id); }

}  // namespace

FriendRequestsScreen::FriendRequestsScreen(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container.handle()) {
    setObjectName(u"friendRequestsScreen"_s);
    const auto& c = AppTheme::of(this).colors;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(mirtPageBar(container, u"好友邀請"_s));

    _stack = new QStackedWidget;
    _loading = new QWidget;
    _loading->setObjectName(u"friendRequestsLoading"_s);
    auto* loadingLayout = new QVBoxLayout(_loading);
    loadingLayout->addWidget(new MirtSpinner(32, 3, _loading), 0, Qt::AlignCenter);
    _stack->addWidget(_loading);

    _failedText = requestsLabel(QString(), AppTextStyle::bodyMedium, c.onSurfaceVariant, this);
    _failedText->setObjectName(u"friendRequestsError"_s);
    auto* retry = requestsButton(u"friendRequestsRetry"_s, u"重試"_s, MirtButtonStyle::tonal);
    connect(retry, &QPushButton::clicked, this, [this] {
        // Invalidating is enough to retry: the scope watches this provider and calls render() when
        // its state changes.
        if (auto* c = _container.get()) c->invalidate(friendRequestsProvider);
    });
    _failed = requestsNote(u"friendRequestsFailed"_s, u"error_outline"_s, _failedText, retry, this);
    _stack->addWidget(_failed);

    auto* emptyText = requestsLabel(u"目前沒有待處理的好友邀請"_s, AppTextStyle::bodyLarge, c.onSurfaceVariant, this);
    emptyText->setObjectName(u"friendRequestsEmptyText"_s);
    _empty = requestsNote(u"friendRequestsEmpty"_s, u"people_outline"_s, emptyText, nullptr, this);
    _stack->addWidget(_empty);

    QVBoxLayout* column = nullptr;
    auto* scroll = friendPageScroll(&column);
    scroll->setObjectName(u"friendRequestsList"_s);
    _rows = column;
    _rows->setSpacing(8);
    // This stretch stays last and holds the rows at the top. rebuild() inserts from index 0,
    // always in front of it.
    _rows->addStretch(1);
    _listPage = scroll;
    _stack->addWidget(_listPage);

    const QPointer<FriendRequestsScreen> self(this);
    // The gesture gets a guarded pointer because its callback may run when the screen is already
    // going away.
    _pull = new MirtPullToRefresh(_stack, [self] { return reload(self); });
    _pull->track(scroll);
    layout->addWidget(_pull, 1);

    // Made after all the pages, since its callback fills and switches them, and before the first
    // render(), which watches through it.
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

FriendRequestsScreen::~FriendRequestsScreen() = default;

void FriendRequestsScreen::render() {
    const auto requests = _scope->watch(friendRequestsProvider);
    // The error is tested first, so a failed reload replaces even a list that is still known. The
    // rows and _shown are left alone, and a retry that brings the same list shows them again
    // without a rebuild.
    if (requests.hasError()) {
        _failedText->setText(u"載入好友邀請失敗："_s + mirtErrorText(requests.error()));
        _stack->setCurrentWidget(_failed);
        return;
    }
    if (!requests.hasValue()) {
        _stack->setCurrentWidget(_loading);
        return;
    }
    // An earlier list stays while a reload runs.
    const auto list = *requests.valueOrNull();
    if (list.isEmpty()) {
        _shown = list;
        // Drops the rows of the earlier list, which would otherwise stay alive behind the empty
        // page.
        rebuild({});
        _stack->setCurrentWidget(_empty);
        return;
    }
    // An equal list keeps its widgets, and with them the keyboard focus on a button.
    if (_shown != list) {
        _shown = list;
        rebuild(list);
    }
    // Fresh rows start enabled, so the row of a running action has to be disabled again.
    updateButtons();
    _stack->setCurrentWidget(_listPage);
}

// Replaces every header and row with new ones, incoming group first. Within a group the order of
// the given list is kept, and an empty group gets no header.
void FriendRequestsScreen::rebuild(const QList<MirtFriendRequestView>& requests) {
    for (QWidget* row : std::as_const(_rowWidgets)) {
        _rows->removeWidget(row);
        // Deletion waits for the event loop, so without hiding, the old row would stay visible
        // over the new ones until then.
        row->hide();
        // Later: a row's own button may be what led here.
        row->deleteLater();
    }
    _rowWidgets.clear();
    const auto& c = AppTheme::of(this).colors;
    QList<MirtFriendRequestView> incoming;
    QList<MirtFriendRequestView> outgoing;
    for (const auto& r : requests) {
        (r.direction == MirtFriendRequestDirection::incoming ? incoming : outgoing).append(r);
    }
    // The next free position in the column. Two incoming requests and one outgoing give a header
    // at 0, rows at 1 and 2, a header at 3 and a row at 4, which leaves the stretch at 5.
    int at = 0;
    const auto section = [&](const QString& key, const QString& title, const QList<MirtFriendRequestView>& group) {
        if (group.isEmpty()) return;
        auto* header = requestsLabel(title + u"（"_s + QString::number(group.size()) + u"）"_s,
                                     AppTextStyle::titleSmall, c.primary, this);
        header->setObjectName(key);
        // Whichever group comes first gets the small top margin, so a lone outgoing group does not
        // start with a gap of 16.
        header->setContentsMargins(4, at == 0 ? 4 : 16, 0, 4);
        _rows->insertWidget(at++, header);
        _rowWidgets.append(header);
        for (const auto& r : group) {
            QWidget* row = makeRow(r);
            _rows->insertWidget(at++, row);
            _rowWidgets.append(row);
        }
    };
    section(u"friendRequestsIncomingHeader"_s, u"收到的邀請"_s, incoming);
    section(u"friendRequestsOutgoingHeader"_s, u"送出的邀請"_s, outgoing);
}

// Builds one card. An incoming request gets three answers under the name, an outgoing one a
// waiting note and a cancel button at the side. The caller places the card in the column, which
// gives it its parent.
QWidget* FriendRequestsScreen::makeRow(const MirtFriendRequestView& request) {
    const auto& theme = AppTheme::of(this);
    const QString id = requestsId(request.id);
    const QString name = mirtCleanDisplayText(request.user.name);
    auto* row = new FriendCard;
    row->setObjectName(u"friendRequest_"_s + id);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(16, 12, 16, 12);
    rowLayout->setSpacing(12);
    rowLayout->addWidget(new MirtAvatar(name, request.user.avatar, 22), 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(6);
    auto* nameLabel = new FriendElidedLabel(name);
    nameLabel->setFont(theme.font(AppTextStyle::titleMedium));
    text->addWidget(nameLabel);
    const bool incoming = request.direction == MirtFriendRequestDirection::incoming;
    if (incoming) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        auto* accept = requestsButton(u"friendAccept_"_s + id, u"接受"_s, MirtButtonStyle::filled);
        auto* reject = requestsButton(u"friendReject_"_s + id, u"拒絕"_s, MirtButtonStyle::tonal);
        auto* block = requestsButton(u"friendBlock_"_s + id, u"封鎖"_s, MirtButtonStyle::textDestructive);
        const qint64 requestId = request.id;
        connect(accept, &QPushButton::clicked, this, [this, requestId] { act(Action::accept, requestId); });
        connect(reject, &QPushButton::clicked, this, [this, requestId] { act(Action::reject, requestId); });
        // Captures the whole request by value: the question needs the name and the block needs the
        // user's id, while the list this reference points into does not outlive the rebuild.
        connect(block, &QPushButton::clicked, this, [this, request] { askBlock(request); });
        buttons->addWidget(accept);
        buttons->addWidget(reject);
        buttons->addWidget(block);
        buttons->addStretch(1);
        text->addLayout(buttons);
        rowLayout->addLayout(text, 1);
    } else {
        text->setSpacing(2);
        auto* waiting = requestsLabel(u"等待對方回覆"_s, AppTextStyle::bodySmall, theme.colors.onSurfaceVariant, this);
        text->addWidget(waiting);
        rowLayout->addLayout(text, 1);
        auto* cancel = requestsButton(u"friendCancel_"_s + id, u"取消邀請"_s, MirtButtonStyle::text);
        const qint64 requestId = request.id;
        connect(cancel, &QPushButton::clicked, this, [this, requestId] { act(Action::cancel, requestId); });
        rowLayout->addWidget(cancel, 0, Qt::AlignVCenter);
    }
    return row;
}

// Disables the buttons of the running request's row and enables those of the others: with 42
// running, only friendRequest_42 is greyed. Headers are in the same list but hold no buttons. Call
// it after each change of _running.
void FriendRequestsScreen::updateButtons() {
    const QString running = _running ? requestsId(*_running) : QString();
    for (QWidget* row : std::as_const(_rowWidgets)) {
        const bool mine = !running.isEmpty() && row->objectName() == u"friendRequest_"_s + running;
        for (auto* button : row->findChildren<QPushButton*>()) button->setEnabled(!mine);
    }
}

// One action at a time for the whole screen: while one runs, clicks on other rows are ignored
// although their buttons look enabled. _running is set before the coroutine starts, and the
// coroutine clears it.
void FriendRequestsScreen::act(Action action, qint64 requestId) {
    if (_running) return;
    _running = requestId;
    updateButtons();
    mirtSpawn(runAction(this, action, requestId));
}

QCoro::Task<void> FriendRequestsScreen::runAction(QPointer<FriendRequestsScreen> self, Action action,
                                                  qint64 requestId) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    const auto api = container->read(mirtFriendsApiProvider);
    std::exception_ptr failure;
    try {
        auto call = action == Action::accept   ? api->acceptRequest(requestId)
                    : action == Action::reject ? api->rejectRequest(requestId)
                                               : api->cancelRequest(requestId);
        co_await std::move(call);
    } catch (const std::exception&) {
        // Kept for later, because nothing may be shown until the screen is known to exist still.
        failure = std::current_exception();
    }
    // The pointer from before the wait may be stale by now, so it is fetched again.
    container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    if (failure) {
        showFriendError(self, mirtFriendErrorText(failure, u"這筆邀請已失效"_s));
        // What the server still holds replaces a request that has gone.
        container->invalidate(friendRequestsProvider);
    } else {
        if (action == Action::accept) showMirtMessage(self, u"你們已成為好友"_s);
        container->invalidate(friendRequestsProvider);
        // Runs after a reject or cancel too. Only an accept also shows a message.
        container->invalidate(friendsProvider);
    }
    self->_running.reset();
    self->updateButtons();
}

// Does not set _running, so an open question holds up no other action. The coroutine takes its own
// copy of the request, as the row and its captured one may be deleted while the dialog is open.
void FriendRequestsScreen::askBlock(const MirtFriendRequestView& request) {
    mirtSpawn(runBlock(this, request));
}

QCoro::Task<void> FriendRequestsScreen::runBlock(QPointer<FriendRequestsScreen> self, MirtFriendRequestView request) {
    const QString name = mirtSafeDisplayText(request.user.name);
    MirtConfirmSpec spec{.title = u"封鎖邀請者"_s,
                         .message = u"封鎖「"_s + name + u"」後，對方無法再邀請你或與你私聊。確定要封鎖嗎？"_s,
                         .actionLabel = u"封鎖"_s,
                         .destructive = true,
                         .key = u"friendBlock"_s,
                         .onConfirm = {},
                         .actionKey = u"friendBlockConfirm"_s};
    auto asking = MirtConfirmDialog::confirm(self, std::move(spec));
    const auto answer = co_await std::move(asking);
    auto* container = self ? self->_container.get() : nullptr;
    // A further action may have started while the question was open. In that case the block is
    // dropped even after a yes, which keeps to one action at a time.
    if (answer != MirtDialogResult::yes || !container || self->_running) co_return;
    self->_running = request.id;
    self->updateButtons();
    std::exception_ptr failure;
    try {
        const auto blocks = container->notifier(mirtBlocksProvider);
        // Takes the user's id, whereas _running holds the request's id, by which the row is found.
        auto blocking = blocks->block(request.user.id);
        co_await std::move(blocking);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    if (failure) {
        // Unlike in runAction(), a failure here leaves the request list as it is, without a
        // reload.
        showFriendError(self, mirtFriendErrorText(failure, std::nullopt, u"封鎖失敗，請稍後再試"_s));
    } else {
        showMirtMessage(self, u"已封鎖「"_s + name + u"」"_s);
        container->invalidate(friendRequestsProvider);
    }
    self->_running.reset();
    self->updateButtons();
}

// Hands the pull gesture a task that lasts as long as the reload. The screen is not used after the
// wait, so it needs no second check.
QCoro::Task<void> FriendRequestsScreen::reload(QPointer<FriendRequestsScreen> self) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    // Must come before the future is taken, or the wait could end at once on the list already
    // loaded.
    container->invalidate(friendRequestsProvider);
    try {
        auto loading = container->future(friendRequestsProvider);
        co_await std::move(loading);
    } catch (const std::exception&) {
        // The outcome shows through the provider's state.
    }
}
