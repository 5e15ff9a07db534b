#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

// Saving all images of a message into a folder: the file names and the texts shown.

// The outcome of one save, filled by the image saver.
struct MirtDownloadAllResult {
    qint64 saved = 0;
    QList<QString> expired{};  // ids of files the server no longer has
    qint64 denied = 0;       // signed addresses refused
    qint64 failed = 0;       // downloads that failed
    qint64 writeFailed = 0;  // files that could not be written into the folder

    bool operator==(const MirtDownloadAllResult&) const = default;
};

// The menu label: "下載照片" for one image, else "下載全部照片（n 張）".
QString mirtDownloadImagesLabel(qint64 count);
// The summary shown after saving.
QString mirtDownloadAllMessage(const MirtDownloadAllResult& result);

struct MirtFsNameItem {
    QString mime{};
    QString name{};  // as sent; may be empty
};

// One file name per item, unique (ignoring case) among themselves and against the names already
// in the folder. Every name is a plain file name: it never holds a path separator and is never
// "." or "..", so it cannot leave the chosen folder.
QStringList mirtUniqueFsNames(const QList<MirtFsNameItem>& items, const QStringList& existing);

// " (n)" before the last "." (when it is not the first character), else at the end.
QString mirtNumberedFsName(const QString& name, qint64 n);
