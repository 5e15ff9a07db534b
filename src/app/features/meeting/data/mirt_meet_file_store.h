#pragma once

#include "foundation/state/providers.h"

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

// The files of a meeting's chat on disk while its page is open: one folder per file, named
// "<µs since the epoch>-<counter>", holding the file under its safe name. A file is addressed
// by its full path; deleting it deletes its folder. The store owns only the folders below its
// root: del refuses any other path, so a wrong path can never delete a user's own folder.
class MirtMeetFileStore {
public:
    using Root = std::function<QCoro::Task<QString>()>;
    using MicrosNow = std::function<qint64()>;

    // root is asked anew at every write and delete; nowUs defaults to the system clock.
    explicit MirtMeetFileStore(Root root, MicrosNow nowUs = {});

    // Writes bytes to a new folder as mirtMeetSafeFsName(name), flushed to disk; answers the
    // file's full path. Failures propagate.
    QCoro::Task<QString> write(QByteArray bytes, QString name);
    QCoro::Task<QByteArray> read(QString path);
    QCoro::Task<qint64> length(QString path);
    // Deletes the folder holding path with everything in it, only when that folder lies
    // strictly below the root. Never fails: a vanished folder and a refused path are quiet.
    QCoro::Task<void> del(QString path);

    // length as a function value.
    std::function<QCoro::Task<qint64>(QString)> lengthFn();

private:
    struct State;
    std::shared_ptr<State> _s;
};

// The store under "mirt-meet" in the user's private temporary folder, for the container's life.
extern const Provider<std::shared_ptr<MirtMeetFileStore>> mirtMeetFileStoreProvider;

// The byte budget of one meeting page's stored chat files: 209,715,200 (200 MiB).
extern const Provider<qint64> mirtMeetFileKeepBytesProvider;

struct MirtMeetImageSize {
    int height = 0;
    int width = 0;
    bool operator==(const MirtMeetImageSize&) const = default;
};

// An encoded image's size from its header, without decoding the pixels; none when the bytes
// are no image Qt's codecs can read. Never fails.
std::optional<MirtMeetImageSize> mirtMeetReadImageSize(const QByteArray& bytes);

using MirtMeetImageSizeProbe = std::function<std::optional<MirtMeetImageSize>(const QByteArray&)>;
extern const Provider<MirtMeetImageSizeProbe> mirtMeetImageSizeProbeProvider;
