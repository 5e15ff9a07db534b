/*
 * Plays two looping call tones from WAV files that are written to a folder on first use. A start
 * gets the file's path from tonePath, which may suspend, then makes a player and plays the file.
 * Both owners keep their state in a shared_ptr that their running coroutines hold too, so work
 * still suspended when the owner is destroyed finds valid state and sees that the tone is no
 * longer wanted. The ringer relies on a wanted flag alone; the ringback also counts generations
 * and chains its releases, so that overlapping starts and releases take effect in order.
 */
#include "features/call/platform/mirt_ringer.h"

#include "core/widgets/adapters/platform_adapters.h"
#include "features/call/platform/mirt_tones.h"
#include "foundation/async/async_utils.h"
#include "foundation/async/run_blocking.h"
#include "foundation/async/spawn.h"
#include "foundation/errors/mirt_error.h"
#include "platform/paths/app_paths.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QUrl>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// One tone file of one owner: written once, and again when it has gone.
struct ToneFile {
    QString name;
    QByteArray (*make)() = nullptr;
    // May hold no function; tonePath then treats the folder as missing and throws.
    std::function<QString()> folder;
    QString path;  // empty until written
};

// Reuses the remembered path while a plain file is still there and otherwise writes the tone
// again. Two callers may both find the path empty and both write; they use the same name.
QCoro::Task<QString> tonePath(std::shared_ptr<ToneFile> file) {
    if (!file->path.isEmpty()) {
        const QFileInfo info(file->path);
        if (info.isFile() && !info.isSymLink()) co_return QString(file->path);
    }
    // The lambda takes copies of the fields it needs, so the blocking work does not touch the
    // shared ToneFile while it runs.
    auto write = [folder = file->folder, name = file->name, make = file->make]() -> QString {
        const QString dir = folder ? folder() : QString();
        if (dir.isEmpty()) throw MirtError(u"沒有可寫入的暫存資料夾"_s);
        const QString path = QDir(dir).filePath(name);
        QSaveFile out(path);
        // QSaveFile puts the data under the final name only in commit(), so a failed write leaves
        // no half-written tone there.
        if (!out.open(QIODevice::WriteOnly) || out.write(make()) < 0 || !out.commit()) {
            throw MirtError(u"無法寫入鈴聲檔："_s + out.errorString());
        }
        return path;
    };
    auto writing = mirtRunBlocking(std::move(write));
    const QString path = co_await std::move(writing);
    file->path = path;
    co_return path;
}

std::shared_ptr<ToneFile> toneFile(const QString& name, QByteArray (*make)(), const MirtToneDeps& deps) {
    auto file = std::make_shared<ToneFile>();
    file->name = name;
    file->make = make;
    file->folder = deps.folder;
    return file;
}

// Takes ownership, so the caller's state already holds no player by the time stop() runs.
void stopQuietly(std::unique_ptr<MirtAudioPlayer> player) {
    if (!player) return;
    try {
        player->stop();
    } catch (...) {
        // A player that fails to stop is freed all the same.
    }
}

QCoro::Task<void> noTone() { co_return; }

}  // namespace

MirtToneDeps MirtToneDeps::standard() {
    MirtToneDeps deps;
    deps.makePlayer = [](const QString&) { return mirtQtAudioPlayer(); };
    deps.folder = [] { return StandardAppPaths().privateTempDir(); };
    return deps;
}

// ---- MirtRinger ----

struct MirtRinger::State {
    QString playerId;
    MirtToneDeps deps;
    std::shared_ptr<ToneFile> file;
    std::unique_ptr<MirtAudioPlayer> player;
    // Set by start(), cleared by stop() and the destructor; a suspended start reads it again when
    // it resumes.
    bool wanted = false;
};

namespace {

QCoro::Task<void> ringerStart(std::shared_ptr<MirtRinger::State> s) {
    if (s->wanted) co_return;
    s->wanted = true;
    std::exception_ptr failure;
    try {
        auto getting = tonePath(s->file);
        const QString path = co_await std::move(getting);
        // A stop() may have come while the file was being written; without this check the tone
        // would begin after it.
        if (!s->wanted) co_return;
        // After start, stop and start in quick succession both starts can get here with wanted
        // true; the later one then reuses the player of the earlier.
        if (!s->player) s->player = s->deps.makePlayer(s->playerId);
        s->player->setLoop(true);
        s->player->play(QUrl::fromLocalFile(path));
        if (!s->wanted) stopQuietly(std::move(s->player));
    } catch (...) {
        failure = std::current_exception();
    }
    // Stays wanted: a further start does nothing until stop().
    if (failure) mirtReportCaught(failure, QString(), u"播放 App 內來電鈴聲失敗"_s);
}

}  // namespace

MirtRinger::MirtRinger(QString playerId, MirtToneDeps deps) : _s(std::make_shared<State>()) {
    _s->playerId = std::move(playerId);
    // Copies deps.folder, so it has to come before deps is moved from.
    _s->file = toneFile(u"mirt_ringtone.wav"_s, &mirtRingtoneWav, deps);
    _s->deps = std::move(deps);
}

MirtRinger::~MirtRinger() {
    _s->wanted = false;
    stopQuietly(std::move(_s->player));
}

const QString& MirtRinger::playerId() const { return _s->playerId; }

QCoro::Task<void> MirtRinger::start() { return ringerStart(_s); }

QCoro::Task<void> MirtRinger::stop() {
    _s->wanted = false;
    stopQuietly(std::move(_s->player));
    co_return;
}

// ---- MirtRingback ----

struct MirtRingback::State {
    QString playerId;
    MirtToneDeps deps;
    std::shared_ptr<ToneFile> file;
    std::unique_ptr<MirtAudioPlayer> player;
    bool wanted = false;
    // Raised by each release; a start or creation that remembers an older number gives up.
    int generation = 0;
    // The creation in progress; further starts wait for it instead of making a second player.
    std::optional<SharedTask<void>> creation;
    std::optional<SharedTask<void>> releasing;
    quint64 releaseSeq = 0;
};

namespace {

using RingbackState = MirtRingback::State;

QCoro::Task<void> ringbackReleaseRun(std::shared_ptr<RingbackState> s,
                                     std::unique_ptr<MirtAudioPlayer> player,
                                     std::optional<SharedTask<void>> previous, quint64 seq) {
    if (previous) {
        try {
            auto waiting = previous->get();
            co_await std::move(waiting);
        } catch (...) {
            // The previous release's failure is its own; this one goes on.
        }
    }
    stopQuietly(std::move(player));
    // Only the newest release clears the field: if release 1 ends when release 2 is already
    // queued, releaseSeq is 2 and the field must go on pointing at release 2.
    if (s->releaseSeq == seq) s->releasing.reset();
}

SharedTask<void> ringbackRelease(const std::shared_ptr<RingbackState>& s) {
    s->wanted = false;
    ++s->generation;
    auto taken = std::move(s->player);
    auto previous = s->releasing;
    // With no player there is nothing to stop, but the caller still gets the release in progress
    // to wait for, if there is one.
    if (!taken) return previous ? *previous : SharedTask<void>(noTone());
    const quint64 seq = ++s->releaseSeq;
    SharedTask<void> release(ringbackReleaseRun(s, std::move(taken), previous, seq));
    // A release that had nothing to wait for may be finished here, with its own reset already
    // done; storing it would leave a finished task in the field.
    if (!release.isDone()) s->releasing = release;
    return release;
}

QCoro::Task<void> ringbackCreate(std::shared_ptr<RingbackState> s, int g) {
    MirtAudioPlayer* made = nullptr;
    std::exception_ptr failure;
    try {
        auto getting = tonePath(s->file);
        const QString path = co_await std::move(getting);
        // Writing the file may have taken a while: a release in between makes this creation
        // outdated, and it must not leave a player behind.
        if (s->generation != g || s->player || !s->wanted) co_return;
        s->player = s->deps.makePlayer(s->playerId);
        made = s->player.get();
        made->setLoop(true);
        made->setVolume(s->wanted ? 1.0 : 0.0);
        made->play(QUrl::fromLocalFile(path));
        if (s->generation == g && !s->wanted) made->setVolume(0.0);
    } catch (...) {
        failure = std::current_exception();
    }
    // The generation is compared before the release below, because that release raises it. An
    // outdated creation's failure goes unreported.
    if (!failure || s->generation != g) co_return;
    // The next start begins from scratch.
    if (made && s->player.get() == made) (void)ringbackRelease(s);
    mirtReportCaught(failure, QString(), u"播放撥出回鈴音失敗"_s);
}

QCoro::Task<void> ringbackStart(std::shared_ptr<RingbackState> s) {
    s->wanted = true;
    // Taken before the first wait: if it is 3 here and a release makes it 4 meanwhile, the check
    // after the waits ends this start.
    const int g = s->generation;
    std::exception_ptr failure;
    try {
        if (s->releasing) {
            auto releasing = s->releasing->get();
            co_await std::move(releasing);
        }
        // A loop, because another start may have stored a new creation during the wait. The one
        // waited for may also be outdated and end without a player; this start then makes its own.
        while (s->creation && !s->creation->isDone()) {
            auto other = s->creation->get();
            co_await std::move(other);  // a creation reports its own failure and never throws
        }
        if (s->generation != g || !s->wanted) co_return;
        if (s->player) {
            s->player->setVolume(1.0);
            s->player->resume();
            co_return;
        }
        SharedTask<void> creation(ringbackCreate(s, g));
        if (!creation.isDone()) {
            s->creation = creation;
            auto creating = creation.get();
            co_await std::move(creating);
            // A later start may have stored its own creation by now, which must stay.
            if (s->creation && *s->creation == creation) s->creation.reset();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && s->generation == g) mirtReportCaught(failure, QString(), u"播放撥出回鈴音失敗"_s);
}

}  // namespace

MirtRingback::MirtRingback(QString playerId, MirtToneDeps deps) : _s(std::make_shared<State>()) {
    _s->playerId = std::move(playerId);
    _s->file = toneFile(u"mirt_ringback.wav"_s, &mirtRingbackWav, deps);
    _s->deps = std::move(deps);
}

// A destructor cannot wait, so the task is dropped; the release coroutine holds the state and the
// player itself.
MirtRingback::~MirtRingback() { (void)ringbackRelease(_s); }

const QString& MirtRingback::playerId() const { return _s->playerId; }

QCoro::Task<void> MirtRingback::start() { return ringbackStart(_s); }

QCoro::Task<void> MirtRingback::release() {
    auto release = ringbackRelease(_s);
    auto waiting = release.get();
    co_await std::move(waiting);
}
