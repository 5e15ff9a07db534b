/*
 * Saves chat attachments to disk in two ways. The batch save fetches each file into memory through
 * one shared fetcher, with a few worker coroutines taking indexes from a common batch, and writes
 * each under a new name. The single save asks for a destination first, streams the download into a
 * part file in a temporary folder and then copies that over the destination. In both, disk trouble
 * travels as MirtSaveFsError and ends as an outcome value, while an unexpected error from writing
 * or copying is rethrown to the caller.
 */
#include "features/chat/platform/mirt_save_files.h"

#include "core/utils/error_reporter.h"
#include "core/widgets/images/media_fetcher.h"
#include "features/chat/logic/files/mirt_safe_fs_name.h"
#include "features/chat/models/mirt_file_url.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/run_blocking.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/text/text.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>
#include <QtCore/QSaveFile>
#include <QtCore/QTemporaryDir>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// No cap on the whole fetch: a large file on a slow link may take long while it keeps moving.
constexpr qint64 kSaveConnectTimeoutMs = 15'000;
constexpr qint64 kSaveReceiveTimeoutMs = 120'000;
// Single saves stream to disk, so only a sanity cap.
constexpr qint64 kSaveFileMaxBytes = 8LL * 1024 * 1024 * 1024;
// Also bounds how many photos sit in memory at once, since each worker keeps a whole body until it
// is written.
constexpr int kSaveWorkers = 3;
constexpr int kMaxNumberedNames = 100;

// A maxBytes of zero or less keeps the default limit of MirtMediaFetchSettings, which is what the
// batch asks for by passing 0.
MirtMediaFetchSettings saveFetchSettings(qint64 maxBytes) {
    MirtMediaFetchSettings settings;
    // Zero leaves the fetch without an overall deadline, so the two timeouts below are what ends a
    // stalled one.
    settings.deadlineMs = 0;
    settings.connectTimeoutMs = kSaveConnectTimeoutMs;
    settings.receiveTimeoutMs = kSaveReceiveTimeoutMs;
    if (maxBytes > 0) settings.maxBytes = maxBytes;
    return settings;
}

// Accepts one to eight ASCII letters or digits after the last dot. "photo.jpeg" passes; ".png"
// fails because its dot is at index 0, "report." because nothing follows the dot, and "a.b c"
// because of the space.
bool isPlausibleExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) return false;
    const QStringView ext = QStringView(name).sliced(dot + 1);
    if (ext.isEmpty() || ext.size() > 8) return false;
    return std::all_of(ext.begin(), ext.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    });
}

// Drops parameters and case before the lookup, so "Image/PNG; q=1" is looked up as "image/png". An
// empty or unknown type gives an empty string, which the caller takes as nothing to add.
QString extensionOfMimeType(const QString& mime) {
    const QString base = mime.section(u';', 0, 0).trimmed().toLower();
    if (base.isEmpty()) return {};
    const QMimeType type = QMimeDatabase().mimeTypeForName(base);
    return type.isValid() ? type.preferredSuffix() : QString();
}

// The status of an answer from the fetcher's failure: none without an answer.
std::optional<int> answerStatus(const std::exception_ptr& error) {
    try {
        // The type behind an exception_ptr can be tested only by throwing it again. The pointer
        // must not be null, so this is called only after ok() was false.
        std::rethrow_exception(error);
    } catch (const MirtMediaFetchError& e) {
        return e.kind() == MirtMediaFetchError::Kind::httpStatus ? e.statusCode() : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

bool isFsError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MirtSaveFsError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Creates folder/name exclusively (numbered when taken) and writes bytes; a failed write
// leaves nothing behind.
void writeNewFile(const QString& folder, const QString& name, const QByteArray& bytes) {
    const QDir dir(folder);
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        const QString path = dir.filePath(n == 1 ? name : mirtNumberedFsName(name, n));
        QFile file(path);
        // NewOnly makes the open itself fail on an existing path, so no file can slip in between a
        // check and the create and then be overwritten.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Tells a taken name, worth trying the next number, from a folder that refuses the
            // file, where more numbers would not help.
            if (QFileInfo::exists(path)) continue;
            throw MirtSaveFsError(u"cannot create "_s + path + u": "_s + file.errorString());
        }
        // The write may have reached only QFile's buffer, so a full disk can show up first in the
        // flush.
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            // Read before close, which resets the error text.
            const QString why = file.errorString();
            file.close();
            QFile::remove(path);
            throw MirtSaveFsError(u"cannot write "_s + path + u": "_s + why);
        }
        return;
    }
    throw MirtSaveFsError(u"同名檔案過多: "_s + dir.filePath(name));
}

// State shared by the workers of one batch. files, names and outcomes run in parallel, one index
// per file, and next is the first index nobody has taken. There is no lock: the pool-thread job
// captures copies, so only the coroutines touch these fields.
struct SaveBatch {
    QString folder;
    QList<MirtFileRef> files;
    QStringList names;
    QList<MirtImageFetch> outcomes;
    qsizetype next = 0;
    std::exception_ptr error;  // an unexpected failure ends the batch
    std::unique_ptr<MirtMediaFetcher> fetcher;
};

// Works through the batch until no file is left or some worker has recorded an error. The pointer
// is taken by value so that the coroutine frame keeps the batch alive across its waits.
QCoro::Task<void> runSaveWorker(std::shared_ptr<SaveBatch> batch) {
    while (!batch->error && batch->next < batch->files.size()) {
        // Taken and advanced with no wait in between, so two workers cannot get the same file.
        // With five files the workers start on 0, 1 and 2, and whichever finishes first takes 3.
        const qsizetype index = batch->next++;
        const MirtFileRef file = batch->files[index];
        MirtImageFetch outcome = MirtImageFetch::failed;
        const auto url = mirtAbsoluteUrl(file.url);
        if (url && !url->isEmpty()) {
            // mirtCapture hands a failure back as a value. The error report further down has to be
            // awaited, and C++ allows no co_await inside a catch handler.
            auto fetching = mirtCapture(batch->fetcher->get(QUrl(*url)));
            auto fetched = co_await std::move(fetching);
            outcome = fetched.ok() ? MirtImageFetch::ok
                                   : mirtImageFetchOfStatus(answerStatus(fetched.error));
            if (outcome == MirtImageFetch::ok) {
                // A batch of large photos written on the UI thread would freeze it; the batch
                // is this frame's own, so nothing of the caller is touched after the wait.
                auto writing = mirtCapture(mirtRunBlocking(
                    [folder = batch->folder, name = batch->names[index], bytes = fetched.value->bytes] {
                        writeNewFile(folder, name, bytes);
                    }));
                const auto written = co_await std::move(writing);
                if (!written.ok()) {
                    if (!isFsError(written.error)) {
                        // Not a disk failure, so the whole batch ends: the other workers finish
                        // their current file and stop at the loop test.
                        batch->error = written.error;
                        co_return;
                    }
                    // Only this file is lost; after the report the worker goes on to the next one.
                    outcome = MirtImageFetch::writeFailed;
                    auto report = ErrorReporter::caught(written.error, QString(), u"下載照片：寫入資料夾失敗"_s);
                    co_await std::move(report);
                }
            }
        }
        batch->outcomes[index] = outcome;
    }
}

// Copies the finished part file over the chosen path; the old file survives a failed copy. Runs
// on a pool thread: the file may be gigabytes.
void copyToChosenPath(const QString& part, const QString& target) {
    QFile source(part);
    if (!source.open(QIODevice::ReadOnly)) {
        throw MirtSaveFsError(u"cannot read the download: "_s + source.errorString());
    }
    // QSaveFile writes to a temporary file and replaces the target only in commit, so each throw
    // before that leaves the target as it was.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) throw MirtSaveFsError(out.errorString());
    while (!source.atEnd()) {
        // One MiB (1 << 20 = 1,048,576 bytes) at a time keeps memory use independent of the file
        // size.
        const QByteArray chunk = source.read(1 << 20);
        // Without this test a failing read could keep returning empty chunks while atEnd stays
        // false.
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError) {
            throw MirtSaveFsError(u"cannot read the download: "_s + source.errorString());
        }
        if (out.write(chunk) != chunk.size()) throw MirtSaveFsError(out.errorString());
    }
    if (!out.commit()) throw MirtSaveFsError(out.errorString());
}

}  // namespace

MirtImageFetch mirtImageFetchOfStatus(std::optional<int> status) {
    if (!status) return MirtImageFetch::failed;
    if (*status >= 200 && *status <= 299) return MirtImageFetch::ok;
    if (*status == 410) return MirtImageFetch::expired;
    if (*status == 403) return MirtImageFetch::denied;
    return MirtImageFetch::failed;
}

QString mirtSaveAsName(const MirtFileRef& file) {
    QString cleaned = file.name;
    for (QChar& c : cleaned) {
        // Done before trimming, so a trailing newline survives as an underscore: "a\n" becomes
        // "a_", not "a".
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = u'_';
    }
    cleaned = mirtTrimmed(cleaned).toString();
    // "." and ".." name folders, so a name made only of dots takes the fallback by kind.
    const bool dotsOnly = std::all_of(cleaned.begin(), cleaned.end(), [](QChar c) { return c == u'.'; });
    QString name;
    if (!cleaned.isEmpty() && !dotsOnly) {
        name = mirtMeetSafeFsName(cleaned);
    } else {
        switch (file.kind) {
            case MirtFileKind::image: name = u"照片"_s; break;
            case MirtFileKind::video: name = u"影片"_s; break;
            default: name = u"檔案"_s; break;
        }
    }
    // A plausible extension is kept even when the MIME type disagrees. "photo" with image/png
    // becomes "photo.png", while "notes.txt" stays as it is.
    if (!isPlausibleExtension(name)) {
        const QString ext = extensionOfMimeType(file.mime);
        if (!ext.isEmpty()) name += u'.' + ext;
    }
    return name;
}

QCoro::Task<MirtDownloadAllResult> mirtSaveImagesTo(QString folder, QList<MirtFileRef> files,
                                                    MirtClock* clock) {
    auto batch = std::make_shared<SaveBatch>();
    batch->folder = folder;
    batch->files = files;
    batch->fetcher = std::make_unique<MirtMediaFetcher>(clock ? *clock : MirtClock::system(),
                                                        saveFetchSettings(0));
    QStringList existing;
    const QDir dir(folder);
    if (dir.exists() && dir.isReadable()) {
        // Hidden and system entries occupy names too. The listing only helps choose good names; a
        // file that appears later is still caught by the exclusive create in writeNewFile.
        existing = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    } else {
        // An unreadable listing does not stop the save: the names are then chosen without knowing
        // what is there, and writeNewFile numbers the taken ones.
        auto report = ErrorReporter::caught(
            std::make_exception_ptr(MirtSaveFsError(u"cannot list "_s + folder)), QString(),
            u"下載照片：讀取資料夾內容失敗"_s);
        co_await std::move(report);
    }
    QList<MirtFsNameItem> items;
    items.reserve(files.size());
    for (const auto& file : files) items.append(MirtFsNameItem{file.mime, file.name});
    batch->names = mirtUniqueFsNames(items, existing);
    // Gives the workers a slot to write for each index, with failed as the value until they do.
    batch->outcomes = QList<MirtImageFetch>(files.size(), MirtImageFetch::failed);

    std::vector<QCoro::Task<void>> workers;
    const qsizetype count = std::min<qsizetype>(kSaveWorkers, files.size());
    // QCoro tasks start running when called, so the workers already overlap here and the next loop
    // only waits for them. An empty list starts none.
    for (qsizetype i = 0; i < count; ++i) workers.push_back(runSaveWorker(batch));
    for (auto& worker : workers) co_await std::move(worker);
    batch->fetcher.reset();
    // Thrown only after the workers have ended, so none is still writing when the caller sees the
    // error. Files saved before it stay on disk.
    if (batch->error) std::rethrow_exception(batch->error);

    MirtDownloadAllResult result;
    for (qsizetype i = 0; i < files.size(); ++i) {
        switch (batch->outcomes[i]) {
            case MirtImageFetch::ok: ++result.saved; break;
            // Expired files are handed back by id; the other outcomes are only counted.
            case MirtImageFetch::expired: result.expired.append(files[i].id); break;
            case MirtImageFetch::denied: ++result.denied; break;
            case MirtImageFetch::failed: ++result.failed; break;
            case MirtImageFetch::writeFailed: ++result.writeFailed; break;
        }
    }
    co_return result;
}

QCoro::Task<std::optional<int>> mirtDownloadToFile(QString url, QString target, MirtClock* clock) {
    // Dropped with this frame, so the client is closed however the download ends.
    MirtMediaFetcher fetcher(clock ? *clock : MirtClock::system(), saveFetchSettings(kSaveFileMaxBytes));
    auto downloading = mirtCapture(fetcher.download(QUrl(url), target));
    const auto got = co_await std::move(downloading);
    // Success is always answered as 200, which mirtImageFetchOfStatus maps to ok.
    if (got.ok()) co_return 200;
    try {
        std::rethrow_exception(got.error);
    } catch (const MirtMediaFetchError& e) {
        // Gives disk trouble during the download the type by which mirtSaveFileAs tells it from a
        // network failure.
        if (e.kind() == MirtMediaFetchError::Kind::io) throw MirtSaveFsError(e.message());
        if (e.kind() == MirtMediaFetchError::Kind::httpStatus) co_return e.statusCode();
    }
    // Other fetch failures count as no answer. An exception of another type is not caught above
    // and reaches the caller.
    co_return std::nullopt;
}

QCoro::Task<std::optional<MirtImageFetch>> mirtSaveFileAs(MirtFileRef file, MirtPickSavePath pickPath,
                                                          std::function<void()> onStart,
                                                          MirtDownloadToFile download) {
    if (!pickPath) co_return std::nullopt;
    auto picking = pickPath(mirtSaveAsName(file));
    const std::optional<QString> path = co_await std::move(picking);
    if (!path || path->isEmpty()) co_return std::nullopt;
    // Called only once a path is known, so a cancelled dialog signals no start.
    if (onStart) onStart();
    if (!download) {
        download = [](QString url, QString target) { return mirtDownloadToFile(std::move(url), std::move(target)); };
    }

    // Removed with this frame on every way out, an escaping error included. The frame outlives
    // the copy, which it waits for.
    QTemporaryDir temp(QDir(QDir::tempPath()).filePath(u"velkin-save-XXXXXX"_s));
    if (!temp.isValid()) {
        auto log = ErrorReporter::log(u"另存檔案：暫存寫入失敗 "_s +
                                      ErrorReporter::describe(std::make_exception_ptr(
                                          MirtSaveFsError(temp.errorString()))));
        co_await std::move(log);
        co_return MirtImageFetch::failed;
    }
    const QString part = temp.filePath(u"download.part"_s);
    auto downloading = mirtCapture(download(mirtFullUrl(file), part));
    const auto got = co_await std::move(downloading);
    if (!got.ok()) {
        if (!isFsError(got.error)) std::rethrow_exception(got.error);
        auto log = ErrorReporter::log(u"另存檔案：暫存寫入失敗 "_s + ErrorReporter::describe(got.error));
        co_await std::move(log);
        // Trouble with the part file counts as failed; writeFailed is kept for the chosen path.
        co_return MirtImageFetch::failed;
    }
    // The captured value is itself optional: none, for no answer, maps to failed. Anything but ok
    // returns before the chosen path is touched.
    const MirtImageFetch outcome = mirtImageFetchOfStatus(*got.value);
    if (outcome != MirtImageFetch::ok) co_return outcome;

    // Nothing of the caller is touched after this wait: the outcome goes back through the task.
    auto copying = mirtCapture(mirtRunBlocking([part, target = *path] { copyToChosenPath(part, target); }));
    const auto copied = co_await std::move(copying);
    if (!copied.ok()) {
        if (!isFsError(copied.error)) std::rethrow_exception(copied.error);
        auto log = ErrorReporter::log(u"另存檔案：寫入所選位置失敗 "_s + ErrorReporter::describe(copied.error));
        co_await std::move(log);
        co_return MirtImageFetch::writeFailed;
    }
    co_return MirtImageFetch::ok;
}
