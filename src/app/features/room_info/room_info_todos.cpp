// The room's to-dos on the room information screen: open ones first, each box ticked as the
// to-do rules say for me, and ticking through mirtSetTodoState.
#include "core/config/theme/app_theme.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/logic/tasks/mirt_todo_labels.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/chat/views/cards/mirt_todo_views.h"
#include "features/room_info/room_info_screen.h"
#include "features/room_info/room_info_view.h"
#include "features/room_info/room_info_widgets.h"
#include "features/room_info/room_message_sections.h"
#include "features/room_info/room_note_row.h"
#include "features/todos/mirt_set_todo_state.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Empties the column so that render can fill it again. takeAt(0) moves the remaining items up, so
// asking for index 0 until it returns null reaches them all.
void roomTodosClear(QVBoxLayout* column) {
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The box that was just clicked may be inside: hidden and unnamed now, deleted later.
            w->hide();
            for (auto* keyed : w->findChildren<QWidget*>()) keyed->setObjectName(QString());
            w->setObjectName(QString());
            w->deleteLater();
        }
        // takeAt gives up ownership of the layout item. Deleting the item does not delete its
        // widget, which is why the widget is handled separately above.
        delete item;
    }
}

}  // namespace

// Holds what a redraw depends on and can change during the section's life. _readOnly is left out
// because it is set once in the constructor; a value that starts to vary must be added here, or
// render will skip its changes.
struct RoomTodosSection::Look {
    QList<MirtMessageView> todos;
    std::optional<qint64> myId;
    QSet<QString> busy;
    bool operator==(const Look&) const = default;
};

// The scope has to exist before the first render, which dereferences it to read the providers.
RoomTodosSection::RoomTodosSection(ProviderContainer& container, qint64 roomId, std::optional<qint64> myId, bool readOnly,
                                   RoomMessageSectionActions actions, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _roomId(roomId), _myId(myId), _readOnly(readOnly),
      _actions(std::move(actions)) {
    setObjectName(u"roomTodosSection"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

RoomTodosSection::~RoomTodosSection() = default;

// Reads all inputs first, returns if they equal the last drawn ones, and otherwise rebuilds every
// row. The watches come before that early return, so each run makes them.
void RoomTodosSection::render() {
    auto& s = *_scope;
    Look look;
    look.myId = _myId;
    // While there is no value, the list counts as empty and the section shows its empty line.
    const auto todos = s.watch(mirtRoomTodosProvider(_roomId)).valueOrNull().value_or(QList<MirtMessageView>{});
    const auto blocked = s.watch(mirtBlocksProvider);
    look.busy = s.watch(mirtTodoBusyProvider).valueOrNull().value_or(QSet<QString>{});
    // Blocked senders are removed before the list is ordered and counted, so the numbers in the
    // heading leave their to-dos out too.
    look.todos = mirtTodosCheckedLast(mirtHideBlockedViews(todos, blocked, look.myId), look.myId);
    if (_shown && *_shown == look) return;
    _shown = std::make_unique<Look>(look);

    roomTodosClear(_column);
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    // With five to-dos of which two are open, this reads "待辦（2 項未完成／共 5）".
    const QString heading = look.todos.isEmpty()
                                ? u"待辦"_s
                                : u"待辦（%1 項未完成／共 %2）"_s.arg(mirtOpenTodoCount(look.todos)).arg(look.todos.size());
    auto* headingLabel = new RoomInfoSectionTitle(heading, this);
    headingLabel->setObjectName(u"todosHeading"_s);
    _column->addWidget(headingLabel);
    if (look.todos.isEmpty()) _column->addWidget(roomNoteEmptyLine(u"todosEmpty"_s, u"沒有待辦"_s, this));
    const QFont small = theme.font(AppTextStyle::bodySmall);
    for (const auto& m : look.todos) {
        const QString summary = roomMessageSummary(m);
        auto* tile = new RoomNoteRow(u"todoTile_"_s + m.id, this);

        auto* box = new QCheckBox;
        box->setObjectName(u"todoTileCheck_"_s + m.id);
        box->setAccessibleName(u"待辦事項："_s + summary);
        box->setChecked(mirtTodoChecked(m, look.myId));
        // A box takes clicks only if the room is writable, this to-do is not in the busy set and
        // the to-do rules let this user change it. The busy set is part of Look, so a change there
        // redraws the boxes.
        box->setEnabled(!_readOnly && !look.busy.contains(m.id) && mirtTodoCanToggle(m, look.myId));
        // The message is captured by value, since the list it comes from ends with render. The
        // handler uses clicked, which setChecked does not emit, so putting the box back cannot
        // start a second request.
        connect(box, &QCheckBox::clicked, this, [this, box, m](bool ticked) {
            // The box shows the stored state; the change comes back through the to-dos watch.
            const QSignalBlocker quiet(box);
            // Qt has already flipped the box when clicked arrives: for an open to-do ticked is
            // true, the box goes back to unticked, and toggle asks for done.
            box->setChecked(!ticked);
            toggle(m, ticked);
        });
        auto* hint = new MirtTodoToggleHint(m, look.myId, box, tile);
        hint->setFixedSize(32, 32);
        // A tap on a box that cannot be ticked explains why; it does not open the message too.
        hint->setAttribute(Qt::WA_NoMousePropagation);
        if (QLayout* l = hint->layout()) l->setAlignment(box, Qt::AlignCenter);
        tile->row()->addWidget(hint, 0, Qt::AlignTop);

        auto* title = new RoomNoteTitle(summary, tile);
        title->setObjectName(u"todoTitle_"_s + m.id);
        QFont body = theme.font(AppTextStyle::bodyLarge);
        QColor ink = c.onSurface;
        // The strike follows the message's own done state, while the tick comes from
        // mirtTodoChecked for this user; the two are worked out separately.
        if (m.isTodoDone()) {
            body.setStrikeOut(true);
            ink.setAlphaF(0.6);
        }
        title->setFont(body);
        QPalette titleInk = title->palette();
        titleInk.setColor(QPalette::WindowText, ink);
        title->setPalette(titleInk);
        tile->texts()->addWidget(title);

        // With at least one assignee the line names them after the sender, as in "Ann・負責：", or
        // after "負責：" alone if the sender has no name. Without assignees only the sender is shown.
        if (mirtTodoAssigneeParts(m).total > 0) {
            const QString prefix = m.senderName.isEmpty() ? u"負責："_s : m.senderName + u"・負責："_s;
            auto* line = new MirtTodoAssigneeLine({m, small, c.onSurfaceVariant, prefix, nullptr, 1}, tile);
            line->setObjectName(u"todoAssignees_"_s + m.id);
            // Lets the press through to the row, so that a tap on this line opens the message as
            // well.
            line->setAttribute(Qt::WA_TransparentForMouseEvents);
            tile->texts()->addWidget(line);
        } else {
            auto* sender = new QLabel(m.senderName, tile);
            sender->setObjectName(u"todoSender_"_s + m.id);
            // A name is text from a user; under automatic detection QLabel could read markup in it
            // and format it.
            sender->setTextFormat(Qt::PlainText);
            sender->setFont(small);
            sender->setAttribute(Qt::WA_TransparentForMouseEvents);
            QPalette senderInk = sender->palette();
            senderInk.setColor(QPalette::WindowText, c.onSurfaceVariant);
            sender->setPalette(senderInk);
            tile->texts()->addWidget(sender);
        }
        tile->row()->addLayout(tile->texts(), 1);
        // Copies the callback and the id, so the tap needs neither this section nor the loop's
        // message. An unset callback makes the tap do nothing.
        tile->setOnTap([open = _actions.open, id = m.id] {
            if (open) open(id);
        });
        _column->addWidget(tile);
    }
}

// Fetches the repository at the moment of the click and does nothing if the container or the
// repository is gone. The box needs no undo then, as the click handler has already put it back.
void RoomTodosSection::toggle(const MirtMessageView& message, bool ticked) {
    auto* container = _container.get();
    auto repository = container ? container->read(mirtChatRepositoryProvider) : nullptr;
    if (!repository) return;
    // Failures are told on the screen, which outlives a redraw of this section.
    QWidget* host = _actions.noticeHost ? _actions.noticeHost.data() : this;
    mirtSpawn(mirtSetTodoState(host, std::move(repository), message, ticked ? MirtTodoState::done : MirtTodoState::open),
              u"roomTodoSet"_s);
}

// ---- The screen's side ----

QWidget* RoomInfoScreen::todosSection(const View& view) {
    auto* container = _container.get();
    // The caller still gets a widget to place when the container is gone.
    if (!container) return new QWidget;
    const QPointer<RoomInfoScreen> self(this);
    RoomMessageSectionActions actions;
    // The section stores this callback, so it holds a guarded pointer and does nothing once the
    // screen is destroyed.
    actions.open = [self](const QString& id) {
        if (self) self->openMessage(id);
    };
    actions.noticeHost = this;
    // The view marks a missing user with -1 and the section with an empty optional; 0 still counts
    // as an id.
    const auto me = view.myId >= 0 ? std::optional<qint64>(view.myId) : std::nullopt;
    // view.room must hold a room here, as it is dereferenced without a check. An archived room
    // makes the section read-only, which disables its boxes.
    return new RoomTodosSection(*container, _roomId, me, view.room->archivedAt.has_value(), std::move(actions));
}
