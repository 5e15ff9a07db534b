#pragma once

#include "core/widgets/lists/timeline_view.h"
#include "features/chat/logic/mirt_blocks.h"
#include "features/chat/models/mirt_room.h"
#include "features/chat/views/cards/mirt_system_cards.h"
#include "foundation/clock/mirt_clock.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>

#include <functional>
#include <memory>
#include <optional>

class ConversationActions;
class ConversationScroll;
class MirtConversationListModel;
struct ChatMessage;
struct ConversationView;
struct MirtBubbleParams;
struct MirtBubbleServices;
struct MirtConversationRow;

// The conversation's rows in its message list: turns each render's rows into the list model's
// items (keys that survive delivery, what else each row shows, so that only changed rows are
// redrawn) and builds and refreshes their widgets — day dividers, system lines, bubbles with the
// actions' controls, and the top of the history with its older-page states.
class ConversationTimelineRows final : public QObject, private MirtTimelineRowFactory {
    Q_OBJECT
public:
    ConversationTimelineRows(MirtTimelineView* list, const ConversationView& view, MirtClock& clock,
                             std::shared_ptr<const MirtSystemCards> systemCards, ConversationActions* actions,
                             ConversationScroll* scroll, std::function<QDateTime()> now, QObject* parent);
    ~ConversationTimelineRows() override;

    // The latest render's rows into the list.
    void render();
    // The list row of a message key (a delivered message keeps its local copy's row).
    QString rowKey(const QString& messageKey) const { return _rowKeys.value(messageKey, messageKey); }
    // Messages whose to-do change runs: only their bubbles are redrawn.
    void setTodoBusy(const QSet<QString>& busy);

private:
    // What every row reads of the room beyond its own message; a change redraws them all.
    struct Shared {
        const MirtBubbleServices* services = nullptr;
        std::optional<qint64> myId;
        bool isDirect = false;
        bool locked = false;
        bool archived = false;
        bool readOnly = false;
        bool peerBlocked = false;
        bool isStaff = false;
        bool canCall = false;
        bool canStartCallNow = false;
        MirtRoomType roomType = MirtRoomType::unknown;
        MirtMemberRole myRole = MirtMemberRole::member;
        bool official = false;
        bool mayViewBugReport = false;
        MirtBlockedIds blocked;
        QSet<qint64> memberIds;
        QHash<qint64, QString> nameById;
        bool operator==(const Shared&) const = default;
    };

    // MirtTimelineRowFactory
    QWidget* create(const QModelIndex& index, QWidget* parent) override;
    void update(QWidget* row, const QModelIndex& index) override;

    QString rowKeyFor(const ChatMessage& message);
    void pruneRowKeys();
    Shared shared() const;
    int topState() const;
    MirtBubbleParams bubbleParams(const MirtConversationRow& row);
    QWidget* buildTop(QWidget* parent);
    void updateTop(QWidget* top);

    MirtTimelineView* _list;
    const ConversationView& _view;
    MirtClockHandle _clock;
    std::shared_ptr<const MirtSystemCards> _systemCards;  // read once: fixed for the run
    QPointer<ConversationActions> _actions;
    QPointer<ConversationScroll> _scroll;
    std::function<QDateTime()> _now;
    MirtConversationListModel* _model = nullptr;

    QHash<QString, QString> _rowKeys;  // message key -> row key
    QSet<QString> _livePollRows;       // row keys of live polls: never anchors
    QSet<QString> _todoBusy;           // messages whose to-do change runs
    Shared _shared;
    quint64 _sharedGeneration = 0;
};
