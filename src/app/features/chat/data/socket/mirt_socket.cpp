/*
 * Keeps one realtime connection alive by looping through ticket, connect, hello, ready, close and
 * a timed return to open(). Each attempt takes a new _generation, and dropChannel() raises it
 * again, so suspended coroutines and late callbacks recognise that they are outdated and leave the
 * shared state alone. A close goes from onDone() through onClosed() to the policy, which leads to
 * a timer, an access check or a wait for visibility. Clearing _running stops schedule() and
 * open(), so start() is needed before the socket connects again.
 */
#include "features/chat/data/socket/mirt_socket.h"

#include "core/network/api_error.h"
#include "core/utils/error_reporter.h"
#include "foundation/async/async_utils.h"
#include "foundation/clock/with_timeout.h"
#include "foundation/async/spawn.h"

#include <QtCore/QPointer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>

using namespace Qt::StringLiterals;

namespace {
constexpr qint64 kPingMs = 25'000;
// Compared only on ping ticks. If the last frame came on a tick, the ticks 25 and 50 s later still
// ping, and the one at 75 s drops the connection.
constexpr qint64 kSilenceMs = 60'000;
constexpr qint64 kEstablishMs = 10'000;
constexpr qint64 kTypingGapMs = 3'000;
constexpr qint64 kStableMs = 10'000;  // a connection this long after "ready" resets the backoff
}  // namespace

// _visible reads the member _in, which is declared earlier and so already filled. The clock is
// held by reference and must outlive the socket.
MirtSocket::MirtSocket(Inputs inputs, MirtClock& clock, QObject* parent)
    : QObject(parent), _in(std::move(inputs)), _clock(clock), _visible(_in.initialVisible) {
    if (!_in.connector) _in.connector = &mirtWebSocketConnect;
    if (!_in.random) _in.random = [] { return QRandomGenerator::global()->generateDouble(); };
}

MirtSocket::~MirtSocket() {
    _running = false;
    ++_generation;
    _reconnectTimer.cancel();
    _pingTimer.cancel();
    _attempt.cancel();
    // Ended here, while every member is whole: an open attempt waiting on the connection wakes
    // up now, sees a newer generation and returns.
    auto channel = std::exchange(_channel, nullptr);
    if (channel) channel->setHandlers({});
    channel.reset();
    _closing.clear();
}

// A second call while running does nothing, so the counters of a live connection are not reset.
void MirtSocket::start() {
    if (_running) return;
    _running = true;
    _backoffAttempt = 0;
    _consecutive4401 = 0;
    _waitingForVisible = false;
    mirtSpawn(open(), u"MirtSocket.open"_s);
}

// _running is cleared before the teardown, so a listener or an attempt woken by it cannot schedule
// a reconnect. From connected, listeners see reconnecting from dropChannel() and then offline.
void MirtSocket::stop() {
    _running = false;
    teardown();
    setState(MirtConnState::offline);
}

QCoro::Task<void> MirtSocket::dispose() {
    // Stopping comes first so that the final offline state still reaches listeners before the
    // streams close.
    stop();
    _states.close();
    _events.close();
    co_return;
}

QCoro::Task<void> MirtSocket::open() {
    // Allows one attempt or channel at a time: a timer firing during an attempt, or while a
    // channel is held, ends here.
    if (!_running || _channel || _opening) co_return;
    _reconnectTimer.cancel();
    _opening = true;
    const int gen = ++_generation;
    setState(_hadReady ? MirtConnState::reconnecting : MirtConnState::connecting);

    QPointer<MirtSocket> self(this);
    // The socket can be destroyed or stopped during any await, so these are asked after each one
    // before members are touched. stale means this attempt must not go on; current means it still
    // owns _opening, even if _running was cleared without a newer generation.
    const auto stale = [self, gen] { return !self || self->_generation != gen || !self->_running; };
    const auto current = [self, gen] { return self && self->_generation == gen; };
    std::exception_ptr unexpected;
    try {
        std::optional<MirtTicketRes> ticket;
        std::optional<ApiError> ticketError;
        try {
            // A new token per attempt, because teardown() cancels the previous one for good.
            _attempt = CancelToken();
            auto fetch = _in.fetchTicket(_attempt);
            ticket = co_await std::move(fetch);
        } catch (const ApiError& error) {
            // Only ApiError is handled as a ticket failure. Any other exception goes to the outer
            // catch, is reported there and leads to a backoff.
            ticketError = error;
        }
        if (ticketError) {
            // A cancelled request can also end here as an error. An outdated attempt must not
            // schedule anything, and it clears _opening only if no newer attempt has taken that
            // flag over.
            if (stale()) {
                if (current()) _opening = false;
                co_return;
            }
            // 403 questions the account's access, so the access check decides whether to go on.
            // Other statuses, 401 included, are retried with backoff.
            if (ticketError->statusCode() == 403) {
                log(u"[MirtWS] 換票 403，複查權限"_s);
                checkAccess();
            } else {
                if (ticketError->statusCode() == 401) log(u"[MirtWS] 換票 401"_s);
                scheduleBackoff();
            }
            _opening = false;
            co_return;
        }
        if (stale()) {
            if (current()) _opening = false;
            co_return;
        }
        // Stored before the address is used, so that errors from connecting can already be
        // scrubbed.
        _secrets = {ticket->ticket, ticket->wsUrl};

        std::optional<QString> since;
        if (_in.since) {
            auto sinceTask = _in.since();
            since = co_await std::move(sinceTask);
        }
        if (stale()) {
            if (current()) _opening = false;
            co_return;
        }

        std::shared_ptr<MirtSocketChannel> channel;
        QString openError;
        try {
            const QUrl url(ticket->wsUrl, QUrl::StrictMode);
            const auto scheme = url.scheme().toLower();
            // StrictMode rejects malformed addresses instead of repairing them. A missing host or
            // a scheme other than ws or wss is refused before the connector is called.
            if (!url.isValid() || url.host().isEmpty() || (scheme != u"ws"_s && scheme != u"wss"_s)) {
                throw MirtError(u"連線位址無效"_s);
            }
            channel = _in.connector(url);
            if (!channel) throw MirtError(u"無法開啟連線"_s);
        } catch (const std::exception&) {
            openError = ErrorReporter::errorText(std::current_exception());
        }
        if (!channel) {
            log(u"[MirtWS] 建立連線失敗："_s + scrubbed(openError));
            scheduleBackoff();
            _opening = false;
            co_return;
        }
        pruneClosing();
        _channel = channel;
        // Starts the silence count for this connection; otherwise the first ping tick could
        // measure from the previous connection's last frame.
        _lastFrameMs = _clock.nowMs();
        MirtSocketChannel::Handlers handlers;
        handlers.onText = [self, gen](const QString& text) {
            if (self) self->onData(gen, text);
        };
        handlers.onBinary = [self, gen] {
            if (self) self->onData(gen, std::nullopt);
        };
        handlers.onError = [self](const QString& error) {
            if (self) self->log(u"[MirtWS] 連線錯誤："_s + self->scrubbed(error));
        };
        // A plain pointer used only for comparison in onDone(). Capturing the shared_ptr would
        // make the channel own itself through its handlers and never be freed.
        const MirtSocketChannel* raw = channel.get();
        handlers.onDone = [self, gen, raw](std::optional<int> code, const QString& reason) {
            if (self) self->onDone(gen, raw, code, reason);
        };
        channel->setHandlers(std::move(handlers));

        std::optional<QString> connectError;
        try {
            auto established = channel->established();
            // Without this bound a handshake that never finishes would hold _opening, and no later
            // attempt could start.
            auto bounded = mirtWithTimeout(std::move(established), kEstablishMs, _clock,
                                           u"10 秒內未建立連線"_s);
            co_await std::move(bounded);
        } catch (const std::exception&) {
            connectError = ErrorReporter::errorText(std::current_exception());
        }
        if (connectError) {
            // dropChannel() also clears _opening. If the generation has moved on, whoever raised
            // it has already dealt with the channel and the flag.
            if (current()) {
                log(u"[MirtWS] 連線失敗："_s + scrubbed(*connectError));
                dropChannel();
                scheduleBackoff();
            }
            co_return;
        }
        if (stale()) {
            if (current()) _opening = false;
            co_return;
        }

        // Hello carries the visibility and goes out before any focus. What was sent is noted so
        // that the ready branch of onData() sends only later changes.
        rawSend(MirtWsHello{since, _visible, MirtPlatform::macos});
        _visibleSent = _visible;
        // A new connection has been told of no focus yet, whatever the last one was sent.
        _focusSent.reset();
        if (_focus) {
            rawSend(MirtWsFocus{_focus});
            _focusSent = _focus;
        }
        _pingTimer = _clock.periodic(kPingMs, [this, gen] { onPingTick(gen); });
    } catch (...) {
        unexpected = std::current_exception();
    }
    // Runs after the catch block, where the socket may already be gone, so members are reached
    // through self only.
    if (unexpected) {
        if (!self) co_return;
        // The report carries the scrubbed text only: the original may hold the ticket.
        const auto text = self->scrubbed(ErrorReporter::errorText(unexpected));
        mirtSpawn(ErrorReporter::nonFatal(std::make_exception_ptr(MirtError(text)), QString(),
                                          u"Velkin WS 連線流程例外"_s));
        if (self->_generation == gen) self->scheduleBackoff();
    }
    if (self && self->_generation == gen) self->_opening = false;
}

void MirtSocket::onData(int generation, const std::optional<QString>& text) {
    if (generation != _generation) return;
    // Any frame counts as a sign of life, including binary and unknown messages that are then
    // discarded.
    _lastFrameMs = _clock.nowMs();
    if (!text) return;
    auto message = MirtServerMessage::parse(*text);
    if (message.is<MirtWsUnknown>()) return;
    if (message.is<MirtWsReady>()) {
        _hadReady = true;
        _readyMs = _clock.nowMs();
        _consecutive4401 = 0;
        // The state must be connected before the two sends below, because send() refuses in any
        // other state. The ready message itself is forwarded to listeners afterwards.
        setState(MirtConnState::connected);
        // What changed while the connection was being made goes out now.
        if (_visible != _visibleSent) send(MirtWsVisible{_visible});
        if (_focus != _focusSent) send(MirtWsFocus{_focus});
        _visibleSent = _visible;
        _focusSent = _focus;
    }
    _events.add(MirtSocketEvent{generation, std::move(message)});
}

void MirtSocket::onDone(int generation, const MirtSocketChannel* channel, std::optional<int> code,
                        const QString& reason) {
    // Both tests are needed to ignore the end of a connection that has been replaced or dropped.
    if (generation != _generation || channel != _channel.get()) return;
    log(u"[MirtWS] 連線關閉 code="_s + (code ? QString::number(*code) : u"null"_s) + u" reason="_s +
        scrubbed(reason));
    // Dropped before the decision, since open() returns early while a channel is held.
    dropChannel();
    if (_running) onClosed(code);
}

void MirtSocket::onClosed(std::optional<int> code) {
    // Taken and cleared, so a later close without a new ready cannot reset the backoff from the
    // same time. Ready at 5000 ms and closed at 15000 ms counts as stable; closed at 14999 ms does
    // not.
    const auto readyAt = std::exchange(_readyMs, std::nullopt);
    if (readyAt && _clock.nowMs() - *readyAt >= kStableMs) {
        _backoffAttempt = 0;
        _accessAttempt = 0;
    }
    // Counted before the policy is asked, so the first 4401 arrives as 1 and retries at once, the
    // second as 2 and backs off. Another code, no code or a ready starts the count again.
    _consecutive4401 = code == 4401 ? _consecutive4401 + 1 : 0;
    const auto decision = MirtReconnectPolicy::decide(code, _backoffAttempt, _consecutive4401,
                                                      _in.random, _visible);
    if (std::holds_alternative<MirtReconnectStop>(decision)) {
        checkAccess();
    } else if (std::holds_alternative<MirtReconnectWhenVisible>(decision)) {
        _waitingForVisible = true;
        setState(MirtConnState::reconnecting);
    } else {
        const auto delay = std::get<MirtReconnectAfter>(decision).delayMs;
        // An immediate retry does not use up a backoff step.
        if (delay > 0) ++_backoffAttempt;
        schedule(delay);
    }
}

void MirtSocket::onPingTick(int generation) {
    if (generation != _generation || !_channel) return;
    if (_clock.nowMs() - _lastFrameMs >= kSilenceMs) {
        log(u"[MirtWS] 太久沒有回應，視為斷線重連"_s);
        dropChannel();
        schedule(0);
        return;
    }
    rawSend(MirtWsPing{});
}

void MirtSocket::checkAccess() {
    _reconnectTimer.cancel();
    setState(MirtConnState::offline);
    // One check at a time: a repeated call only sets the state, and the answer already under way
    // serves both.
    if (_accessCheckRunning) return;
    _accessCheckRunning = true;
    mirtSpawn(runAccessCheck(), u"MirtSocket.checkAccess"_s);
}

QCoro::Task<void> MirtSocket::runAccessCheck() {
    QPointer<MirtSocket> self(this);
    std::optional<bool> answer;
    try {
        if (_in.checkAccess) {
            auto check = _in.checkAccess();
            answer = co_await std::move(check);
        }
    } catch (...) {
        if (self) self->log(u"[MirtWS] 權限複查失敗："_s + ErrorReporter::describe(std::current_exception()));
        answer = std::nullopt;
    }
    if (!self) co_return;
    _accessCheckRunning = false;
    // The socket may have been stopped while the check ran; its answer then changes nothing.
    if (!_running) co_return;
    // No answer, a failed check or no check function at all: try again in 30 to 48 s.
    if (!answer) {
        schedule(MirtReconnectPolicy::replacedDelay(_in.random));
    } else if (*answer) {
        _consecutive4401 = 0;
        // Uses its own counter, so a server that keeps refusing while access is confirmed is asked
        // ever more slowly. Only a stable connection resets it, in onClosed().
        const auto delay = MirtReconnectPolicy::backoff(_accessAttempt, _in.random);
        ++_accessAttempt;
        schedule(delay);
    } else {
        // Signed out or forbidden: down until the repository goes.
        _running = false;
        setState(MirtConnState::offline);
    }
}

void MirtSocket::schedule(qint64 delayMs) {
    if (!_running) return;
    // Keeps at most one reconnect pending; the latest delay wins.
    _reconnectTimer.cancel();
    setState(MirtConnState::reconnecting);
    _reconnectTimer = _clock.timer(delayMs, [this] {
        // open() cancels _reconnectTimer, so the handle of the timer now firing is replaced first.
        _reconnectTimer = MirtTimer();
        mirtSpawn(open(), u"MirtSocket.open"_s);
    });
}

void MirtSocket::scheduleBackoff() {
    const auto delay = MirtReconnectPolicy::backoff(_backoffAttempt, _in.random);
    ++_backoffAttempt;
    schedule(delay);
}

void MirtSocket::dropChannel() {
    // Raised even without a channel, which also outdates an attempt still waiting for its ticket.
    ++_generation;
    _opening = false;
    _pingTimer.cancel();
    // Emptied before the state change, because listeners run synchronously and may call send(),
    // which must then return false.
    auto channel = std::exchange(_channel, nullptr);
    if (_state == MirtConnState::connected) setState(MirtConnState::reconnecting);
    if (!channel) return;
    // Detached before closing, so the end of a connection dropped here is not taken for a new
    // close.
    channel->setHandlers({});
    pruneClosing();
    // Kept until its close completes: the close frame still has to go out.
    _closing.push_back(channel);
    try {
        channel->close(1000);
    } catch (const std::exception&) {
        // a channel that cannot even close is gone already
    }
}

void MirtSocket::pruneClosing() {
    // Runs on the next drop or successful connector call, so an ended channel may stay in the list
    // until then.
    std::erase_if(_closing, [](const auto& c) { return c->isClosed(); });
}

void MirtSocket::teardown() {
    _reconnectTimer.cancel();
    _attempt.cancel();
    _waitingForVisible = false;
    dropChannel();
}

// Nothing is queued: on false the frame is lost unless the caller sends it again.
bool MirtSocket::send(const MirtClientMessage& message) {
    if (!_channel || _state != MirtConnState::connected) return false;
    try {
        _channel->sendText(message.encode());
        return true;
    } catch (const std::exception&) {
        log(u"[MirtWS] 送出失敗："_s + scrubbed(ErrorReporter::errorText(std::current_exception())));
        return false;
    }
}

// hello, the first focus and ping go out before "ready" makes the state connected.
void MirtSocket::rawSend(const MirtClientMessage& message) {
    if (!_channel) return;
    try {
        _channel->sendText(message.encode());
    } catch (const std::exception&) {
        log(u"[MirtWS] 送出失敗："_s + scrubbed(ErrorReporter::errorText(std::current_exception())));
    }
}

bool MirtSocket::sendTyping(qint64 roomId) {
    const auto now = _clock.nowMs();
    const auto last = _typingSentMs.constFind(roomId);
    // After a frame at 1000 ms, one at 3999 ms is refused and one at 4000 ms passes. The time is
    // stored only after a successful send, so a failed one does not block the next.
    if (last != _typingSentMs.cend() && now - *last < kTypingGapMs) return false;
    if (!send(MirtWsTyping{roomId})) return false;
    _typingSentMs.insert(roomId, now);
    return true;
}

void MirtSocket::setVisible(bool visible) {
    if (visible == _visible) return;
    _visible = visible;
    // When not connected the change stays unsent, and the ready branch of onData() catches up by
    // comparing the two values.
    if (send(MirtWsVisible{visible})) _visibleSent = visible;
    // Ends the wait that a 4409 close began while hidden, with a delay rather than at once.
    if (visible && _running && _waitingForVisible) {
        _waitingForVisible = false;
        schedule(MirtReconnectPolicy::replacedDelay(_in.random));
    }
}

void MirtSocket::setFocus(std::optional<qint64> roomId) {
    if (roomId == _focus) return;
    _focus = roomId;
    if (send(MirtWsFocus{roomId})) _focusSent = roomId;
}

void MirtSocket::setState(MirtConnState state) {
    if (state == _state) return;
    // Set before the stream is told, so a synchronous listener reading state() gets the new value.
    _state = state;
    _states.add(state);
}

void MirtSocket::log(const QString& line) const {
    if (_in.log) {
        _in.log(line);
    } else {
        mirtSpawn(ErrorReporter::log(line), u"MirtSocket.log"_s);
    }
}

QString MirtSocket::scrubbed(const QString& text) const {
    QString out = text;
    for (const auto& secret : _secrets) {
        // An empty search string would match at every position and fill the text with asterisks.
        if (secret.isEmpty()) continue;
        out.replace(secret, u"***"_s);
        // Error texts may quote a value in its URL form, for example "a+b" as "a%2Bb". If the
        // address contains the ticket, replacing the ticket first breaks the match for the whole
        // address, and the pattern below removes it instead.
        const auto encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
        if (encoded != secret) out.replace(encoded, u"***"_s);
    }
    // Whatever address is left (a redirect, a parsed form) carries its query: drop it.
    static const QRegularExpression address(u"wss?://[^\\s\"'<>]*"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    out.replace(address, u"***"_s);
    return ErrorReporter::scrub(out);
}
