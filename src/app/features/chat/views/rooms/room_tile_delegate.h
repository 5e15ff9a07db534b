#pragma once

#include "core/widgets/lists/keyed_list_view.h"
#include "features/chat/views/rooms/chat_list_format.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtGui/QFont>

struct AppThemeData;
class QPainter;

// The app's text face at a list's own size and weight, without letter spacing.
QFont mirtListFont(int pixelSize, QFont::Weight weight);

// The small labels of the chat list, drawn by painted rows and by widgets alike.
QSize mirtUnreadBadgeSize(const MirtUnreadBadgeSpec& badge);
void mirtPaintUnreadBadge(QPainter& painter, const QRect& rect, const MirtUnreadBadgeSpec& badge,
                          const AppThemeData& theme);
// "已封存" when archived, else "臨時" ("臨" when compact).
QString mirtTemporaryBadgeText(bool archived, bool compact);
QSize mirtTagBadgeSize(const QString& text);
enum class MirtTagBadgeTone { archived, temporary, quillow, quillowSubtle };
void mirtPaintTagBadge(QPainter& painter, const QRect& rect, const QString& text,
                       MirtTagBadgeTone tone, const AppThemeData& theme);

// Paints the rows of a MirtRoomListModel as room tiles: avatar, name with its badges and marks,
// preview, time and unread badge; selected and pinned backgrounds; the dragged row faded.
// The avatar is the room's picture when MirtAvatarImages has it: a missing one is asked for and
// the fallback painted at once; its arrival, or the end of a back-off after a passing failure,
// repaints the lists that wanted it. An address failed for good is not asked for again.
class MirtRoomTileDelegate : public MirtKeyedItemDelegate {
    Q_OBJECT
public:
    static constexpr int tileHeight = 72;

    explicit MirtRoomTileDelegate(QObject* parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QList<std::pair<QString, QRect>> keyedParts(const QStyleOptionViewItem& option,
                                                const QModelIndex& index) const override;
    QPixmap dragPixmap(const QModelIndex& index, QPoint* hotSpot) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    // The room's picture cut to a circle of the diameter, or null (then asked for, and the
    // viewport, when given, repainted at its arrival).
    QPixmap roomPicture(const MirtRoomView& room, int diameter, qreal dpr, QWidget* viewport) const;

    mutable QHash<QString, QList<QPointer<QWidget>>> _waiting;
};
