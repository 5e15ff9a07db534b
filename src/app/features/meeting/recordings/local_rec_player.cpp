/*
 * Adapts one kit audio player to the MirtRecPlayer calls and streams. setFile() only records the
 * source; the first play() hands it to the kit and then applies a seek asked for earlier, while
 * later calls resume. Success is judged by the last state event received, since the kit reports
 * failure as a state.
 */
#include "features/meeting/recordings/local_rec_player.h"

#include "foundation/errors/mirt_error.h"

#include <utility>

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;

LocalRecPlayer::LocalRecPlayer(std::unique_ptr<MirtAudioPlayer> player) : _player(std::move(player)) {
    if (!_player) return;
    _player->setKeepLoaded(true);
    _subs.push_back(_player->positions().listen([this](qint64 ms) { _position.add(milliseconds(ms)); }));
    _subs.push_back(_player->durations().listen([this](qint64 ms) { _duration.add(milliseconds(ms)); }));
    _subs.push_back(_player->states().listen([this](MirtPlayerState s) {
        // _last changes before listeners run, and a repeated state is not passed on.
        if (std::exchange(_last, s) == s) return;
        _playing.add(s == MirtPlayerState::playing);
        if (s == MirtPlayerState::completed) _completed.add(true);
    }));
}

LocalRecPlayer::~LocalRecPlayer() { dispose(); }

QCoro::Task<void> LocalRecPlayer::setFile(QString path) {
    if (!_player) throw MirtError(u"播放器已關閉"_s);
    _player->setKeepLoaded(true);
    if (_started) _player->stop();
    _source = QUrl::fromLocalFile(path);
    // Makes the next play() hand over the new source instead of resuming the old one.
    _started = false;
    _pendingSeek = milliseconds(0);
    co_return;
}

QCoro::Task<void> LocalRecPlayer::play() {
    if (!_player || _source.isEmpty()) throw MirtError(u"沒有可播放的音檔"_s);
    // After a failure the kit needs the source again.
    if (!_started || _last == MirtPlayerState::failed) {
        _started = true;
        _player->play(_source);
        if (_last != MirtPlayerState::failed && _pendingSeek > milliseconds(0)) {
            _player->seek(std::exchange(_pendingSeek, milliseconds(0)).count());
        }
    } else {
        _player->resume();
    }
    // The kit fails softly where nothing can play; to the caller that is a failed play.
    if (_last == MirtPlayerState::failed) {
        _started = false;
        throw MirtError(u"沒有可用的音訊輸出裝置"_s);
    }
    co_return;
}

QCoro::Task<void> LocalRecPlayer::pause() {
    if (_player) _player->pause();
    co_return;
}

QCoro::Task<void> LocalRecPlayer::stop() {
    if (_player) _player->stop();
    _source.clear();
    _started = false;
    _pendingSeek = milliseconds(0);
    co_return;
}

QCoro::Task<void> LocalRecPlayer::seek(milliseconds position) {
    // Nothing is loaded yet, so the position waits: seek(5000 ms) and then play() sends the
    // source, then 5000, and resets the pending value to 0.
    if (!_started) {
        _pendingSeek = position;
    } else if (_player) {
        _player->seek(position.count());
    }
    co_return;
}

void LocalRecPlayer::dispose() {
    // The listeners capture this, so they go before the player does.
    _subs.clear();
    _player.reset();
}
