/*
 * Shows one call participant as a painted rounded frame with child widgets on top. New data goes
 * through setParticipant to sync, which creates or deletes the video view and the avatar to match,
 * updates the marks and the name, and then calls layoutParts and asks for a repaint. A resize only
 * repeats the layout. The replacement, the video and the avatar exclude one another in that order
 * of preference, and the frame's green border is drawn in the margin that layoutParts leaves
 * around the picture.
 */
#include "features/call/screens/mirt_call_participant_tile.h"

#include "core/config/theme/app_theme.h"
#include "core/media/room/media_room_engine.h"
#include "core/media/room/media_video_view.h"
#include "core/widgets/mirt_icons.h"
#include "features/chat/views/avatar/mirt_avatar.h"
#include "foundation/text/text.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

using namespace Qt::StringLiterals;

namespace {
// Both the margin kept free around the picture and the width of the speaking border, so the two
// always match.
constexpr int kTileBorder = 3;
const QColor kTileSpeakingGreen(0x34, 0xC7, 0x59);
const QColor kTileMutedRed(0xEF, 0x44, 0x44);
const QColor kTileBackground(0x2A, 0x2E, 0x35);

// The participant holds the track weakly, so it has to be locked to learn whether it still exists;
// a track that is gone or is not video counts as no video.
bool tileHasVideo(const MirtCallParticipant& p) {
    if (!p.camOn || p.videoTrack.isNull()) return false;
    const auto track = p.videoTrack.lock();
    return track && track->kind() == MediaTrackKind::video;
}

QLabel* tileMark(const QString& key, const QString& icon, const QColor& color, int size, QWidget* parent) {
    auto* mark = new QLabel(parent);
    mark->setObjectName(key);
    mark->setPixmap(MirtIcons::pixmap(icon, size, color, parent->devicePixelRatioF()));
    mark->setFixedSize(size, size);
    return mark;
}

// The dark translucent chip of the name strip.
class TileNameChip final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 140));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};
}  // namespace

MirtCallParticipantTile::MirtCallParticipantTile(MirtCallParticipant participant, bool compact, MirtTileFit fit,
                                                 QWidget* replacement, QWidget* parent)
    : QWidget(parent), _p(std::move(participant)), _compact(compact), _fit(fit), _replacement(replacement) {
    // The corners outside the rounded frame stay unpainted, so Qt must fill in what lies behind
    // them.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // As a child the replacement is deleted with the tile. If it is deleted earlier, the QPointer
    // turns null and the next sync falls back to video or avatar.
    if (_replacement) _replacement->setParent(this);
    if (!_compact) {
        _chip = new TileNameChip(this);
        auto* row = new QHBoxLayout(_chip);
        row->setContentsMargins(8, 4, 10, 4);
        row->setSpacing(6);
        _muted = tileMark(u"callTileMuted"_s, u"mic_off"_s, kTileMutedRed, 16, _chip);
        _speaking = tileMark(u"callTileSpeaking"_s, u"graphic_eq"_s, kTileSpeakingGreen, 16, _chip);
        row->addWidget(_muted);
        row->addWidget(_speaking);
        _name = new QLabel(_chip);
        _name->setObjectName(u"callTileName"_s);
        QFont f = AppTheme::of(this).font(AppTextStyle::labelMedium);
        f.setPixelSize(13);
        _name->setFont(f);
        QPalette pal = _name->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        _name->setPalette(pal);
        row->addWidget(_name);
    } else {
        _compactMuted = tileMark(u"callTileMuted"_s, u"mic_off"_s, kTileMutedRed, 14, this);
    }
    sync();
}

MirtCallParticipantTile::~MirtCallParticipantTile() = default;

void MirtCallParticipantTile::setParticipant(MirtCallParticipant participant) {
    if (participant == _p) return;
    _p = std::move(participant);
    sync();
}

// A participant reported as speaking with the microphone off gets no border.
bool MirtCallParticipantTile::speakingBorder() const { return _p.speaking && _p.micOn; }

QString MirtCallParticipantTile::displayName() const {
    const QString name = mirtCleanDisplayText(_p.name);
    return _p.isLocal ? name + u"（你）"_s : name;
}

void MirtCallParticipantTile::sync() {
    setObjectName(u"callTile_"_s + _p.identity);
    setAccessibleName(displayName());
    const bool video = !_replacement && tileHasVideo(_p);
    if (video) {
        if (!_video) {
            _video = mediaRoomEngine().createVideoView(this);
            _video->setObjectName(u"callTileVideo"_s);
            _video->setAttribute(Qt::WA_TransparentForMouseEvents);
            // Qt does not show a child by itself when it is added to a parent that is already
            // visible.
            _video->show();
        }
        _video->setFit(_fit == MirtTileFit::cover ? MediaVideoFit::cover : MediaVideoFit::contain);
        _video->setMirrored(_p.isLocal && _p.mirror);
        _video->setTrack(_p.videoTrack);
    } else if (_video) {
        // The pointer is cleared along with the view, since showsVideo() and layoutParts() go by
        // it.
        delete _video;
        _video = nullptr;
    }
    const bool avatar = !_replacement && !video;
    // Remembers what the avatar was built from, so that changes such as speaking or muting do not
    // rebuild it. A missing picture and an empty one give the same key.
    const QString key = _p.name + u'|' + _p.avatar.value_or(QString());
    if (avatar && (!_avatar || key != _avatarFor)) {
        delete _avatar;
        _avatar = new MirtAvatar(mirtCleanDisplayText(_p.name), _p.avatar, _compact ? 22 : 40, this);
        _avatar->setObjectName(u"callTileAvatar"_s);
        _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        _avatar->show();
        _avatarFor = key;
    } else if (!avatar && _avatar) {
        delete _avatar;
        _avatar = nullptr;
        _avatarFor.clear();
    }
    if (_chip) {
        _muted->setVisible(!_p.micOn);
        _speaking->setVisible(_p.micOn && _p.speaking);
        _name->setText(displayName());
    }
    if (_compactMuted) _compactMuted->setVisible(!_p.micOn);
    layoutParts();
    update();
}

void MirtCallParticipantTile::layoutParts() {
    const QRect inner = rect().adjusted(kTileBorder, kTileBorder, -kTileBorder, -kTileBorder);
    if (_replacement) _replacement->setGeometry(inner);
    if (_video) _video->setGeometry(inner);
    if (_avatar) {
        const QSize s = _avatar->sizeHint();
        // Centres the avatar on the whole tile at its own preferred size: one 40 px wide starts 20
        // px left of the centre.
        _avatar->setGeometry(QRect(QPoint(0, 0), s).translated(rect().center() - QPoint(s.width() / 2, s.height() / 2)));
    }
    if (_chip) {
        _name->setText(displayName());
        // The chip keeps 8 px free on both sides but never plans for less than 40 px: a tile 200
        // px wide allows 184.
        const int maxW = std::max(40, width() - 16);
        _chip->adjustSize();
        // One mark takes 16 px plus the row's spacing of 6. At most one shows at a time, since
        // muted needs the microphone off and speaking needs it on.
        const int marks = (_muted->isVisible() || _speaking->isVisible()) ? 22 : 0;
        // With 184 px and a mark, 138 are left for the name. With 40 px the sum would be negative,
        // so 20 is the floor.
        const int nameMax = std::max(20, maxW - marks - 24);
        const QFontMetrics fm(_name->font());
        // Only the label gets the shortened text; the accessible name set in sync stays whole.
        // Each layout starts again from the full name, so a tile that grows shows more of it.
        _name->setText(fm.elidedText(displayName(), Qt::ElideRight, nameMax));
        _chip->adjustSize();
        const QSize cs(std::min(maxW, _chip->sizeHint().width()), 26);
        _chip->setGeometry(8, height() - 8 - cs.height(), cs.width(), cs.height());
        // A video view or avatar created later than the chip would otherwise be stacked above it.
        _chip->raise();
    }
    if (_compactMuted) {
        _compactMuted->move(width() - 6 - _compactMuted->width(), height() - 6 - _compactMuted->height());
        _compactMuted->raise();
    }
}

void MirtCallParticipantTile::resizeEvent(QResizeEvent*) { layoutParts(); }

void MirtCallParticipantTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal radius = _compact ? 10 : 14;
    // The half pixel puts a 1 px line on pixel centres, which keeps the compact rim sharp.
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath frame;
    frame.addRoundedRect(outer, radius, radius);
    p.fillPath(frame, _compact ? kTileBackground.lighter(135) : kTileBackground);
    if (_compact) {
        // The picture in picture lies on a tile of the same colour: a faint rim sets it apart.
        p.setPen(QPen(QColor(255, 255, 255, 46), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(outer, radius, radius);
    }
    if (speakingBorder()) {
        p.setPen(QPen(kTileSpeakingGreen, kTileBorder));
        p.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the path moves in by half the width, 1.5 px, to keep
        // the whole stroke inside the frame.
        p.drawRoundedRect(outer.adjusted(kTileBorder / 2.0, kTileBorder / 2.0, -kTileBorder / 2.0, -kTileBorder / 2.0),
                          radius - 1, radius - 1);
    }
}
