#pragma once

#include "features/chat/models/chat_message.h"
#include "features/chat/models/mirt_message.h"
#include "features/viewer/models/viewer_args.h"

#include <QtCore/QHash>
#include <QtCore/QRectF>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class MirtImageLoader;

// The media of the loaded room history, for paging through the room from a tapped cell.
struct MirtRoomMedia {
    QList<MirtFileRef> files;            // each file once
    QHash<QString, QString> messageIds;  // file id → the first message carrying it
    QSet<QString> rotatable;             // the user's own files, when the room allows changes

    bool operator==(const MirtRoomMedia&) const = default;
};

// Messages in display order; mayChange: the room is neither locked for the user nor archived.
MirtRoomMedia mirtRoomMediaOf(const QList<MirtMessageView>& messages, bool mayChange,
                              std::optional<qint64> myUserId);

// The pixel width to decode the full picture at over a too-small thumbnail; none when the
// thumbnail will do or the picture is too large to decode here.
std::optional<int> mirtFullImageDecodeWidth(const MirtFileRef& file, double boxWidth, double boxHeight,
                                            double devicePixelRatio);

// The cells of a grid of count items, width wide; the first file gives a single cell its aspect.
QList<QRectF> mirtMediaGridCells(qsizetype count, double width, const std::optional<MirtFileRef>& single);

// What the viewer is opened with: the "/viewer" route's arguments.
using MirtMediaOpen = ViewerArgs;

// The room's media for the grids of one conversation. The pane owns it, gives it the messages
// of its rows at each build and hands source() to its grids; the list itself is worked out only
// when a cell is tapped, from the rows of the latest build.
class MirtRoomMediaScope final {
public:
    void setRows(QList<MirtMessageView> messages, bool mayChange, std::optional<qint64> myUserId);
    MirtRoomMedia media() const { return mirtRoomMediaOf(_messages, _mayChange, _myUserId); }

    // For MirtMediaGridParams::roomMedia; a grid that outlives the scope finds nothing in it and
    // opens its own files.
    static std::function<MirtRoomMedia()> source(const std::shared_ptr<MirtRoomMediaScope>& scope);

private:
    QList<MirtMessageView> _messages;
    bool _mayChange = false;
    std::optional<qint64> _myUserId;
};

struct MirtMediaGridParams {
    qint64 roomId = 0;
    bool canSend = false;
    QList<MirtFileRef> files;  // images and videos, in message order
    QString messageId;
    bool canRotate = false;
    QList<ChatLocalAttachment> local;  // shown only while files is empty
    double width = 260;
    // The room's media, worked out on a tap; empty when the pane offers none.
    std::function<MirtRoomMedia()> roomMedia;
    // Opens the viewer: the pane hands in mirtViewerNavigatorProvider's navigator.
    std::function<void(MirtMediaOpen)> openViewer;
};

// The images and videos of one message as tappable cells (keys "media_" + file id), or the
// local attachments of a message still being sent as plain boxes.
class MirtMediaGrid final : public QWidget {
    Q_OBJECT
public:
    MirtMediaGrid(MirtMediaGridParams params, MirtImageLoader& loader, QWidget* parent = nullptr);

    QSize sizeHint() const override { return _size; }
    // The viewer arguments for a tap on cell index.
    MirtMediaOpen openFor(int index) const;

private:
    void build();

    MirtMediaGridParams _params;
    MirtImageLoader& _loader;
    QSize _size;
};
