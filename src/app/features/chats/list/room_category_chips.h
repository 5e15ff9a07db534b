#pragma once

#include "features/chat/models/mirt_room.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/state/container_handle.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class ProviderContainer;
class QDrag;
class QHBoxLayout;
class QMimeData;
class QScrollArea;
class QToolButton;
class WatchScope;
class MirtCategoryChip;
class MirtCategoryChipSlot;

// What a dragged room tile carries: the room id as decimal text.
inline const QString kMirtRoomDragMime = QStringLiteral("application/x-velkin-room-id");
// What a dragged category chip carries: its category id (-1: the uncategorised chip).
inline const QString kMirtCategoryDragMime = QStringLiteral("application/x-velkin-room-category");

// The room id a drag carries: ours, or a room tile's key from the painted list; none otherwise.
std::optional<qint64> mirtDraggedRoomId(const QMimeData* data);

// The chat list's category chips: "全部", one chip per category with its unread count and
// "未分類", in the user's chip order, then the manager button. A tap selects the list's filter.
// Rooms dropped on a chip move into its category; a chip dropped on another reorders them.
// After the chips scrolled under a pointer that has not moved since, drops are ignored: the
// chip under the pointer is no longer the one the drag was over.
class RoomCategoryChips final : public QWidget {
    Q_OBJECT
public:
    // Runs a chip's drag to its end; the default is QDrag::exec with the move action.
    using DragRunner = std::function<Qt::DropAction(QDrag& drag)>;

    static constexpr int kAutoScrollPeriodMs = 16;
    static constexpr int kAutoScrollStep = 6;

    RoomCategoryChips(ProviderContainer& container, QWidget* parent = nullptr,
                      MirtClock& clock = MirtClock::system());
    ~RoomCategoryChips() override;

    // Every room of the user as loaded (hidden ones too), for the counts and the drops.
    void setRooms(QList<MirtRoomView> rooms);
    // The time mute ends are compared with (the server's when known).
    void setNow(QDateTime now);
    // The global position of the pointer of the pane's drag under way (a room's or a chip's),
    // or none once it ended. The row follows drags over itself; the pane feeds its own drags'
    // pointer wherever it goes, so that the edges scroll from just above and below the row too,
    // and that pointer is not dropped when it leaves the row.
    void setDragPointer(std::optional<QPoint> global);
    void setDragRunner(DragRunner runner) { _runDrag = std::move(runner); }

    bool hitStale() const { return _hitStale; }
    int autoScrollDirection() const { return _autoScrollDirection; }
    bool chipDragging() const { return _chipDragging; }
    QScrollArea* chipList() const { return _scroll; }

Q_SIGNALS:
    // The manager button was clicked; the app pushes the manager page.
    void manageRequested();
    // A chip of this row started (true) or ended (false) a drag.
    void chipDragActiveChanged(bool active);

private:
    friend class MirtCategoryChip;
    friend class MirtCategoryChipSlot;

    void render();
    void clearRow();
    void placeChips(const QList<qint64>& order, const QHash<qint64, QString>& names,
                    const QMap<qint64, qint64>& unread, std::optional<qint64> selected);
    MirtCategoryChip* makeChip(const QString& key, std::optional<qint64> id);

    // Drop targets.
    bool acceptsRoom(qint64 roomId, std::optional<qint64> target) const;
    bool acceptsChip(qint64 movedId, qint64 targetId) const;
    void dropRoom(qint64 roomId, std::optional<qint64> target, QString doneMessage);
    void dropChip(qint64 movedId, qint64 targetId);
    // A drag event over the row at a global position.
    void noteDragAt(QPoint global);
    void noteDragLeft();
    void noteDragEnded();
    void moveDragPointer(std::optional<QPoint> global);

    // Chip drags.
    bool chipDragEnabled() const;
    void startChipDrag(MirtCategoryChip* chip);

    // Edge scrolling.
    void onDragPointer();
    void onChipsScrolled();
    void autoScroll();
    bool canScroll(int direction) const;
    void setHitStale(bool value);

    bool reordering() const;
    QSet<qint64> categoryIds() const;

    // Null once the session's container or the clock has gone; every use checks.
    ProviderContainerHandle _container;
    MirtClockHandle _clock;
    std::unique_ptr<WatchScope> _scope;
    QList<MirtRoomView> _rooms;
    QDateTime _now;

    QScrollArea* _scroll = nullptr;
    QWidget* _strip = nullptr;
    QHBoxLayout* _stripLayout = nullptr;
    QWidget* _createSmall = nullptr;
    MirtCategoryChip* _allChip = nullptr;
    QToolButton* _manage = nullptr;
    QHash<qint64, MirtCategoryChipSlot*> _slots;  // by category id, -1 included
    QPointer<MirtCategoryChip> _dragSource;
    QList<QPointer<MirtCategoryChipSlot>> _retired;  // gone from the row during a chip drag

    std::optional<QPoint> _dragPointer;
    quint64 _dragEvents = 0;  // tells a leave followed by an enter elsewhere from a real leave
    bool _paneFollows = false;  // the pane feeds the pointer of a drag of its own
    MirtTimer _autoScrollTimer;
    int _autoScrollDirection = 0;
    bool _hitStale = false;
    bool _chipDragging = false;
    QList<qint64> _lastChipOrder;
    DragRunner _runDrag;
};
