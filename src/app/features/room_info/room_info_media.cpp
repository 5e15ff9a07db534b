/*
 * Shows a room's pictures and videos as a grid of square tiles and its other files as a list, and
 * opens either on a click. RoomMediaSection watches the room's providers while its screen is
 * shown, lets go of them when it is hidden, and rebuilds its whole body when the state or the
 * media changes. Each album tile loads its own picture in a spawned task that tolerates the tile's
 * deletion. The grid places the tiles by hand, and its height formula and its placement have to
 * agree.
 */
#include "features/room_info/room_info_media.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/images/image_cache.h"
#include "core/widgets/images/media_fetcher.h"
#include "core/widgets/mirt_icons.h"
#include "core/widgets/mirt_spinner.h"
#include "features/chat/logic/files/mirt_rotation.h"
#include "features/chat/models/mirt_file_url.h"
#include "features/chat/views/chat_format.h"
#include "features/chat/views/emoji/mirt_sticker_views.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/room_info/room_info_widgets.h"
#include "features/viewer/mirt_viewer_route.h"
#include "features/viewer/viewer_files.h"
#include "foundation/async/spawn.h"
#include "foundation/state/watch_scope.h"

#include <QtCore/QEvent>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Limits the tiles and not the count in the title: with 45 pictures the title says 45 and the
// first 30 get a tile. The files below follow the same rule.
constexpr int kRoomAlbumShown = 30;
constexpr int kRoomFilesShown = 30;
constexpr int kRoomAlbumGap = 4;
constexpr int kRoomAlbumMargin = 16;
// Cells are about a hundred pixels; this covers them at twice the pixel density.
constexpr int kRoomAlbumDecodeWidth = 256;

// The label is made without a parent and the layout it is added to adopts it. The context serves
// just for finding the theme.
QLabel* roomMediaLine(const QString& text, const QString& key, QWidget* context) {
    const auto& theme = AppTheme::of(context);
    auto* label = new QLabel(text);
    label->setObjectName(key);
    label->setFont(theme.font(AppTextStyle::bodyMedium));
    label->setStyleSheet(u"color: %1;"_s.arg(theme.colors.onSurfaceVariant.name()));
    label->setContentsMargins(16, 6, 16, 6);
    return label;
}

// A file of the room: its mark, name and size, and the open-elsewhere mark at the end.
class RoomFileTile final : public QAbstractButton {
public:
    RoomFileTile(const MirtFileRef& file, QWidget* parent) : QAbstractButton(parent), _file(file) {
        setObjectName(u"roomFileTile_"_s + file.id);
        setAccessibleName(file.name);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override { return {240, 60}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = AppTheme::of(this);
        const auto& c = theme.colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            QColor hover = c.onSurface;
            hover.setAlphaF(0.05f);
            p.fillRect(rect(), hover);
        }
        const qreal dpr = devicePixelRatioF();
        // Centred in the height: a tile of 60 puts the badge of 40 at 10 from the top.
        const QRectF badge(16, (height() - 40) / 2.0, 40, 40);
        p.setPen(Qt::NoPen);
        p.setBrush(c.secondaryContainer);
        p.drawRoundedRect(badge, 10, 10);
        const QPixmap mark = MirtIcons::pixmap(u"insert_drive_file"_s, 22, c.onSecondaryContainer, dpr);
        p.drawPixmap(QPointF(badge.center().x() - 11, badge.center().y() - 11), mark);
        const QPixmap open = MirtIcons::pixmap(u"open_in_new"_s, 20, c.onSurfaceVariant, dpr);
        p.drawPixmap(QPointF(width() - 16 - 20, (height() - 20) / 2.0), open);

        // The text starts after margin, badge and gap, at 70, and ends 48 before the right edge. A
        // tile 240 wide leaves 70 to 192, or 122 pixels; the std::max calls below turn a negative
        // width on a very narrow tile into 0.
        const int left = 16 + 40 + 14;
        const int right = width() - 16 - 20 - 12;
        const QFont nameFont = theme.font(AppTextStyle::bodyLarge);
        const QFont sizeFont = theme.font(AppTextStyle::bodySmall);
        const QFontMetrics nameMetrics(nameFont);
        const QFontMetrics sizeMetrics(sizeFont);
        // Name and size are centred as one block with 2 pixels between them, so the pair stays in
        // the middle whatever the font heights are.
        const int total = nameMetrics.height() + 2 + sizeMetrics.height();
        const int top = (height() - total) / 2;
        p.setFont(nameFont);
        p.setPen(c.onSurface);
        // A long name is shortened in the middle, which keeps its ending, and so the file
        // extension, in view.
        p.drawText(QRect(left, top, std::max(0, right - left), nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   nameMetrics.elidedText(_file.name, Qt::ElideMiddle, std::max(0, right - left)));
        p.setFont(sizeFont);
        p.setPen(c.onSurfaceVariant);
        p.drawText(QRect(left, top + nameMetrics.height() + 2, std::max(0, right - left), sizeMetrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, mirtFileSize(_file.size));
    }

private:
    MirtFileRef _file;
};

}  // namespace

// ---- RoomAlbumTile ----

RoomAlbumTile::RoomAlbumTile(MirtFileRef file, std::shared_ptr<MirtImageLoader> loader, QWidget* parent)
    : QAbstractButton(parent), _file(std::move(file)) {
    setObjectName(u"albumTile_"_s + _file.id);
    setAccessibleName(_file.kind == MirtFileKind::video ? u"影片"_s : u"圖片"_s);
    setCursor(Qt::PointingHandCursor);
    std::optional<QString> address = mirtFullThumbUrl(_file);
    // An image without a thumbnail falls back to the full file. A video has no such fallback,
    // since its file is not a picture to decode.
    if (!address && _file.kind == MirtFileKind::image) address = mirtFullUrl(_file);
    if (!address || address->isEmpty() || !loader) return;
    const QUrl url(*address);
    // A picture already decoded paints with the first frame.
    if (const auto hit = loader->cached(url, kRoomAlbumDecodeWidth)) {
        // This emits pictureChanged from inside the constructor, before anyone can connect. Code
        // that waits for a picture has to look at the tile's state first.
        setPicture(Picture::ready, mirtRotatedImage(hit->image, MirtFileRefRotation::displayRotation(_file)));
        return;
    }
    // Set before the task is spawned, so that a load finishing at once is not overwritten with the
    // loading state.
    _picture = Picture::loading;
    mirtSpawn(load(QPointer<RoomAlbumTile>(this), std::move(loader), url));
}

// Takes a guarded pointer and its own share of the loader, because the section may rebuild and
// delete the tile while the picture is on its way. The result is then dropped.
QCoro::Task<void> RoomAlbumTile::load(QPointer<RoomAlbumTile> self, std::shared_ptr<MirtImageLoader> loader,
                                      QUrl url) {
    try {
        auto loading = loader->load(url, kRoomAlbumDecodeWidth);
        const MirtDecodedImage decoded = co_await std::move(loading);
        // Nothing of the tile may be read before this check, including the file whose rotation is
        // needed below.
        if (!self) co_return;
        self->setPicture(Picture::ready,
                         mirtRotatedImage(decoded.image, MirtFileRefRotation::displayRotation(self->_file)));
    } catch (const std::exception&) {
        // The check is repeated because an exception jumps past the one above.
        if (!self) co_return;
        // Only the server's 410 means gone for good; a failure's text decides nothing.
        self->setPicture(mirtIsExpiredError(std::current_exception()) ? Picture::expired : Picture::broken);
    }
}

// The single place where a finished load changes state, picture and display together, for success
// and failure alike.
void RoomAlbumTile::setPicture(Picture picture, QImage image) {
    _picture = picture;
    _image = std::move(image);
    update();
    Q_EMIT pictureChanged();
}

void RoomAlbumTile::paintEvent(QPaintEvent*) {
    const auto& c = AppTheme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = QRectF(rect());
    QPainterPath clip;
    clip.addRoundedRect(box, 8, 8);
    // Everything painted after this, the press shade included, is cut to the rounded corners.
    p.setClipPath(clip);
    p.fillRect(box, c.surfaceContainerHigh);
    const qreal dpr = devicePixelRatioF();
    const auto mark = [&](const QString& icon, int size, const QColor& colour) {
        const QPixmap pixmap = MirtIcons::pixmap(icon, size, colour, dpr);
        p.drawPixmap(QPointF(box.center().x() - size / 2.0, box.center().y() - size / 2.0), pixmap);
    };
    switch (_picture) {
    case Picture::ready: {
        // Cover the square: the shorter side fits, the rest is cut evenly.
        const QSizeF source = _image.size();
        const qreal side = std::min(source.width(), source.height());
        // A picture of 1600 by 900 has a side of 900, so the cut starts at x = 350 and y = 0 and
        // loses 350 on the left and on the right.
        const QRectF cut((source.width() - side) / 2, (source.height() - side) / 2, side, side);
        p.drawImage(box, _image, cut);
        break;
    }
    case Picture::none: mark(u"videocam"_s, 30, c.onSurfaceVariant); break;
    // The plain background filled above stands in while the picture loads.
    case Picture::loading: break;
    case Picture::expired: mark(u"hourglass_empty"_s, 28, c.onSurfaceVariant); break;
    case Picture::broken: mark(u"broken_image"_s, 28, c.onSurfaceVariant); break;
    }
    // Without a picture the camera icon already holds the centre, so the play mark is left out
    // there.
    if (_file.kind == MirtFileKind::video && _picture != Picture::none) {
        // At most 36 and at most 40 % of the tile: a tile of 100 gets 36, one of 60 gets 24. The
        // arrow takes 0.7 of the disc, so shifting it by 0.35 centres it.
        const qreal d = std::min<qreal>(36, box.width() * 0.4);
        const QRectF disc(box.center().x() - d / 2, box.center().y() - d / 2, d, d);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 110));
        p.drawEllipse(disc);
        const QPixmap play = MirtIcons::pixmap(u"play_arrow"_s, int(d * 0.7), Qt::white, dpr);
        p.drawPixmap(QPointF(disc.center().x() - d * 0.35, disc.center().y() - d * 0.35), play);
    }
    // Painted last, so the shade lies over the picture and the marks.
    if (isDown()) p.fillRect(box, QColor(0, 0, 0, 40));
}

// ---- RoomAlbumGrid ----

RoomAlbumGrid::RoomAlbumGrid(QWidget* parent) : QWidget(parent) {
    setObjectName(u"roomAlbumGrid"_s);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts call heightForWidth() just when the size policy has this flag. Without it the grid
    // would get the height of sizeHint(), which is worked out for a width of 360.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void RoomAlbumGrid::setColumns(int columns) {
    // The section calls this on each of its resizes, and most of them keep the count. Returning
    // here avoids a needless new layout.
    if (columns == _columns) return;
    _columns = columns;
    // The parent layout is told that the height may change. The tiles are also placed at once, as
    // no resize event comes if the grid's size stays the same.
    updateGeometry();
    place();
}

// Takes ownership of a tile made without a parent. setParent() leaves a widget hidden, hence the
// show().
void RoomAlbumGrid::addTile(RoomAlbumTile* tile) {
    tile->setParent(this);
    _tiles.append(tile);
    tile->show();
    updateGeometry();
    place();
}

// Gives the height for all rows at a given width. With 360 pixels, 3 columns and 4 tiles there are
// 2 rows; the inner width is 328, a cell is (328 - 8) / 3 = 106.67, and 2 * 106.67 + 4 = 217.33 is
// rounded up to 218. The column count must be at least 1, as it divides here and in place().
int RoomAlbumGrid::heightForWidth(int width) const {
    if (_tiles.isEmpty()) return 0;
    // Rounds up, so a last row that is partly filled still counts.
    const int rows = int((_tiles.size() + _columns - 1) / _columns);
    const int inner = width - 2 * kRoomAlbumMargin;
    const qreal cell = std::max<qreal>(0, (inner - (_columns - 1) * kRoomAlbumGap) / qreal(_columns));
    return int(std::ceil(rows * cell + (rows - 1) * kRoomAlbumGap));
}

QSize RoomAlbumGrid::sizeHint() const {
    const int width = 360;
    return {width, heightForWidth(width)};
}

void RoomAlbumGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

// Uses the same cell formula as heightForWidth(); a change to one has to be made in the other, or
// the last row is cut off or leaves a gap.
void RoomAlbumGrid::place() {
    const int inner = width() - 2 * kRoomAlbumMargin;
    const qreal cell = std::max<qreal>(0, (inner - (_columns - 1) * kRoomAlbumGap) / qreal(_columns));
    for (int i = 0; i < _tiles.size(); ++i) {
        const int row = i / _columns;
        const int col = i % _columns;
        const qreal x = kRoomAlbumMargin + col * (cell + kRoomAlbumGap);
        const qreal y = row * (cell + kRoomAlbumGap);
        // Rounded edges so neighbours meet without a seam or an overlap.
        const int left = int(std::round(x));
        const int top = int(std::round(y));
        // Width and height come from rounded edges, not from a rounded cell. With cells of 106.67,
        // the first tile runs from 16 to 123 and the second from 127 to 233: they are 107 and 106
        // wide, and the gap remains 4.
        _tiles[i]->setGeometry(left, top, int(std::round(x + cell)) - left, int(std::round(y + cell)) - top);
    }
}

// ---- RoomMediaSection ----

RoomMediaSection::RoomMediaSection(ProviderContainer& container, qint64 roomId, QWidget* screen, QWidget* parent)
    : QWidget(parent), _container(container.handle()), _roomId(roomId), _screen(screen) {
    setObjectName(u"roomMediaSection"_s);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    // The section follows the showing and hiding of the whole screen, not its own, through
    // eventFilter().
    if (_screen) _screen->installEventFilter(this);
    // A screen that is already visible sends no further Show event, so watching starts here. A
    // hidden one starts it later, and without a screen there is nothing to wait for.
    if (!_screen || _screen->isVisible()) watch();
}

RoomMediaSection::~RoomMediaSection() {
    if (_screen) _screen->removeEventFilter(this);
}

bool RoomMediaSection::eventFilter(QObject* watched, QEvent* event) {
    // A minimised window still shows the screen; a closed panel or a left page does not.
    if (watched == _screen && !event->spontaneous()) {
        if (event->type() == QEvent::Show) watch();
        if (event->type() == QEvent::Hide) release();
    }
    // The event is watched and not consumed, so the screen still handles it.
    return QWidget::eventFilter(watched, event);
}

void RoomMediaSection::watch() {
    auto* container = _container.get();
    // An existing scope means the section is watching already, so repeated Show events do nothing.
    if (_scope || !container) return;
    _scope = std::make_unique<WatchScope>(this, *container, [this] { render(); });
    // The scope reports later changes; this first render() makes the watches and draws the current
    // state.
    render();
}

void RoomMediaSection::release() {
    if (!_scope) return;
    // The provider goes with its last watcher, and its subscription with it.
    _scope.reset();
    // Back to the unset state, so that the render() of the next watch() sees a change and
    // rebuilds. The old body stays in place until then, and openAlbum() ignores clicks while there
    // is no media.
    _shown = Shown::none;
    _media.reset();
}

void RoomMediaSection::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (_grid) _grid->setColumns(roomAlbumColumns(width()));
}

// Reads the providers, turns the result into one of three states, and rebuilds just when that
// state or the media differs from what is shown. Keeping equal content spares the tiles and the
// pictures they have loaded.
void RoomMediaSection::render() {
    if (!_scope) return;
    const auto media = _scope->watch(roomMediaProvider(_roomId));
    // Read on each pass but not a reason to rebuild: openAlbum() looks at the value at the time of
    // the click.
    _canSend = _scope->watch(roomMediaCanSendProvider(_roomId));
    Shown shown = Shown::loading;
    // A value is tested before an error, so media that is at hand is shown even when the provider
    // also reports an error.
    if (const auto value = media.valueOrNull()) {
        shown = Shown::media;
        if (_shown == Shown::media && _media == *value) return;
        _media = *value;
    } else if (media.hasError()) {
        shown = Shown::failed;
        if (_shown == shown) return;
    } else if (_shown == shown) {
        return;
    }
    // Stored before the rebuild, which picks its content by this state.
    _shown = shown;
    rebuild();
}

void RoomMediaSection::rebuild() {
    if (_body) {
        // deleteLater() keeps the old body alive until control is back in the event loop, so it is
        // hidden first. Otherwise both bodies would show for a moment.
        _body->hide();
        _body->deleteLater();
    }
    // The grid belonged to the old body. Clearing the pointer keeps resizeEvent() from reaching a
    // deleted grid in the states that build none.
    _grid = nullptr;
    _body = new QWidget(this);
    auto* column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* albumTitle = new RoomInfoSectionTitle(u"相簿"_s, _body);
    albumTitle->setObjectName(u"roomAlbumTitle"_s);
    column->addWidget(albumTitle);
    if (_shown == Shown::failed) {
        column->addWidget(roomMediaLine(u"即將提供"_s, u"roomMediaUnavailable"_s, this));
    } else if (_shown == Shown::loading) {
        auto* spinner = new MirtSpinner(24, 2.5, _body);
        spinner->setObjectName(u"roomMediaLoading"_s);
        column->addSpacing(8);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        column->addSpacing(8);
    } else {
        const RoomMedia& media = *_media;
        albumTitle->setText(u"相簿（"_s + QString::number(media.media.size()) + u"）"_s);
        if (media.media.isEmpty()) {
            column->addWidget(roomMediaLine(u"沒有圖片或影片"_s, u"roomAlbumEmpty"_s, this));
        } else {
            auto* note = roomMediaLine(u"僅列出已載入過的訊息中的附件"_s, u"roomAlbumNote"_s, this);
            // The note replaces the font and margins that roomMediaLine() gave it, to sit closer
            // under the title.
            note->setFont(AppTheme::of(this).font(AppTextStyle::bodySmall));
            note->setContentsMargins(16, 0, 16, 8);
            column->addWidget(note);
            auto* container = _container.get();
            // With the container gone the loader is null, and the tiles then stay without a
            // picture.
            const auto loader = container ? container->read(roomAlbumLoaderProvider) : nullptr;
            _grid = new RoomAlbumGrid(_body);
            _grid->setColumns(roomAlbumColumns(width()));
            const int shown = std::min<int>(kRoomAlbumShown, int(media.media.size()));
            for (int i = 0; i < shown; ++i) {
                auto* tile = new RoomAlbumTile(media.media.at(i), loader);
                // The index counts in the current media list. It stays right because a changed
                // list rebuilds the tiles along with their connections.
                connect(tile, &QAbstractButton::clicked, this, [this, i] { openAlbum(i); });
                _grid->addTile(tile);
            }
            column->addWidget(_grid);
        }
        auto* filesTitle = new RoomInfoSectionTitle(u"檔案（"_s + QString::number(media.files.size()) + u"）"_s, _body);
        filesTitle->setObjectName(u"roomFilesTitle"_s);
        column->addWidget(filesTitle);
        if (media.files.isEmpty()) {
            column->addWidget(roomMediaLine(u"沒有檔案"_s, u"roomFilesEmpty"_s, this));
        } else {
            const int shown = std::min<int>(kRoomFilesShown, int(media.files.size()));
            for (int i = 0; i < shown; ++i) {
                const MirtFileRef file = media.files.at(i);
                auto* tile = new RoomFileTile(file, _body);
                // The lambda holds its own copy of the file, so the click does not depend on the
                // stored list.
                connect(tile, &QAbstractButton::clicked, this, [this, file] { openFile(file); });
                column->addWidget(tile);
            }
        }
    }
    _column->addWidget(_body);
    _body->show();
}

void RoomMediaSection::openAlbum(int index) {
    auto* container = _container.get();
    // A click can arrive after release() has dropped the media, so the list is checked along with
    // the index.
    if (!container || !_media || index < 0 || index >= _media->media.size()) return;
    ViewerArgs args;
    // The viewer gets the whole list and not just the 30 with tiles. Tiles show the start of that
    // list, so the index is the same in both.
    args.files = _media->media;
    args.index = index;
    args.fileMessageIds = _media->fileMessageIds;
    args.roomId = _roomId;
    args.canSend = _canSend;
    args.canRotate = false;
    pushMirtViewer(*container, std::move(args));
}

void RoomMediaSection::openFile(const MirtFileRef& file) {
    mirtSpawn(openFileFlow(QPointer<RoomMediaSection>(this), file));
}

// Opens the file outside the app and reports a failure. The opener is read from the container
// before the wait, so the section is not needed while the opening runs.
QCoro::Task<void> RoomMediaSection::openFileFlow(QPointer<RoomMediaSection> self, MirtFileRef file) {
    auto* container = self ? self->_container.get() : nullptr;
    if (!container) co_return;
    auto opening = openMirtFileExternally(std::move(file), container->read(mirtUrlOpenerProvider));
    const bool opened = co_await std::move(opening);
    // A section that was deleted or hidden in the meantime shows no message, as the user has left
    // the page.
    if (opened || !self || !self->isVisible()) co_return;
    showMirtMessage(self, u"無法開啟檔案連結"_s);
}
