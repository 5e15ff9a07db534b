#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

class QWidget;

// The dialogs of the room information screen. Each reports through its task; none when
// cancelled, dismissed or when the context went away.

struct RoomInfoChoice {
    QString key;
    QString label;
};
// A titled list of choices; the chosen one's index.
QCoro::Task<std::optional<int>> askRoomInfoChoice(QWidget* context, QString key, QString title,
                                                  QList<RoomInfoChoice> choices);
// "修改群組名稱": the trimmed new name, checked by validateGroupName in the dialog.
QCoro::Task<std::optional<QString>> askRoomRename(QWidget* context, QString current);
// "設定暱稱": the trimmed nickname, empty to clear, checked by validateNickname in the dialog.
QCoro::Task<std::optional<QString>> askRoomNickname(QWidget* context, QString current, QString peerName);
