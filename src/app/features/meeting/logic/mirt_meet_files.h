#pragma once

#include "foundation/records/enum_table.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

// The rules of files in a meeting's chat.

enum class MirtMeetFileKind { image, file };
inline constexpr MirtEnumEntry<MirtMeetFileKind> kMirtMeetFileKinds[] = {
    {MirtMeetFileKind::image, u"image"},
    {MirtMeetFileKind::file, u"file"},
};
constexpr MirtEnumInfo<MirtMeetFileKind> mirtEnumInfo(MirtMeetFileKind) { return {u"MirtMeetFileKind", kMirtMeetFileKinds}; }

// The largest file the chat sends: 26,214,400 bytes (25 MiB).
inline constexpr qint64 kMirtMeetFileMaxBytes = 26'214'400;

// `image` for PNG, JPEG, GIF and WebP (any case, parameters ignored), `file` otherwise.
MirtMeetFileKind mirtMeetFileKind(const QString& mime);

// The name to show and store for a file as its sender named it: control and bidirectional
// formatting characters removed, trimmed, at most 200 UTF-16 units without a lone high
// surrogate at the end; "檔案" when nothing is left.
QString mirtMeetFileName(const QString& raw);

template <class T>
struct MirtMeetPendingSplit {
    QList<T> accepted;  // above 0 and at most the limit
    QList<T> tooLarge;  // above the limit
};

// Files about to be sent, in input order; empty ones are in neither list.
template <class T>
MirtMeetPendingSplit<T> mirtMeetSplitPending(const QList<T>& items, const std::function<qint64(const T&)>& sizeOf) {
    MirtMeetPendingSplit<T> out;
    for (const T& item : items) {
        const qint64 size = sizeOf(item);
        if (size > kMirtMeetFileMaxBytes) {
            out.tooLarge.append(item);
        } else if (size > 0) {
            out.accepted.append(item);
        }
    }
    return out;
}

// The stored chat entries (oldest first; none for an entry without a stored file) to delete,
// oldest first, until the stored total is at most keep. Ascending indexes.
QList<qsizetype> mirtMeetFileEvictIndexes(const QList<std::optional<qint64>>& sizes, qint64 keep);
