#pragma once

#include <QtCore/QString>

// The sentence telling that someone entered a meet room: for a guest "訪客「name」", else
// "name " (a blank name reads "未具名" and "有人"), then "進入了「room」" ("會議室" when blank).
QString mirtMeetRoomEnterText(bool guest, const QString& name, const QString& roomName);
