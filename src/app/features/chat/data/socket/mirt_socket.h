#pragma once

#include "features/chat/data/socket/mirt_reconnect_policy.h"
#include "features/chat/data/socket/mirt_socket_channel.h"
#include "features/chat/logic/chat_status.h"
#include "features/chat/models/protocol/mirt_chat_results.h"
#include "features/chat/models/protocol/mirt_ws_messages.h"
#include "foundation/async/cancel_token.h"
#include "foundation/clock/mirt_clock.h"
#include "foundation/stream/stream.h"

#include <QCoro/QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One server message with the generation of the connection it came on.
struct MirtSocketEvent {
    int generation = 0;
    MirtServerMessage message;
};

// The signed-in user's one realtime connection: a fresh ticket per attempt, "hello", pings every
// 25 s, a reconnect after 60 s of silence, and reconnects after closes by MirtReconnectPolicy.
// Both streams deliver synchronously, so listeners see frames in their order. Every callback of a
// connection carries its generation and falls silent once a newer one exists.
class MirtSocket : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        // The token is cancelled when the socket stops or goes away mid-request.
        std::function<QCoro::Task<MirtTicketRes>(CancelToken)> fetchTicket;
        // true: access kept; false: signed out or forbidden; none: undecided.
        std::function<QCoro::Task<std::optional<bool>>()> checkAccess;
        std::function<QCoro::Task<std::optional<QString>>()> since;
        bool initialVisible = true;
        MirtChannelConnector connector;  // empty: mirtWebSocketConnect
        MirtRandom random;               // empty: the process's random source
        // Where the "[MirtWS] " lines go; empty: ErrorReporter::log.
        std::function<void(const QString& line)> log;
    };

    MirtSocket(Inputs inputs, MirtClock& clock, QObject* parent = nullptr);
    ~MirtSocket() override;

    void start();
    void stop();
    // Stops and closes both streams.
    QCoro::Task<void> dispose();

    // Sends only while connected; true when the frame was handed to the channel.
    bool send(const MirtClientMessage& message);
    // At most one typing frame per room every 3 seconds.
    bool sendTyping(qint64 roomId);
    void setVisible(bool visible);
    void setFocus(std::optional<qint64> roomId);

    MirtConnState state() const { return _state; }
    std::optional<qint64> focusedRoom() const { return _focus; }
    bool isVisible() const { return _visible; }
    int generation() const { return _generation; }

    Stream<MirtConnState> states() const { return _states.stream(); }
    Stream<MirtSocketEvent> events() const { return _events.stream(); }

private:
    QCoro::Task<void> open();
    void onData(int generation, const std::optional<QString>& text);
    void onDone(int generation, const MirtSocketChannel* channel, std::optional<int> code,
                const QString& reason);
    void onClosed(std::optional<int> code);
    void onPingTick(int generation);
    void checkAccess();
    QCoro::Task<void> runAccessCheck();
    void schedule(qint64 delayMs);
    void scheduleBackoff();
    void dropChannel();
    void teardown();
    void rawSend(const MirtClientMessage& message);
    void setState(MirtConnState state);
    void log(const QString& line) const;
    // The text with the current ticket and socket address taken out.
    QString scrubbed(const QString& text) const;
    void pruneClosing();

    Inputs _in;
    MirtClock& _clock;
    MirtConnState _state = MirtConnState::connecting;
    bool _running = false;
    bool _visible = true;
    std::optional<qint64> _focus;
    std::shared_ptr<MirtSocketChannel> _channel;
    std::vector<std::shared_ptr<MirtSocketChannel>> _closing;  // closed, kept until they end
    MirtTimer _reconnectTimer;
    MirtTimer _pingTimer;
    int _generation = 0;
    CancelToken _attempt;  // the running attempt's ticket request
    bool _opening = false;
    int _backoffAttempt = 0;
    int _consecutive4401 = 0;
    bool _waitingForVisible = false;
    bool _hadReady = false;
    qint64 _lastFrameMs = 0;
    std::optional<qint64> _readyMs;
    QHash<qint64, qint64> _typingSentMs;
    bool _visibleSent = false;
    std::optional<qint64> _focusSent;
    bool _accessCheckRunning = false;
    int _accessAttempt = 0;
    QStringList _secrets;  // the current ticket and address, never written to a log
    StreamController<MirtConnState> _states{StreamDelivery::sync};
    StreamController<MirtSocketEvent> _events{StreamDelivery::sync};
};
