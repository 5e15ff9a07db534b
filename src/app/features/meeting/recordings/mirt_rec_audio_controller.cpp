/*
 * Plays recordings by downloading the audio to a local file, handing that to a player and
 * mirroring the player's events into the published state. A playAt() for a new recording takes a
 * generation number, and after its waits it goes on only if that number is still current; close()
 * raises the number too. The player is built on first use and kept for later recordings, while the
 * one file in use is held in _file and deleted when replaced, closed or disposed. The player is
 * stopped before its file is removed.
 */
#include "features/meeting/recordings/mirt_rec_audio_controller.h"

#include "core/network/api_error.h"
#include "features/chat/views/mirt_error_text.h"
#include "features/meeting/data/mirt_meeting_api.h"
#include "features/meeting/recordings/local_rec_player.h"
#include "features/meeting/recordings/mirt_recordings_controller.h"
#include "foundation/errors/mirt_error.h"
#include "foundation/state/provider_container.h"
#include "platform/paths/app_paths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;

namespace {

void recAudioDelete(const QString& path) {
    if (!path.isEmpty() && QFile::exists(path)) QFile::remove(path);  // errors ignored
}

// HTTP 410 means the audio has expired on the server. A failure without a response, such as a lost
// connection, does not count, so the recording stays playable in the list.
bool recAudioGone(const std::exception_ptr& error) {
    const ApiError* api = mirtAsApiError(error);
    return api && api->response() && api->statusCode() == 410;
}

}  // namespace

MirtRecAudioController::MirtRecAudioController(Deps deps)
    : StateNotifier(MirtRecAudioState{}), _deps(std::move(deps)) {}

MirtRecAudioController::~MirtRecAudioController() { dispose(); }

// The finite check comes first because rounding NaN or infinity has no defined result. For example
// 12.3456 s becomes 12345.6 and then 12346 ms, while -3 becomes 0.
milliseconds MirtRecAudioController::startOf(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return milliseconds(0);
    return milliseconds(std::llround(seconds * 1000.0));
}

// Builds the player and its four subscriptions once. The listeners hold the controller weakly,
// because the controller owns both the player and the subscriptions, and a strong pointer would
// keep it alive through itself.
std::shared_ptr<MirtRecPlayer> MirtRecAudioController::ensurePlayer() {
    if (_player) return _player;
    _player = std::shared_ptr<MirtRecPlayer>(_deps.makePlayer());
    std::weak_ptr<MirtRecAudioController> weak = weak_from_this();
    // Player events count only while the audio is loaded.
    const auto apply = [weak](auto change) {
        return [weak, change](const auto& value) {
            auto self = weak.lock();
            if (!self || !self->mounted() || !self->state().ready) return;
            MirtRecAudioState next = self->state();
            change(next, value);
            self->setState(std::move(next));
        };
    };
    _subs.push_back(_player->position().listen(apply([](MirtRecAudioState& s, milliseconds at) { s.position = at; })));
    _subs.push_back(_player->duration().listen(apply([](MirtRecAudioState& s, milliseconds d) { s.duration = d; })));
    _subs.push_back(_player->playing().listen(apply([](MirtRecAudioState& s, bool on) { s.playing = on; })));
    // The audio stays ready after its end, so toggle() sees playing as false and calls play()
    // again.
    _subs.push_back(_player->completed().listen(apply([](MirtRecAudioState& s, bool) {
        s.playing = false;
        s.position = milliseconds(0);
    })));
    return _player;
}

void MirtRecAudioController::dropFile() {
    // _file is emptied before the delete, so a second call finds nothing to remove.
    if (const auto file = std::exchange(_file, std::nullopt)) recAudioDelete(*file);
}

// Takes one of three ways: a loaded recording is only moved and played, one still downloading just
// gets a new start position, and anything else stops the current audio and starts a download. On
// the first way a player failure reaches the caller; on the last it becomes a notice.
QCoro::Task<void> MirtRecAudioController::playAt(qint64 recordingId, double seconds) {
    if (!mounted()) co_return;
    // Keeps the controller alive across the waits below, even if its owner lets go meanwhile.
    auto self = shared_from_this();
    const milliseconds start = startOf(seconds);
    if (state().recordingId == recordingId && state().ready) {
        auto player = ensurePlayer();
        auto seeking = player->seek(start);
        co_await std::move(seeking);
        // During the seek the page may have closed or another recording been chosen; playing now
        // would start the wrong audio.
        if (!mounted() || !state().ready || state().recordingId != recordingId) co_return;
        auto playing = player->play();
        co_await std::move(playing);
        co_return;
    }
    // Set before the early return below: playAt(7, 10) followed by playAt(7, 42) during the
    // download leaves 42000 ms here, and the first call seeks to it.
    _pendingStart = start;
    // The download under way starts at the newest position.
    if (state().recordingId == recordingId && state().downloading) co_return;

    // From here on an older call finds its number outdated at its next check and leaves without
    // touching the state.
    const quint64 generation = ++_generation;
    if (_player && state().ready) {
        auto player = _player;
        auto stopping = player->stop();
        co_await std::move(stopping);
    }
    dropFile();
    if (!mounted() || generation != _generation) co_return;
    // Starts from a blank state, so position, duration and notice of the previous recording do not
    // carry over.
    MirtRecAudioState downloading;
    downloading.recordingId = recordingId;
    downloading.downloading = true;
    setState(std::move(downloading));

    try {
        auto folderTask = _deps.audioDir();
        const QString folder = co_await std::move(folderTask);
        if (!mounted() || generation != _generation) co_return;
        std::shared_ptr<MirtMeetingApi> api = _deps.api();
        auto download = api->downloadAudio(_deps.code, recordingId, folder, _cancel);
        const QString file = co_await std::move(download);
        if (!mounted() || generation != _generation) {
            recAudioDelete(file);  // overtaken or closed: never played
            co_return;
        }
        // From now on the file belongs to the controller, and dropFile() or onDispose() deletes
        // it.
        _file = file;
        auto player = ensurePlayer();
        auto loading = player->setFile(file);
        co_await std::move(loading);
        if (!mounted() || generation != _generation) co_return;
        MirtRecAudioState ready = state();
        ready.downloading = false;
        // Set before the seek and play below, because ensurePlayer()'s listeners ignore events
        // while ready is false.
        ready.ready = true;
        setState(std::move(ready));
        // Read only now, so a position asked for during the download is the one used.
        auto seeking = player->seek(_pendingStart);
        co_await std::move(seeking);
        if (!mounted() || generation != _generation) co_return;
        auto playing = player->play();
        co_await std::move(playing);
    } catch (const std::exception&) {
        const auto error = std::current_exception();
        // The failure of an overtaken download stays silent; the newer call owns the state.
        if (!mounted() || generation != _generation) co_return;
        const bool gone = recAudioGone(error);
        // With recordingId empty again, the next playAt() for the same recording starts a new
        // download. A file already fetched stays in _file until then, or until close() or
        // disposal.
        MirtRecAudioState idle;
        idle.notice = _notices.next(gone ? u"錄音檔已超過保留期限，無法播放"_s : u"無法播放錄音："_s + mirtErrorText(error), true);
        setState(std::move(idle));
        if (gone && _deps.markAudioGone) _deps.markAudioGone(recordingId);
    }
}

QCoro::Task<void> MirtRecAudioController::toggle() {
    if (!_player || !state().ready) co_return;
    auto self = shared_from_this();
    auto player = _player;
    // Decided by the published state, which follows the player's events, not by which call was
    // made last.
    auto task = state().playing ? player->pause() : player->play();
    co_await std::move(task);
}

QCoro::Task<void> MirtRecAudioController::seek(milliseconds position) {
    if (!_player || !state().ready) co_return;
    auto self = shared_from_this();
    auto player = _player;
    // The new position is published before the player has moved, so the page need not wait for an
    // event.
    if (mounted()) {
        MirtRecAudioState moved = state();
        moved.position = position;
        setState(std::move(moved));
    }
    auto task = player->seek(position);
    co_await std::move(task);
}

QCoro::Task<void> MirtRecAudioController::close() {
    auto self = shared_from_this();
    ++_generation;  // a download still running is dropped when it ends, its file deleted
    // Also sets ready to false, so events caused by the stop below no longer change the state.
    if (mounted()) setState(MirtRecAudioState{});
    if (auto player = _player) {
        auto stopping = player->stop();
        co_await std::move(stopping);
    }
    dropFile();
}

// Listeners go first so that nothing is published during teardown, then downloads are cancelled,
// and the player is disposed before its file is deleted. Both members are emptied up front; a call
// still waiting on the player holds its own shared pointer.
void MirtRecAudioController::onDispose() {
    _subs.clear();
    _cancel.cancel(u"disposed"_s);
    auto player = std::exchange(_player, nullptr);
    const auto file = std::exchange(_file, std::nullopt);
    if (player) player->dispose();
    if (file) recAudioDelete(*file);
}

const Provider<std::function<std::unique_ptr<MirtRecPlayer>()>> mirtRecPlayerFactoryProvider(
    u"mirtRecPlayerFactoryProvider"_s, [](Ref ref) {
        const std::shared_ptr<MirtPlatformAdapters> adapters = ref.read(mirtPlatformAdaptersProvider);
        return std::function<std::unique_ptr<MirtRecPlayer>()>([adapters] {
            // A maker supplied by the platform adapters wins over the Qt player. If the result is
            // null, LocalRecPlayer still gets built and its setFile() throws, which playAt() turns
            // into a notice.
            auto player = adapters && adapters->makePlayer ? adapters->makePlayer() : mirtQtAudioPlayer();
            return std::unique_ptr<MirtRecPlayer>(new LocalRecPlayer(std::move(player)));
        });
    });

namespace {

QCoro::Task<QString> recAudioFolder() {
    const QString temp = StandardAppPaths().privateTempDir();
    // Never the shared temporary folder: other users could read or swap the files there.
    if (temp.isEmpty()) throw MirtError(u"無法建立暫存資料夾"_s);
    const QString folder = QDir(temp).filePath(u"mirt-rec"_s);
    // mkpath() also succeeds when the folder is already there, so later downloads reuse it.
    if (!QDir().mkpath(folder)) throw MirtError(u"無法建立暫存資料夾"_s);
    co_return folder;
}

}  // namespace

const Provider<std::function<QCoro::Task<QString>()>> mirtRecAudioDirProvider(
    u"mirtRecAudioDirProvider"_s, [](Ref) { return std::function<QCoro::Task<QString>()>(&recAudioFolder); });

const ProviderFamily<QString, NotifierProvider<MirtRecAudioController>> mirtRecAudioControllerProvider(
    u"mirtRecAudioControllerProvider"_s,
    [](Ref ref, QString code) {
        MirtRecAudioController::Deps deps;
        deps.code = code;
        // Looked up at each call, so a download uses the client current at that moment, whereas
        // the player factory and folder function are fetched once here.
        deps.api = [ref] { return ref.read(mirtMeetingApiProvider); };
        deps.makePlayer = ref.read(mirtRecPlayerFactoryProvider);
        deps.audioDir = ref.read(mirtRecAudioDirProvider);
        deps.markAudioGone = [ref, code](qint64 id) {
            // Only a recordings page that is open has a list to change.
            ProviderContainer& container = ref.container();
            if (container.exists(mirtRecordingsControllerProvider(code))) {
                container.notifier(mirtRecordingsControllerProvider(code))->markAudioGone(id);
            }
        };
        return std::make_shared<MirtRecAudioController>(std::move(deps));
    },
    ProviderLifetime::autoDispose);
