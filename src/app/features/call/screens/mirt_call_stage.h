#pragma once

#include "features/call/media/mirt_call_media.h"

#include <QtCore/QHash>
#include <QtWidgets/QWidget>

#include <optional>

class MirtAvatar;
class MirtCallParticipantTile;
class QLabel;

// The room as the empty stage shows it; not loaded while the room is unknown (or signed out).
struct MirtCallStageRoom {
    bool loaded = false;
    QString name;
    std::optional<QString> avatar;
    bool group = false;
    bool operator==(const MirtCallStageRoom&) const = default;
};

// The call screen's stage. No remote participant: the room's avatar and name, and the local
// picture in picture only with the camera on. One: that tile fills the stage, and the local
// picture in picture always shows. More: every participant in a grid (mirtCallGridFor). Tiles
// are kept by identity across updates, so video views are not rebuilt.
class MirtCallStage final : public QWidget {
    Q_OBJECT
public:
    explicit MirtCallStage(QWidget* parent = nullptr);

    void setContent(const QList<MirtCallParticipant>& participants, const MirtCallStageRoom& room);
    // The picture in picture ("callPip"), or null.
    QWidget* pip() const { return _pip; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    MirtCallParticipantTile* tileFor(const MirtCallParticipant& p, QHash<QString, MirtCallParticipantTile*>& keep);

    QList<MirtCallParticipant> _participants;
    QHash<QString, MirtCallParticipantTile*> _tiles;  // identity -> tile of the stage (not the pip)
    QWidget* _pip = nullptr;
    MirtCallParticipantTile* _pipTile = nullptr;
    QWidget* _empty = nullptr;
    MirtAvatar* _roomAvatar = nullptr;
    QLabel* _roomName = nullptr;
    MirtCallStageRoom _room;
    bool _roomShown = false;
    int _remotes = 0;
};
