/*
 * Feeds the message list from the pane's current ConversationView and draws its rows. render()
 * turns the view's rows, last one first, into keyed items, each message with a Look that records
 * what it shows beyond its own content, and gives them to the model. The list then calls create()
 * and update(), which read the live view again to fill the widgets. A running to-do change skips
 * the model: setTodoBusy() refreshes the affected bubbles directly.
 */
#include "features/chats/conversation/conversation_timeline_rows.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/mirt_button.h"
#include "core/widgets/mirt_icons.h"
#include "features/chat/logic/files/mirt_rotation.h"
#include "features/chat/logic/mirt_display_order.h"
#include "features/chat/views/cards/mirt_system_cards.h"
#include "features/chat/views/message/message_bubble.h"
#include "features/chat/views/message/system_message_line.h"
#include "features/chats/conversation/conversation_actions.h"
#include "features/chats/conversation/conversation_view.h"
#include "features/chats/conversation/timeline/conversation_list_model.h"
#include "features/chats/conversation/timeline/conversation_scroll.h"
#include "features/chats/conversation/timeline/conversation_scroll_widgets.h"
#include "foundation/async/spawn.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// topState() returns exactly one of these and updateTop() compares with ==, so they are not
// combined as flags. The number also serves as the top item's Look in render().
enum TopState { topLoading = 1, topRetry = 2, topGap = 4, topEnd = 8, topEndEmpty = 16, topEndBlocked = 32 };

// True for a sticker without a message id and without its picture data, when there is a lookup to
// find the picture with.
bool pendingStickerToResolve(const MirtConversationRow& row, const ConversationView& view) {
    const auto& v = row.message.message;
    return !row.isDay() && view.stickerLookup && v.id.isEmpty() && v.kind == MirtMessageKind::sticker &&
           !v.sticker();
}

}  // namespace

ConversationTimelineRows::ConversationTimelineRows(MirtTimelineView* list, const ConversationView& view,
                                                   MirtClock& clock,
                                                   std::shared_ptr<const MirtSystemCards> systemCards,
                                                   ConversationActions* actions, ConversationScroll* scroll,
                                                   std::function<QDateTime()> now, QObject* parent)
    : QObject(parent),
      _list(list),
      _view(view),
      _clock(clock.handle()),
      _systemCards(std::move(systemCards)),
      _actions(actions),
      _scroll(scroll),
      _now(std::move(now)) {
    _model = new MirtConversationListModel(this);
    // The filter reads _livePollRows at each call, so render() can change the set without
    // installing the filter again.
    _list->setAnchorFilter([this](const QString& key) { return !_livePollRows.contains(key); });
    // Set before the model, so that the list has a factory when it first sees rows.
    _list->setRowFactory(this);
    _list->setModel(_model);
}

ConversationTimelineRows::~ConversationTimelineRows() {
    // The list asks its factory (this) for rows until it goes.
    if (_list) {
        _list->setRowFactory(nullptr);
        // The filter captures this as well, so it must go together with the factory.
        _list->setAnchorFilter({});
    }
}

// Finds the row key of a message and records it on first sight. Say a local copy is stored as
// "local:abc" and its delivered message arrives under key K with clientMsgId "abc": the old entry
// is removed and K maps to "local:abc". Later calls with K find that entry directly.
QString ConversationTimelineRows::rowKeyFor(const ChatMessage& item) {
    const QString key = item.key();
    if (const auto it = _rowKeys.constFind(key); it != _rowKeys.cend()) return *it;
    // A sent message takes over the row of its local copy, so the row keeps its widget.
    const auto& v = item.message;
    if (!v.id.isEmpty() && v.clientMsgId) {
        const QString local = u"local:"_s + *v.clientMsgId;
        if (const auto it = _rowKeys.constFind(local); it != _rowKeys.cend()) {
            // Copied before the erase, which destroys the entry the iterator points to.
            const QString rowKey = *it;
            _rowKeys.erase(it);
            _rowKeys.insert(key, rowKey);
            return rowKey;
        }
    }
    _rowKeys.insert(key, key);
    return key;
}

void ConversationTimelineRows::pruneRowKeys() {
    // Only the loaded window keeps keys, so a long session does not grow them without bound.
    QSet<QString> live;
    for (const auto& row : std::as_const(_view.rows)) {
        if (!row.isDay()) live.insert(row.message.key());
    }
    for (auto it = _rowKeys.begin(); it != _rowKeys.end();) {
        it = live.contains(it.key()) ? std::next(it) : _rowKeys.erase(it);
    }
}

// Collects the room state that any row may depend on, for comparison with the last render. A view
// field newly used in bubbleParams() belongs here or in the row's Look, otherwise its change alone
// does not mark the rows as changed.
ConversationTimelineRows::Shared ConversationTimelineRows::shared() const {
    Shared s;
    // Compared by address: a new services object redraws the rows, while a change inside the same
    // object does not.
    s.services = _view.services.get();
    s.myId = _view.myId;
    s.isDirect = _view.isDirect;
    s.locked = _view.locked;
    s.archived = _view.archived;
    s.readOnly = _view.readOnly;
    s.peerBlocked = _view.peerBlocked;
    s.isStaff = _view.isStaff;
    s.canCall = _view.canCall;
    s.canStartCallNow = _view.canStartCallNow;
    // Without a room the defaults of Shared stand, such as the plain member role.
    if (const auto& room = _view.room) {
        s.roomType = room->type;
        s.myRole = room->myRole;
        s.official = room->official.has_value();
        // A missing canView, or one that is not a JSON boolean, counts as no.
        s.mayViewBugReport = room->bugReport && room->bugReport->value(u"canView"_s).isBool() &&
                             room->bugReport->value(u"canView"_s).toBool(false);
    }
    s.blocked = _view.blocked;
    s.memberIds = _view.memberIds;
    s.nameById = _view.nameById;
    return s;
}

int ConversationTimelineRows::topState() const {
    const auto& t = _view.timeline;
    // Tested first, so a retry shows the spinner even if the earlier failure is still recorded.
    if (t.loadingOlder()) return topLoading;
    if (_scroll && _scroll->olderFailed() && t.hasOlder() && t.loaded()) return topRetry;
    // A timeline that has not loaded also gets the plain gap, so that no end text appears before
    // its content is known.
    if (t.hasOlder() || !t.loaded()) return topGap;
    if (!_view.rows.isEmpty()) return topEnd;
    // No rows although raw messages exist means that they were all filtered out, which is shown as
    // the blocked case.
    return t.rawMessages().isEmpty() ? topEndEmpty : topEndBlocked;
}

void ConversationTimelineRows::render() {
    // The generation goes into the Look of each message, so one changed field marks them all. If
    // it moves from 3 to 4, a row with the same message still differs from its old item.
    if (auto next = shared(); !(next == _shared)) {
        _shared = std::move(next);
        ++_sharedGeneration;
    }
    const auto highlightId = _scroll ? _scroll->highlightId() : std::nullopt;
    QList<MirtConversationListModel::Item> items;
    items.reserve(_view.rows.size());
    // Walking backwards, this holds the message that follows a divider in the view. Rows of day,
    // A, B become items B, A and "day:A". When an older message Z of the same day is loaded, the
    // divider's key becomes "day:Z".
    QString nextMessageKey;
    for (qsizetype i = _view.rows.size() - 1; i >= 0; --i) {
        const auto& row = _view.rows[i];
        if (row.isDay()) {  // a divider shows its label only
            items.append({u"day:"_s + nextMessageKey, row});
            continue;
        }
        MirtConversationListModel::Look look;
        look.frame = _sharedGeneration;
        const QString key = rowKeyFor(row.message);
        nextMessageKey = key;
        const auto& v = row.message.message;
        // Both ids must be known; a message without a sender is never mine.
        const bool mine = v.senderId && _view.myId && *v.senderId == *_view.myId;
        look.readLabel = mirtReadLabel(v, mine, _view.isGroup, _view.reads);
        if (v.senderId) look.avatar = _view.avatarById.value(*v.senderId, std::nullopt);
        // A message without an id is not highlighted.
        look.highlighted = highlightId && !v.id.isEmpty() && *highlightId == v.id;
        // A sticker still being sent shows the picture my packs give it, so the row changes with them.
        if (pendingStickerToResolve(row, _view)) {
            // Resolved on a copy, so the view's own row stays as it was while the item carries the
            // picture to compare.
            MirtConversationRow resolved = row;
            resolved.message = mirtResolvePendingSticker(row.message, _view.stickerLookup);
            items.append({key, std::move(resolved), look});
        } else {
            items.append({key, row, look});
        }
    }
    // Must follow the loop above. On delivery the local copy has left the view's rows, so pruning
    // earlier would drop its entry before rowKeyFor() could hand the row key over.
    pruneRowKeys();
    // Live polls move on their own in the display order, so they never hold the list still; the
    // old ones count until the new list is in.
    QSet<QString> livePolls;
    for (const auto& item : std::as_const(items)) {
        if (item.row && !item.row->isDay() && mirtDisplayActivityTime(item.row->message.message)) {
            livePolls.insert(item.key);
        }
    }
    // The anchor filter may be asked while setItems() runs. With P live before and Q live now,
    // both are excluded during the call and only Q afterwards.
    _livePollRows += livePolls;
    MirtConversationListModel::Look top;
    // With the state in the Look, a change from loading to retry alters the top item even when no
    // message changed.
    top.frame = quint64(topState());
    _model->setItems(std::move(items), std::move(top));
    _livePollRows = std::move(livePolls);
}

// Needs _view.room to be set, since it is dereferenced here; setTodoBusy() tests that before
// calling. The parameters come from the view as it is now, not from the item's Look.
MirtBubbleParams ConversationTimelineRows::bubbleParams(const MirtConversationRow& row) {
    const auto& m = row.message;
    const auto& v = m.message;
    const auto& room = *_view.room;
    MirtBubbleParams p;
    p.message = m;
    p.services = _view.services;
    // An item that render() has already resolved carries its sticker and skips this. One that
    // found no picture then gets another try with the current lookup.
    if (_view.stickerLookup && v.id.isEmpty() && v.kind == MirtMessageKind::sticker && !v.sticker()) {
        p.message = mirtResolvePendingSticker(m, _view.stickerLookup);
    }
    p.todoBusy = !v.id.isEmpty() && v.todo && _todoBusy.contains(v.id);
    p.mine = v.senderId && _view.myId && *v.senderId == *_view.myId;
    p.myUserId = _view.myId;
    p.groupStart = row.groupStart;
    p.showName = row.showName;
    if (v.senderId) p.avatarUrl = _view.avatarById.value(*v.senderId, std::nullopt);
    // The same call as in render(), so the Look compares the very label that the bubble draws.
    p.readLabel = mirtReadLabel(v, p.mine, _view.isGroup, _view.reads);
    const auto highlightId = _scroll ? _scroll->highlightId() : std::nullopt;
    p.highlighted = highlightId && !v.id.isEmpty() && *highlightId == v.id;
    p.quoteFromBlocked = mirtReplyFromBlocked(v, _view.blocked, _view.myId);
    p.mayManage = room.myRole == MirtMemberRole::owner || room.myRole == MirtMemberRole::admin;
    p.directRoom = _view.isDirect;
    p.roomName = room.name;
    p.now = _now;
    p.blockedUsers = _view.blocked;
    p.canRotate = mirtCanRotateMessage(v, v.id.isEmpty(), _view.myId, !_view.locked && !_view.archived);
    p.canSend = !_view.locked && !_view.readOnly && !_view.peerBlocked;
    p.desktop = true;
    p.mayViewBugReport = room.bugReport && room.bugReport->value(u"canView"_s).toBool(false) == true &&
                         room.bugReport->value(u"canView"_s).isBool();
    const ChatMessage listed = m;
    // A guarded pointer, because the bubble keeps the callback and may outlive the actions.
    QPointer<ConversationActions> actions(_actions);
    p.onMenu = [actions, listed](QWidget* box, QPoint pos) -> QCoro::Task<void> {
        // Gives the caller a task that is already able to finish, so it can await the menu either
        // way. The inner lambda captures nothing, so its task does not depend on the temporary
        // closure.
        if (!actions) return []() -> QCoro::Task<void> { co_return; }();
        return actions->openMenu(listed, box, pos);
    };
    if (_actions) _actions->fillBubbleActions(p, listed);
    // A copy, since the pane replaces the view in place. It shares its data with the view's hash
    // until one of them changes, so a copy for each bubble costs little.
    const auto names = _view.nameById;
    p.nameOf = [names](qint64 id) -> std::optional<QString> {
        const auto it = names.constFind(id);
        return it == names.cend() ? std::nullopt : std::optional<QString>(*it);
    };
    return p;
}

QWidget* ConversationTimelineRows::create(const QModelIndex& index, QWidget* parent) {
    const auto& item = _model->itemAt(index.row());
    // The one item without a row is the top of the history, so this test must come before the row
    // is read.
    if (!item.row) return buildTop(parent);
    const auto& row = *item.row;
    if (row.isDay()) return new DateDivider(*row.dayLabel, parent);
    const auto& v = row.message.message;
    if (v.kind == MirtMessageKind::system) {
        return new SystemMessageLine(v, _view.canCall, _view.isGroup, _view.archived, _systemCards, parent);
    }
    // Rows are built while the list lays out, inside the pane's life; the system clock stands in
    // only if the container's clock went first.
    auto* clock = _clock.get();
    return new MessageBubble(bubbleParams(row), clock ? *clock : MirtClock::system(), parent);
}

void ConversationTimelineRows::update(QWidget* widget, const QModelIndex& index) {
    const auto& item = _model->itemAt(index.row());
    if (!item.row) return updateTop(widget);
    const auto& row = *item.row;
    // The class that create() chose decides what is refreshed; the widget is updated in place and
    // not replaced.
    if (auto* day = qobject_cast<DateDivider*>(widget)) {
        if (row.isDay()) day->setLabel(*row.dayLabel);
    } else if (auto* line = qobject_cast<SystemMessageLine*>(widget)) {
        line->setMessage(row.message.message, _view.canCall, _view.isGroup, _view.archived);
    } else if (auto* bubble = qobject_cast<MessageBubble*>(widget)) {
        bubble->setParams(bubbleParams(row));
    }
}

// Builds the spinner, retry button, gap and end label together, and leaves it to updateTop() to
// show the right one. updateTop() finds them by object name and uses them directly, so the names
// must match in both places.
QWidget* ConversationTimelineRows::buildTop(QWidget* parent) {
    auto* top = new QWidget(parent);
    top->setObjectName(u"historyTop"_s);
    auto* layout = new QVBoxLayout(top);
    layout->setContentsMargins(16, 8, 16, 8);
    auto* spinner = new ConversationSpinner(20, 2);
    spinner->setObjectName(u"loadingOlder"_s);
    // Adding a widget to the layout also makes it a child of top, which findChild() in updateTop()
    // relies on.
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    auto* retry = new QPushButton(MirtIcons::icon(u"refresh"_s), u"重試載入"_s);
    retry->setObjectName(u"retryLoadOlder"_s);
    mirtStyleButton(retry, MirtButtonStyle::text);
    connect(retry, &QPushButton::clicked, this, [this] {
        if (_scroll) _scroll->retryOlder();
    });
    layout->addWidget(retry, 0, Qt::AlignCenter);
    auto* gap = new QWidget;
    gap->setObjectName(u"historyGap"_s);
    gap->setFixedHeight(24);
    layout->addWidget(gap);
    auto* end = new QLabel(top);
    end->setObjectName(u"historyEnd"_s);
    end->setFont(AppTheme::of(top).font(AppTextStyle::bodySmall));
    end->setAlignment(Qt::AlignCenter);
    layout->addWidget(end);
    updateTop(top);
    return top;
}

void ConversationTimelineRows::updateTop(QWidget* top) {
    const int state = topState();
    auto* end = top->findChild<QLabel*>(u"historyEnd"_s);
    top->findChild<QWidget*>(u"loadingOlder"_s)->setVisible(state == topLoading);
    top->findChild<QPushButton*>(u"retryLoadOlder"_s)->setVisible(state == topRetry);
    top->findChild<QWidget*>(u"historyGap"_s)->setVisible(state == topGap);
    // The three end states share one label, so each state shows exactly one of the four parts:
    // topRetry shows just the button, topEndEmpty just the label.
    const bool showEnd = state == topEnd || state == topEndEmpty || state == topEndBlocked;
    end->setVisible(showEnd);
    if (showEnd) {
        end->setText(state == topEnd        ? u"沒有更早的訊息了"_s
                     : state == topEndEmpty ? u"還沒有訊息，打聲招呼吧！"_s
                                            : u"訊息皆來自已封鎖的使用者"_s);
        // The colour is taken from the theme again on each refresh that shows the text.
        QPalette pal = end->palette();
        pal.setColor(QPalette::WindowText, AppTheme::of(end).colors.onSurfaceVariant);
        end->setPalette(pal);
    }
}

void ConversationTimelineRows::setTodoBusy(const QSet<QString>& busy) {
    // Ids that are in only one of the two sets. Going from a, b to b, c gives c and a, so the
    // bubble of b is left alone.
    QSet<QString> changed = (busy - _todoBusy) + (_todoBusy - busy);
    // Stored before the redraw, because bubbleParams() reads it, and also before the early return,
    // so bubbles built later pick it up.
    _todoBusy = busy;
    if (changed.isEmpty() || !_view.room) return;
    for (int r = 0; r < _model->rowCount(); ++r) {
        const auto& item = _model->itemAt(r);
        if (!item.row || item.row->isDay()) continue;
        const auto& v = item.row->message.message;
        if (v.id.isEmpty() || !changed.contains(v.id)) continue;
        // A row without a widget gives null and is skipped; it gets its busy state when create()
        // builds it.
        if (auto* bubble = qobject_cast<MessageBubble*>(_list->rowWidget(item.key))) {
            bubble->setParams(bubbleParams(*item.row));
        }
    }
}
