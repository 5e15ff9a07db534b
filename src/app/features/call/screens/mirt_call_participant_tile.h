#pragma once

#include "features/call/media/mirt_call_media.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class MediaVideoView;
class MirtAvatar;
class QLabel;

enum class MirtTileFit { cover, contain };

// One participant of a call or a meeting: the replacement view when given, else the video while
// the camera is on and a video track is there, else the avatar; in a dark rounded frame whose
// 3 px border turns green only while the participant speaks with the microphone on (the border
// keeps its width, so nothing shifts). Not compact: a name chip along the bottom with the muted
// or speaking mark; compact (picture in picture): only a small muted mark. Key "callTile_" +
// identity. setParticipant updates in place, so a running video is not rebuilt.
class MirtCallParticipantTile final : public QWidget {
    Q_OBJECT
public:
    MirtCallParticipantTile(MirtCallParticipant participant, bool compact, MirtTileFit fit = MirtTileFit::cover,
                            QWidget* replacement = nullptr, QWidget* parent = nullptr);
    ~MirtCallParticipantTile() override;

    void setParticipant(MirtCallParticipant participant);
    const MirtCallParticipant& participant() const { return _p; }
    bool showsVideo() const { return _video != nullptr; }
    bool speakingBorder() const;
    // The name as the chip shows it.
    QString displayName() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    void layoutParts();

    MirtCallParticipant _p;
    bool _compact;
    MirtTileFit _fit;
    QPointer<QWidget> _replacement;
    MediaVideoView* _video = nullptr;
    MirtAvatar* _avatar = nullptr;
    QString _avatarFor;
    QWidget* _chip = nullptr;
    QLabel* _muted = nullptr;
    QLabel* _speaking = nullptr;
    QLabel* _name = nullptr;
    QLabel* _compactMuted = nullptr;
};
