#include "features/call/screens/mirt_call_stage.h"

#include "core/config/theme/app_theme.h"
#include "features/call/screens/mirt_call_participant_tile.h"
#include "features/call/screens/mirt_call_screen_rules.h"
#include "features/chat/views/avatar/mirt_avatar.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
constexpr int kPipWidth = 108;
constexpr int kPipHeight = 152;
constexpr int kPipInset = 16;
constexpr int kSoloMargin = 8;
}  // namespace

MirtCallStage::MirtCallStage(QWidget* parent) : QWidget(parent) {
    setObjectName(u"callStage"_s);
    _empty = new QWidget(this);
    _empty->setObjectName(u"callStageEmpty"_s);
    auto* col = new QVBoxLayout(_empty);
    col->setSpacing(14);
    col->addStretch(1);
    _roomName = new QLabel(_empty);
    _roomName->setObjectName(u"callStageRoomName"_s);
    _roomName->setAlignment(Qt::AlignCenter);
    QFont f = AppTheme::of(this).font(AppTextStyle::titleLarge);
    _roomName->setFont(f);
    QPalette pal = _roomName->palette();
    pal.setColor(QPalette::WindowText, QColor(255, 255, 255, 230));
    _roomName->setPalette(pal);
    col->addWidget(_roomName);
    col->addStretch(1);
    _empty->hide();
}

MirtCallParticipantTile* MirtCallStage::tileFor(const MirtCallParticipant& p,
                                                QHash<QString, MirtCallParticipantTile*>& keep) {
    auto* tile = _tiles.take(p.identity);
    if (tile) {
        tile->setParticipant(p);
    } else {
        tile = new MirtCallParticipantTile(p, false, MirtTileFit::cover, nullptr, this);
        tile->show();
    }
    keep.insert(p.identity, tile);
    return tile;
}

void MirtCallStage::setContent(const QList<MirtCallParticipant>& participants, const MirtCallStageRoom& room) {
    _participants = participants;
    QList<MirtCallParticipant> remotes;
    std::optional<MirtCallParticipant> local;
    for (const auto& p : participants) {
        if (!p.isLocal) remotes.append(p);
        else if (!local) local = p;
    }
    _remotes = static_cast<int>(remotes.size());
    QHash<QString, MirtCallParticipantTile*> keep;
    if (_remotes == 1) {
        tileFor(remotes.first(), keep);
    } else if (_remotes >= 2) {
        for (const auto& p : participants) tileFor(p, keep);
    }
    qDeleteAll(_tiles);
    _tiles = std::move(keep);

    const bool pip = local && (_remotes == 1 || (_remotes == 0 && local->camOn));
    if (pip) {
        if (!_pip) {
            _pip = new QWidget(this);
            _pip->setObjectName(u"callPip"_s);
            _pip->setFixedSize(kPipWidth, kPipHeight);
            _pipTile = new MirtCallParticipantTile(*local, true, MirtTileFit::cover, nullptr, _pip);
            _pipTile->setGeometry(0, 0, kPipWidth, kPipHeight);
            _pip->show();
        } else {
            _pipTile->setParticipant(*local);
        }
    } else if (_pip) {
        delete _pip;
        _pip = nullptr;
        _pipTile = nullptr;
    }

    _roomShown = _remotes == 0;
    _empty->setVisible(_roomShown);
    if (_roomShown && (!_roomAvatar || room != _room)) {
        delete _roomAvatar;
        _roomAvatar = new MirtAvatar(room.loaded ? room.name : u"通話"_s, room.loaded ? room.avatar : std::nullopt, 56);
        _roomAvatar->setObjectName(u"callStageAvatar"_s);
        if (room.loaded && room.group) _roomAvatar->setIcon(u"group"_s);
        static_cast<QVBoxLayout*>(_empty->layout())->insertWidget(1, _roomAvatar, 0, Qt::AlignHCenter);
        _roomName->setText(room.loaded ? room.name : QString());
        _roomName->setVisible(!_roomName->text().isEmpty());
    }
    _room = room;
    relayout();
}

void MirtCallStage::relayout() {
    _empty->setGeometry(rect());
    if (_remotes == 1 && !_tiles.isEmpty()) {
        (*_tiles.begin())->setGeometry(rect().adjusted(kSoloMargin, kSoloMargin, -kSoloMargin, -kSoloMargin));
    } else if (_remotes >= 2) {
        const auto grid = mirtCallGridFor(static_cast<int>(_participants.size()), size());
        for (int i = 0; i < _participants.size(); ++i) {
            if (auto* tile = _tiles.value(_participants[i].identity)) tile->setGeometry(grid.rectOf(i));
        }
    }
    if (_pip) {
        _pip->move(width() - kPipInset - kPipWidth, kPipInset);
        _pip->raise();
    }
}

void MirtCallStage::resizeEvent(QResizeEvent*) { relayout(); }
