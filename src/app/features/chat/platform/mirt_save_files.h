#pragma once

#include "features/chat/logic/files/mirt_download_all.h"
#include "features/chat/models/mirt_message.h"
#include "features/chat/platform/mirt_save_path_picker.h"

#include "foundation/errors/mirt_error.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <functional>
#include <optional>

class MirtClock;

// The disk refused a write (or a folder could not be made).
class MirtSaveFsError : public MirtError {
public:
    using MirtError::MirtError;
};

// Saving message attachments to the user's disk. Both operations download with a client of
// their own (no session token), since file addresses are signed and carry their own grant.

// The outcome of fetching and writing one file.
enum class MirtImageFetch { ok, expired, denied, failed, writeFailed };

// 200..299 ok, 410 expired, 403 denied, anything else (none included) failed.
MirtImageFetch mirtImageFetchOfStatus(std::optional<int> status);

// The name suggested in the save dialog: the cleaned, file-system-safe name (or a fallback by
// kind), with the MIME type's extension added when the name has no plausible one.
QString mirtSaveAsName(const MirtFileRef& file);

// Saves the files into folder, three at a time, never overwriting: a taken name gets a number.
// Names from the server never leave the folder; files are written on a pool thread. Throws only
// on an unexpected error.
QCoro::Task<MirtDownloadAllResult> mirtSaveImagesTo(QString folder, QList<MirtFileRef> files,
                                                    MirtClock* clock = nullptr);

// Downloads url into target; the answer's status, or none without an answer. Throws
// MirtSaveFsError when the target cannot be written.
using MirtDownloadToFile = std::function<QCoro::Task<std::optional<int>>(QString url, QString target)>;

// Saves one file to the path pickPath answers (the mirtSavePathPickerProvider seam), through a
// temporary part file that is always removed; the finished part is copied over the target on a
// pool thread. None when no path was chosen (or no picker given).
QCoro::Task<std::optional<MirtImageFetch>> mirtSaveFileAs(MirtFileRef file,
                                                          MirtPickSavePath pickPath,
                                                          std::function<void()> onStart = {},
                                                          MirtDownloadToFile download = {});

// The default downloader of mirtSaveFileAs: a fresh client, every status accepted.
QCoro::Task<std::optional<int>> mirtDownloadToFile(QString url, QString target,
                                                   MirtClock* clock = nullptr);
