#pragma once

#include "features/chat/models/mirt_message.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <exception>
#include <functional>
#include <optional>

// The rules of the media viewer that need no widget: expiry, opening a file elsewhere, merging
// rotations that others made and taking out the files of a recalled message.

// An HTTP 410 (the signed address has expired), or an error whose text names 410 as a word.
bool isMirtFileExpired(const std::exception_ptr& error);
bool isMirtFileExpiredText(const QString& errorText);

// Hands the file's absolute address to the system's opener. Only http(s) addresses go out:
// the address comes from the server, and the opener would also take mailto: or a local file.
// False when the address is refused or the opener fails.
QCoro::Task<bool> openMirtFileExternally(MirtFileRef file, std::function<QCoro::Task<bool>(QUrl)> opener);

// The shown files with the rotations of the update's copies where those are not older than the
// shown ones; none when nothing changed.
std::optional<QList<MirtFileRef>> mirtMergeViewerRotations(const QList<MirtFileRef>& shown,
                                                           const MirtMessageView& update);

// What is left after a recalled message's files leave an album.
struct MirtViewerRemoval {
    QList<MirtFileRef> kept;
    QStringList removedIds;
    int position = 0;             // of the file to show now
    bool currentRemoved = false;
};

// None when the message held none of the shown files.
std::optional<MirtViewerRemoval> mirtRemoveRecalledFiles(const QList<MirtFileRef>& shown, int position,
                                                         const QHash<QString, QString>& fileMessageIds,
                                                         const QString& messageId);
