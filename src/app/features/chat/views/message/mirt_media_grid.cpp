/*
 * Lays out the pictures and videos of a message, as one large cell or as rows of three squares,
 * and assembles the viewer arguments when a cell is clicked. build takes its rectangles from
 * mirtMediaGridCells and puts a MediaCell in each for uploaded files or, when there are none, a
 * LocalBox for attachments still on the device. A click goes through openFor, which asks for the
 * room's media at that moment and falls back to the message's own files if the tapped one is not
 * among them. MirtRoomMediaScope keeps the rows behind that lookup, and the closures it gives out
 * refer to it weakly.
 */
#include "features/chat/views/message/mirt_media_grid.h"

#include "core/config/theme/app_theme.h"
#include "core/widgets/images/net_image.h"
#include "core/widgets/mirt_icons.h"
#include "features/chat/logic/chat_model_utils.h"
#include "features/chat/logic/files/mirt_rotation.h"
#include "features/chat/models/mirt_file_url.h"
#include "features/chat/views/chat_format.h"

#include <QtGui/QImageReader>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractButton>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr double kCellGap = 4;
constexpr double kCellRadius = 8;
constexpr qint64 kMaxSourcePixels = 40'000'000;
constexpr double kMaxDecodedPixels = 8'000'000;
constexpr double kThumbLongSide = 480;

bool isMedia(const MirtFileRef& f) { return f.kind == MirtFileKind::image || f.kind == MirtFileKind::video; }

// The height that keeps the displayed aspect ratio at the given width, held between 80 and 360. At
// width 260 a 4000 by 3000 picture gets 195; turned by a quarter its sides swap first and it gets
// about 347. An unknown side or a zero width falls back to three quarters of the width, which also
// avoids a division by zero.
double singleHeight(const MirtFileRef& file, double width) {
    std::optional<qint64> w = file.width;
    std::optional<qint64> h = file.height;
    if (mirtRotationSwapsSides(MirtFileRefRotation::displayRotation(file))) std::swap(w, h);
    if (!w || !h || *w == 0) return 0.75 * width;
    return std::clamp(width * static_cast<double>(*h) / static_cast<double>(*w), 80.0, 360.0);
}

void clipRounded(QPainter& p, const QRectF& r) {
    QPainterPath path;
    path.addRoundedRect(r, kCellRadius, kCellRadius);
    p.setClipPath(path);
}

void paintVideoMarks(QPainter& p, const QRectF& r, std::optional<qint64> durationMs) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 110));
    p.drawEllipse(r.center(), 24, 24);
    // The empty source rectangle makes Qt draw the whole pixmap, scaled to the 32 by 32 target.
    p.drawPixmap(QRectF(r.center().x() - 16, r.center().y() - 16, 32, 32),
                 MirtIcons::pixmap(u"play_arrow"_s, 32, Qt::white, 1.0), QRectF());
    if (durationMs) {
        QFont font;
        font.setPixelSize(12);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(r.adjusted(6, 6, -8, -6), Qt::AlignRight | Qt::AlignBottom, mirtDuration(*durationMs));
    }
}

// One uploaded file: thumbnail, an optional full picture over it, and the video marks.
class MediaCell final : public QAbstractButton {
public:
    // The children are created in stacking order: thumbnail, full picture, video marks, each drawn
    // over the one before. All of them let mouse events through, so that a click anywhere reaches
    // the button itself.
    MediaCell(const MirtFileRef& file, QSizeF size, bool single, MirtImageLoader& loader, QWidget* parent)
        : QAbstractButton(parent), _file(file) {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(size.toSize());
        const bool video = file.kind == MirtFileKind::video;
        const auto thumb = mirtFullThumbUrl(file);
        // Without a thumbnail an image shows its full address as the base. A video has no picture
        // to fall back on, so its base stays empty and paintEvent draws a dark box under the
        // marks.
        const QString base = thumb ? *thumb : (video ? QString() : mirtFullUrl(file));
        const int rotation = MirtFileRefRotation::displayRotation(file);
        const int turns = mirtQuarterTurns(rotation);
        if (!base.isEmpty()) {
            _base = new MirtNetImage(loader, this);
            _base->setGeometry(rect());
            _base->setQuarterTurns(turns);
            _base->setSource(QUrl(base));
            _base->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        if (single && !video) {
            QSizeF box = size;
            // The decode width is compared with the stored, unrotated sides of the file, so the
            // box of a picture turned by a quarter is swapped to match them.
            if (mirtRotationSwapsSides(rotation)) box.transpose();
            if (const auto decode = mirtFullImageDecodeWidth(file, box.width(), box.height(), devicePixelRatioF())) {
                _full = new MirtNetImage(loader, this);
                _full->setObjectName(u"mediaFull_"_s + file.id);
                _full->setGeometry(rect());
                _full->setOverlay(true);
                _full->setQuarterTurns(turns);
                _full->setSource(QUrl(mirtFullUrl(file)), *decode);
                _full->setAttribute(Qt::WA_TransparentForMouseEvents);
            }
        }
        if (video) {
            _marks = new VideoMarks(file.durationMs, this);
            _marks->setGeometry(rect());
        }
        // Rounded corners on the pictures too.
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kCellRadius, kCellRadius);
        // The mask also cuts the child widgets, which a clip set in this button's own paintEvent
        // would not reach.
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }

protected:
    void showEvent(QShowEvent*) override {
        // Waiting and failed boxes stand out from the bubble in the highest container colour.
        if (!_base) return;
        QPalette palette = _base->palette();
        palette.setColor(QPalette::AlternateBase, AppTheme::of(this).colors.surfaceContainerHighest);
        _base->setPalette(palette);
    }

    void paintEvent(QPaintEvent*) override {
        if (_base) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x12, 0x12, 0x12));
        p.drawRoundedRect(QRectF(rect()), kCellRadius, kCellRadius);
    }

private:
    class VideoMarks final : public QWidget {
    public:
        VideoMarks(std::optional<qint64> durationMs, QWidget* parent) : QWidget(parent), _durationMs(durationMs) {
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            paintVideoMarks(p, QRectF(rect()), _durationMs);
        }

    private:
        std::optional<qint64> _durationMs;
    };

    MirtFileRef _file;
    MirtNetImage* _base = nullptr;
    MirtNetImage* _full = nullptr;
    QWidget* _marks = nullptr;
};

// An attachment not uploaded yet: the local picture, or a dark box for a video. Not tappable.
class LocalBox final : public QWidget {
public:
    // The file is read once, here in the constructor, and blocks until it is decoded; paintEvent
    // only scales the kept image.
    LocalBox(const ChatLocalAttachment& attachment, QSizeF size, QWidget* parent) : QWidget(parent) {
        setFixedSize(size.toSize());
        _image = mirtFileKindOfMime(attachment.mime) == MirtFileKind::image;
        if (_image) {
            QImageReader reader(attachment.path);
            // Applies the orientation stored in the file's metadata, so that a photo taken
            // sideways appears upright.
            reader.setAutoTransform(true);
            const QSize source = reader.size();
            if (source.isValid() && !source.isEmpty()) {
                // Decoded no larger than the box needs.
                reader.setScaledSize(source.scaled(size.toSize() * 2, Qt::KeepAspectRatioByExpanding));
            }
            // A file that cannot be read leaves a null image, which paintEvent shows as a light
            // grey box.
            _picture = reader.read();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF r(rect());
        clipRounded(p, r);
        if (!_image) {
            p.fillRect(r, QColor(0x21, 0x21, 0x21));
            p.drawPixmap(QRectF(r.center().x() - 16, r.center().y() - 16, 32, 32),
                         MirtIcons::pixmap(u"videocam"_s, 32, Qt::white, 1.0), QRectF());
            return;
        }
        if (_picture.isNull()) {
            p.fillRect(r, QColor(0xE0, 0xE0, 0xE0));
            return;
        }
        // Scales the picture until it covers the box and centres it; the rounded clip cuts off the
        // rest. A square picture in a 260 by 195 box is drawn at 260 by 260, starting 32.5 above
        // the top edge.
        const QSizeF cover = QSizeF(_picture.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(r.center().x() - cover.width() / 2, r.center().y() - cover.height() / 2, cover.width(),
                           cover.height()),
                    _picture);
    }

private:
    bool _image = false;
    QImage _picture;
};

}  // namespace

// Collects images and videos in message order, passing over messages that have no id, are system
// messages or were recalled. Without a user id, or when changes are not allowed, no file is marked
// rotatable.
MirtRoomMedia mirtRoomMediaOf(const QList<MirtMessageView>& messages, bool mayChange,
                              std::optional<qint64> myUserId) {
    MirtRoomMedia out;
    for (const auto& message : messages) {
        if (message.id.isEmpty() || message.kind == MirtMessageKind::system || message.recalledAt) continue;
        const bool own = mayChange && myUserId && message.senderId == myUserId;
        for (const auto& file : message.files) {
            // messageIds doubles as the set of files already seen. A file carried by two messages
            // stays tied to the first, and whether it is rotatable depends on that message's
            // sender alone.
            if (!isMedia(file) || out.messageIds.contains(file.id)) continue;
            out.files.append(file);
            out.messageIds.insert(file.id, message.id);
            if (own) out.rotatable.insert(file.id);
        }
    }
    return out;
}

void MirtRoomMediaScope::setRows(QList<MirtMessageView> messages, bool mayChange,
                                 std::optional<qint64> myUserId) {
    _messages = std::move(messages);
    _mayChange = mayChange;
    _myUserId = myUserId;
}

std::function<MirtRoomMedia()> MirtRoomMediaScope::source(const std::shared_ptr<MirtRoomMediaScope>& scope) {
    return [weak = std::weak_ptr<MirtRoomMediaScope>(scope)] {
        // The lock keeps the scope alive until media() has returned.
        const auto alive = weak.lock();
        return alive ? alive->media() : MirtRoomMedia();
    };
}

// Works out the width that covers the box in device pixels and returns it only if it exceeds the
// thumbnail's. For a 4000 by 3000 JPEG in a 260 by 195 box at ratio 2, s is 0.13 and d is 520,
// more than the thumbnail's 4000 * 0.12 = 480, so 520 is returned. At ratio 1, d is 260 and the
// thumbnail is enough.
std::optional<int> mirtFullImageDecodeWidth(const MirtFileRef& file, double boxWidth, double boxHeight,
                                            double devicePixelRatio) {
    // With no thumbnail, MediaCell already loads the full picture as its base, so a second layer
    // would add nothing.
    if (!mirtFullThumbUrl(file)) return std::nullopt;
    // Drops parameters and case before the comparison, so "image/JPEG; q=1" counts as
    // "image/jpeg".
    const QString mime = file.mime.section(u';', 0, 0).trimmed().toLower();
    if (mime != u"image/jpeg"_s && mime != u"image/png"_s) return std::nullopt;
    if (!file.width || !file.height || *file.width <= 0 || *file.height <= 0) return std::nullopt;
    const double w = static_cast<double>(*file.width);
    const double h = static_cast<double>(*file.height);
    if (*file.width * *file.height > kMaxSourcePixels) return std::nullopt;
    // The larger of the two ratios makes the picture cover the box on both sides; the cap at 1
    // avoids decoding above the stored size.
    const double s = std::min(1.0, std::max(boxWidth / w, boxHeight / h) * devicePixelRatio);
    const double d = std::ceil(s * w);
    // d * h / w is the decoded height, so this tests the decoded pixel count. A 5000 by 5000
    // source needed at full size passes the source limit with 25 million pixels but is refused
    // here.
    if (d * h / w * d > kMaxDecodedPixels) return std::nullopt;
    const double t = std::min(1.0, kThumbLongSide / std::max(w, h));
    if (d > w * t) return static_cast<int>(d);
    return std::nullopt;
}

// Cells run left to right in three columns, and fewer than three items leave the rest of the row
// empty. At width 260 the side is (260 - 8) / 3 = 84, so item 4 falls in column 1, row 1, at (88,
// 88). A single item takes the full width instead, and a count of zero gives no cells.
QList<QRectF> mirtMediaGridCells(qsizetype count, double width, const std::optional<MirtFileRef>& single) {
    QList<QRectF> cells;
    if (count <= 0) return cells;
    if (count == 1) {
        cells.append(QRectF(0, 0, width, single ? singleHeight(*single, width) : 0.75 * width));
        return cells;
    }
    const double side = (width - 2 * kCellGap) / 3;
    for (qsizetype i = 0; i < count; ++i) {
        cells.append(QRectF(static_cast<double>(i % 3) * (side + kCellGap),
                            static_cast<double>(i / 3) * (side + kCellGap), side, side));
    }
    return cells;
}

MirtMediaGrid::MirtMediaGrid(MirtMediaGridParams params, MirtImageLoader& loader, QWidget* parent)
    : QWidget(parent), _params(std::move(params)), _loader(loader) {
    build();
}

void MirtMediaGrid::build() {
    const bool uploaded = !_params.files.isEmpty();
    const qsizetype count = uploaded ? _params.files.size() : _params.local.size();
    const std::optional<MirtFileRef> first =
        uploaded ? std::optional<MirtFileRef>(_params.files.first()) : std::nullopt;
    const QList<QRectF> cells = mirtMediaGridCells(count, _params.width, first);
    QRectF bounds;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        const QRectF& cell = cells[i];
        bounds = bounds.united(cell);
        QWidget* view = nullptr;
        if (uploaded) {
            auto* button = new MediaCell(_params.files[i], cell.size(), count == 1, _loader, this);
            button->setObjectName(u"media_"_s + _params.files[i].id);
            // The index stays valid for the life of the button, because the file list is not
            // changed after construction.
            const int index = static_cast<int>(i);
            connect(button, &QAbstractButton::clicked, this, [this, index] {
                if (_params.openViewer) _params.openViewer(openFor(index));
            });
            view = button;
        } else {
            view = new LocalBox(_params.local[i], cell.size(), this);
            view->setObjectName(u"mediaLocal_"_s + QString::number(i));
        }
        view->move(cell.topLeft().toPoint());
    }
    // The height is the bottom of the lowest cell: five items at width 260 fill two rows, 84 + 4 +
    // 84 = 172. With no items the bounds stay empty and the grid has no height.
    _size = QSize(qRound(_params.width), qRound(bounds.bottom()));
    setFixedSize(_size);
}

// The index must lie within the uploaded files; local boxes never lead here, as they have no click
// handler.
MirtMediaOpen MirtMediaGrid::openFor(int index) const {
    const MirtFileRef& tapped = _params.files.at(index);
    if (_params.roomMedia) {
        const MirtRoomMedia room = _params.roomMedia();
        for (qsizetype i = 0; i < room.files.size(); ++i) {
            // Matched by id, since a file's position in the room's list differs from its position
            // in this grid.
            if (room.files[i].id != tapped.id) continue;
            MirtMediaOpen open;
            open.files = room.files;
            open.index = static_cast<int>(i);
            open.fileMessageIds = room.messageIds;
            open.rotatableFileIds = room.rotatable;
            // In the room's list the right to rotate is given per file through rotatableFileIds,
            // and the message of each file through fileMessageIds, so the single canRotate and
            // messageId are not taken from this message.
            open.canRotate = false;
            open.canSend = _params.canSend;
            open.roomId = _params.roomId;
            return open;
        }
    }
    // Reached when there is no room source, when it returns nothing, or when the tapped file is
    // not in its list.
    MirtMediaOpen open;
    open.files = _params.files;
    open.index = index;
    open.canRotate = _params.canRotate;
    open.canSend = _params.canSend;
    open.messageId = _params.messageId;
    open.roomId = _params.roomId;
    return open;
}
