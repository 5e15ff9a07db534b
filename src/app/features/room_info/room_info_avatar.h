#pragma once

#include "features/chat/models/mirt_room.h"
#include "features/chat/models/mirt_room_detail.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QAbstractButton>

#include <optional>

class MirtAvatar;
class QWidget;

// The group's picture in the room information header as one button ("更換群組頭像"): a camera
// mark at its lower right, and a dark ring with a spinner over it while a picture goes up.
class RoomEditableAvatar final : public QAbstractButton {
    Q_OBJECT
public:
    RoomEditableAvatar(const MirtRoomView& room, bool uploading, QWidget* parent = nullptr);

    bool isUploading() const { return _uploading; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MirtAvatar* _avatar;
    QWidget* _overlay;
    bool _uploading;
};

// What the picture sheet offers.
enum class RoomAvatarAction { gallery, member, remove };
// "選擇圖片檔", then "使用成員頭像" with members who have pictures, then "移除頭像" when the room
// has one; none when dismissed.
QCoro::Task<std::optional<RoomAvatarAction>> askRoomAvatarAction(QWidget* context, bool withMembers,
                                                                 bool withRemove);
// The members with pictures in a sheet of at most 60 % of the window's height; none when
// dismissed.
QCoro::Task<std::optional<MirtMemberView>> askRoomAvatarMember(QWidget* context, QList<MirtMemberView> candidates);
