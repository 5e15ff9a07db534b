// The room's pinned messages on the room information screen, and the screen's unpin and
// open-message actions that its pins and to-dos use.
#include "core/config/theme/app_theme.h"
#include "core/providers/mirt_page_navigator.h"
#include "core/widgets/mirt_icons.h"
#include "features/chat/data/mirt_chat_repository.h"
#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/providers/chat_repository_providers.h"
#include "features/chat/providers/mirt_blocks.h"
#include "features/chat/views/rooms/chat_list_format.h"
#include "features/notifications/mirt_push_navigator.h"
#include "features/room_info/room_info_screen.h"
#include "features/room_info/room_info_view.h"
#include "features/room_info/room_info_widgets.h"
#include "features/room_info/room_message_sections.h"
#include "features/room_info/room_note_row.h"
#include "foundation/async/spawn.h"
#include "foundation/state/provider_container.h"
#include "foundation/state/watch_scope.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Serves as both the cut-off and the second number of the heading: with five pins in the room,
// three rows show under "（3／3）".
constexpr int kRoomPinsShown = 3;

// Empties the whole column, heading included, so render() can always build from nothing.
void roomPinsClear(QVBoxLayout* column) {
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Gone at once for anyone finding rows by key; deleted once events settle, since one
            // of its buttons may be what led here.
            w->hide();
            // findChildren() goes through all levels. The old titles and buttons must lose their
            // names too, or a search by name could find them instead of the new row for the same
            // message while they await deletion.
            for (auto* keyed : w->findChildren<QWidget*>()) keyed->setObjectName(QString());
            w->setObjectName(QString());
            w->deleteLater();
        }
        // takeAt() hands the item over to the caller, and deleting a widget's layout item does not
        // delete the widget; hence the two separate deletions.
        delete item;
    }
}

}  // namespace

QString roomMessageSummary(const MirtMessageView& message) {
    // Recall is tested before the kind, so a recalled picture reads as recalled and not as "[圖片]".
    if (message.isRecalled()) return u"此訊息已收回"_s;
    switch (message.kind) {
        case MirtMessageKind::image: return u"[圖片]"_s;
        case MirtMessageKind::video: return u"[影片]"_s;
        case MirtMessageKind::audio: return u"[語音]"_s;
        case MirtMessageKind::sticker: return u"[貼圖]"_s;
        case MirtMessageKind::file:
            // Only the first file is named: a message with a.pdf and b.pdf gives "[檔案] a.pdf".
            return message.files.isEmpty() ? u"[檔案]"_s : u"[檔案] "_s + message.files.first().name;
        default: return message.text;
    }
}

// What the rows were last drawn from, kept to tell whether a change needs a redraw. Whole messages
// are compared, so an edited text counts as a change even when the same ids stay pinned. Anything
// new that render() draws from and that can change belongs in here.
struct RoomPinsSection::Look {
    QList<MirtMessageView> pins;
    QSet<qint64> blocked;
    std::optional<qint64> myId;
    bool operator==(const Look&) const = default;
};

RoomPinsSection::RoomPinsSection(ProviderContainer& container, qint64 roomId, std::optional<qint64> myId, bool readOnly,
                                 RoomMessageSectionActions actions, QWidget* parent)
    : QWidget(parent), _roomId(roomId), _myId(myId), _readOnly(readOnly), _actions(std::move(actions)) {
    setObjectName(u"roomPinsSection"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    // The scope has to exist before render(), which dereferences it. That first call by hand is
    // also what starts the watching, since the providers are only named inside render().
    _scope = std::make_unique<WatchScope>(this, container, [this] { render(); });
    render();
}

// Defined in this file because Look is complete only here, and a unique_ptr needs the complete
// type to delete it.
RoomPinsSection::~RoomPinsSection() = default;

void RoomPinsSection::render() {
    auto& s = *_scope;
    Look look;
    look.myId = _myId;
    // Pins without a value, for instance while still loading, count as an empty list, so the
    // section then shows its empty line.
    look.pins = s.watch(mirtRoomPinsProvider(_roomId)).valueOrNull().value_or(QList<MirtMessageView>{}).mid(0, kRoomPinsShown);
    look.blocked = s.watch(mirtBlocksProvider);
    // Stopping here keeps the present rows when a provider reports something that changes nothing
    // shown, such as a fourth pin.
    if (_shown && *_shown == look) return;
    _shown = std::make_unique<Look>(look);

    roomPinsClear(_column);
    const auto& theme = AppTheme::of(this);
    const auto& c = theme.colors;
    auto* heading = new RoomInfoSectionTitle(u"置頂訊息（%1／%2）"_s.arg(look.pins.size()).arg(kRoomPinsShown), this);
    heading->setObjectName(u"pinsHeading"_s);
    _column->addWidget(heading);
    if (look.pins.isEmpty()) _column->addWidget(roomNoteEmptyLine(u"pinsEmpty"_s, u"沒有置頂訊息"_s, this));
    for (const auto& m : look.pins) {
        // System messages are never masked, whoever their sender is. A masked pin loses its text,
        // its subtitle and its tap, but keeps the unpin button.
        const bool blocked = !look.blocked.isEmpty() && m.kind != MirtMessageKind::system &&
                             mirtIsBlockedUser(m.senderId, look.blocked, look.myId);
        auto* tile = new RoomNoteRow(u"pinTile_"_s + m.id, this);
        auto* mark = new QLabel(tile);
        mark->setPixmap(MirtIcons::pixmap(u"push_pin"_s, 20, c.primary, devicePixelRatioF()));
        // Lets a click on the label fall through to the row, which handles the tap.
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        tile->row()->addWidget(mark, 0, Qt::AlignVCenter);

        auto* title = new RoomNoteTitle(blocked ? u"已封鎖的使用者"_s : roomMessageSummary(m), tile);
        title->setObjectName(u"pinTitle_"_s + m.id);
        title->setFont(theme.font(AppTextStyle::bodyLarge));
        QPalette titleInk = title->palette();
        titleInk.setColor(QPalette::WindowText, blocked ? c.onSurfaceVariant : c.onSurface);
        title->setPalette(titleInk);
        tile->texts()->addWidget(title);
        if (!blocked) {
            QStringList parts;
            if (!m.senderName.isEmpty()) parts << m.senderName;
            if (const auto at = m.createdAtTime()) parts << mirtArchiveTimeLabel(*at);
            auto* line = new QLabel(parts.join(u"・"_s), tile);
            line->setObjectName(u"pinSubtitle_"_s + m.id);
            line->setTextFormat(Qt::PlainText);
            line->setFont(theme.font(AppTextStyle::bodySmall));
            line->setAttribute(Qt::WA_TransparentForMouseEvents);
            QPalette lineInk = line->palette();
            lineInk.setColor(QPalette::WindowText, c.onSurfaceVariant);
            line->setPalette(lineInk);
            tile->texts()->addWidget(line);
            const QString id = m.id;
            // Holds copies of the action and the id, so the tap depends neither on this section
            // nor on look, which ends with render(). The action may be unset, hence the test.
            tile->setOnTap([open = _actions.open, id] {
                if (open) open(id);
            });
        }
        // Added between the mark and the button because the order of adding is the order on
        // screen; the stretch of 1 pushes the button to the far edge.
        tile->row()->addLayout(tile->texts(), 1);

        auto* unpin = new QToolButton(tile);
        unpin->setObjectName(u"unpin_"_s + m.id);
        unpin->setToolTip(u"取消置頂"_s);
        unpin->setAccessibleName(u"取消置頂"_s);
        unpin->setAutoRaise(true);
        unpin->setCursor(Qt::PointingHandCursor);
        unpin->setIconSize(QSize(20, 20));
        unpin->setIcon(MirtIcons::icon(u"close"_s, c.onSurfaceVariant));
        unpin->setEnabled(!_readOnly);
        connect(unpin, &QToolButton::clicked, this, [this, id = m.id] {
            if (_actions.unpin) _actions.unpin(id);
        });
        tile->row()->addWidget(unpin, 0, Qt::AlignVCenter);
        _column->addWidget(tile);
    }
}

// ---- The screen's side ----

QWidget* RoomInfoScreen::pinsSection(const View& view) {
    // Without a container an empty widget is returned, so the caller gets something to place in
    // either case.
    auto* container = _container.get();
    if (!container) return new QWidget;
    // Both actions hold this guarded pointer, since a copy of them can outlive the screen; once it
    // is gone they do nothing.
    const QPointer<RoomInfoScreen> self(this);
    RoomMessageSectionActions actions;
    actions.open = [self](const QString& id) {
        if (self) self->openMessage(id);
    };
    actions.unpin = [self](const QString& id) {
        if (self) self->unpin(id);
    };
    actions.noticeHost = this;
    const bool readOnly = view.busy || view.room->archivedAt.has_value();
    // A negative id stands for "not known": -1 becomes nullopt, while 0 is passed on as an id.
    const auto me = view.myId >= 0 ? std::optional<qint64>(view.myId) : std::nullopt;
    return new RoomPinsSection(*container, _roomId, me, readOnly, std::move(actions));
}

void RoomInfoScreen::unpin(const QString& messageId) {
    const qint64 roomId = _roomId;
    // The result of run() is not waited for and nothing is redrawn here: the section does that
    // itself once mirtRoomPinsProvider gives a different list.
    mirtSpawn(run(this, u"取消置頂"_s, [roomId, messageId](std::shared_ptr<MirtChatRepository> repo) {
        return [](std::shared_ptr<MirtChatRepository> r, qint64 room, QString id) -> QCoro::Task<void> {
            auto unpinning = r->unpin(room, std::move(id));
            co_await std::move(unpinning);
        }(std::move(repo), roomId, messageId);
    }));
}

void RoomInfoScreen::openMessage(const QString& messageId) {
    auto* container = _container.get();
    // No container, no navigator and an empty location all end quietly, leaving the user on this
    // screen.
    const auto push = container ? container->read(mirtPushNavigatorProvider) : nullptr;
    if (!push) return;
    const QString location = push->messageLocation(_roomId, messageId);
    if (location.isEmpty()) return;
    navigate(location, true);
}
