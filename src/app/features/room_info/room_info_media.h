#pragma once

#include "features/chat/models/mirt_message.h"
#include "features/room_info/room_media.h"
#include "foundation/state/container_handle.h"

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class MirtImageLoader;
class QVBoxLayout;
class WatchScope;

// One picture or video of the album: the thumbnail (else an image's own picture) covering a
// rounded square, turned as the file is shown; a play mark on videos; an hourglass when the
// server said the file is gone (410), a broken picture for other failures; a movie mark for a
// video without a thumbnail. Tapping it still opens the viewer after a failure.
class RoomAlbumTile final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Picture { none, loading, ready, expired, broken };

    RoomAlbumTile(MirtFileRef file, std::shared_ptr<MirtImageLoader> loader, QWidget* parent = nullptr);

    Picture picture() const { return _picture; }
    const MirtFileRef& file() const { return _file; }

Q_SIGNALS:
    void pictureChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<void> load(QPointer<RoomAlbumTile> self, std::shared_ptr<MirtImageLoader> loader, QUrl url);
    void setPicture(Picture picture, QImage image = {});

    MirtFileRef _file;
    Picture _picture = Picture::none;
    QImage _image;  // already turned
};

// The album's square cells, four pixels apart, in the columns it is given; its height follows
// its width.
class RoomAlbumGrid final : public QWidget {
    Q_OBJECT
public:
    explicit RoomAlbumGrid(QWidget* parent = nullptr);

    void setColumns(int columns);
    int columns() const { return _columns; }
    void addTile(RoomAlbumTile* tile);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    int _columns = 3;
    QList<RoomAlbumTile*> _tiles;
};

// The lower end of the room information screen: "相簿" with the album of the room's stored
// pictures and videos, then "檔案" with its other files. It watches the room's media itself,
// so the screen's own redraws leave it (and its loaded pictures) alone. With a screen given, it
// watches only while that screen is shown: the side panel is made hidden with its conversation,
// and the media are read when it opens and let go when it closes.
class RoomMediaSection final : public QWidget {
    Q_OBJECT
public:
    RoomMediaSection(ProviderContainer& container, qint64 roomId, QWidget* screen = nullptr,
                     QWidget* parent = nullptr);
    ~RoomMediaSection() override;

    // Opens the viewer on the album from tile index.
    void openAlbum(int index);
    void openFile(const MirtFileRef& file);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Shown { none, loading, failed, media };
    void watch();
    void release();
    void render();
    void rebuild();
    static QCoro::Task<void> openFileFlow(QPointer<RoomMediaSection> self, MirtFileRef file);

    ProviderContainerHandle _container;
    qint64 _roomId;
    QPointer<QWidget> _screen;
    std::unique_ptr<WatchScope> _scope;
    Shown _shown = Shown::none;
    std::optional<RoomMedia> _media;
    bool _canSend = false;
    QVBoxLayout* _column;
    QWidget* _body = nullptr;
    RoomAlbumGrid* _grid = nullptr;
};
