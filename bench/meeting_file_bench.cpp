// A meeting chat file of the largest size (26,214,400 bytes) from ana to ben, beside the same
// bytes over the bare transport the file streams ride on (the room control's WebSocket), in the
// same run against the same devserver and Janus (a driver, not a Google Benchmark):
//   - product: RoomMeetMedia at both ends over the media module, from sendChatFile's start until
//     ben's MirtMeetFileReceived;
//   - bare: two plain WebSockets joined to the room control, one sending stream_open, the bytes
//     in 48 KiB pieces and stream_close, the other decoding until the close.
// Each round runs both; the figures are per round and the medians' ratio. Run from the release
// preset:
//   cmake --preset release && cmake --build --preset release --target velkin_bench_meeting_file
//   build/release/bench/velkin_bench_meeting_file [--rounds 5]
#include "core/media/mirt_media_module.h"
#include "core/media/room/media_room.h"
#include "dev_client.h"
#include "bench_janus_server.h"
#include "devserver/dev_server.h"
#include "features/meeting/media/mirt_meet_room_wire.h"
#include "features/meeting/media/room_meet_media.h"
#include "features/meeting/models/mirt_meeting_view.h"
#include "support/janus_process.h"

#include <QCoro/QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QUuid>
#include <QtWebSockets/QWebSocket>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// 48 KiB is a multiple of three, so a full piece turns into exactly 65,536 base64 characters with
// no padding.
constexpr qsizetype kFileBenchPiece = 48 * 1024;

// Runs the event loop on this thread until the condition holds, since socket frames and task
// results arrive through it. The condition is tested before the deadline, so a result that came in
// during the last pass still counts.
bool fileBenchWait(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Runs the loop until the task ends; false on a failure or a timeout.
template <class T>
bool fileBenchAwait(QCoro::Task<T> task, int timeoutMs) {
    // Held by shared pointer because the coroutine may still be running after a timeout has
    // returned from this function, and it must have somewhere valid to write.
    auto state = std::make_shared<int>(0);  // 0 running, 1 done, 2 failed
    // The task and the state go in as parameters, which are kept in the coroutine's frame.
    // Captures would live in the temporary lambda, which is gone after this statement while the
    // coroutine may still be suspended.
    [](QCoro::Task<T> t, std::shared_ptr<int> s) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
            *s = 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
            *s = 2;
        }
    }(std::move(task), state);
    fileBenchWait([&] { return *state != 0; }, timeoutMs);
    // A timeout leaves the state at 0, so it gives false just as a failure does.
    return *state == 1;
}

QByteArray fileBenchBytes() {
    QByteArray out(kMirtMeetFileMaxBytes, Qt::Uninitialized);
    // i * 31 alone would repeat every 256 bytes; i / 4093 shifts the pattern by one every 4093
    // bytes, so neighbouring pieces differ and a lost or swapped one shows in a comparison. Byte
    // 4093 is 126,883 + 1 = 126,884, of which the low eight bits, 164, are kept.
    for (qsizetype i = 0; i < out.size(); ++i) out[i] = static_cast<char>((i * 31 + i / 4093) & 0xff);
    return out;
}

struct FileBenchSide {
    std::shared_ptr<RoomMeetMedia> media;
    // Shared with the listener, which keeps its own handle: the side is returned by value, so a
    // reference into it could not be relied on.
    std::shared_ptr<std::vector<MirtMeetFileReceived>> files = std::make_shared<std::vector<MirtMeetFileReceived>>();
    // Declared last, so it is destroyed before the media whose events it listens to.
    Subscription sub;
};

FileBenchSide fileBenchSide() {
    FileBenchSide side;
    auto factory = [](const MediaRoomOptions& options) {
        // Static because createRoom gets its address, which has to stay valid after the factory
        // returns. Both ends use this one object.
        static MirtMediaTestSources sources;
        sources.toneHz = 440;
        return std::unique_ptr<MediaRoom>(mirtMediaModule()->createRoom(options, &sources));
    };
    side.media = std::make_shared<RoomMeetMedia>(factory);
    side.sub = side.media->events().listen([files = side.files](const MirtMeetMediaEvent& e) {
        if (const auto* f = std::get_if<MirtMeetFileReceived>(&e)) files->push_back(*f);
    });
    return side;
}

// ms from the send's start to the whole file at ben; negative on a failure.
double productRound(const MirtMeetingJoinRes& a, const MirtMeetingJoinRes& b, const QByteArray& bytes) {
    FileBenchSide ana = fileBenchSide();
    FileBenchSide ben = fileBenchSide();
    // Both ends are connected before the clock starts, so joining is not part of the figure.
    if (!fileBenchAwait(ana.media->connect(a.url, a.token), 30000) ||
        !fileBenchAwait(ben.media->connect(b.url, b.token), 30000)) {
        return -1;
    }
    QElapsedTimer clock;
    clock.start();
    auto sent = ana.media->sendChatFile(bytes, u"application/octet-stream"_s, u"big.bin"_s);
    // The order matters: front() is reached only after the wait has seen a file. The check here is
    // on the length, not on the content.
    const bool ok = fileBenchAwait(std::move(sent), 120000) &&
                    fileBenchWait([&] { return !ben.files->empty(); }, 120000) &&
                    ben.files->front().bytes.size() == bytes.size();
    // Read before the disconnects, so leaving the room is not timed.
    const double ms = clock.nsecsElapsed() / 1e6;
    fileBenchAwait(ana.media->disconnect(), 10000);
    fileBenchAwait(ben.media->disconnect(), 10000);
    return ok ? ms : -1;
}

// A plain room-control connection: joined, then every frame to onFrame.
struct BareControl {
    QWebSocket socket;
    std::function<void(const QJsonObject&)> onFrame;
    bool joined = false;

    bool open(const QString& url, const QString& token) {
        // Both handlers are attached before the socket opens, so neither the connection nor the
        // reply to the join can be missed.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [this](const QString& text) {
            const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
            if (o.value(u"type"_s) == u"joined"_s) joined = true;
            // Nothing is set here while open() waits, and calling an empty std::function would
            // throw.
            if (onFrame) onFrame(o);
        });
        QObject::connect(&socket, &QWebSocket::connected, &socket, [this, token] {
            const QJsonObject join{{u"type"_s, u"join"_s}, {u"token"_s, token}, {u"protocol"_s, 1}};
            socket.sendTextMessage(QString::fromUtf8(QJsonDocument(join).toJson(QJsonDocument::Compact)));
        });
        socket.open(QUrl(url));
        return fileBenchWait([this] { return joined; }, 15000);
    }
    void send(const QJsonObject& o) {
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    }
};

double bareRound(const MirtMeetingJoinRes& a, const MirtMeetingJoinRes& b, const QByteArray& bytes) {
    BareControl ana;
    BareControl ben;
    if (!ana.open(a.url, a.token) || !ben.open(b.url, b.token)) return -1;
    QByteArray received;
    bool closed = false;
    // Chunks are appended in the order they arrive, without looking at the stream's id. That holds
    // because the round sends a single stream and a WebSocket keeps the order of its messages.
    ben.onFrame = [&](const QJsonObject& o) {
        const QString type = o.value(u"type"_s).toString();
        if (type == u"stream_chunk"_s) {
            received += QByteArray::fromBase64(o.value(u"data"_s).toString().toLatin1());
        } else if (type == u"stream_close"_s) {
            closed = true;
        }
    };
    QElapsedTimer clock;
    clock.start();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ana.send({{u"type"_s, u"stream_open"_s}, {u"id"_s, id}, {u"kind"_s, u"bytes"_s}, {u"topic"_s, u"mirt-file"_s},
              {u"timestamp"_s, static_cast<double>(QDateTime::currentMSecsSinceEpoch())},
              {u"size"_s, static_cast<double>(bytes.size())}, {u"name"_s, u"big.bin"_s},
              {u"mime"_s, u"application/octet-stream"_s}});
    // The loop never goes back to the event loop, so the socket buffers what it cannot send yet,
    // and the wait after the close lets the rest go out.
    for (qsizetype at = 0; at < bytes.size(); at += kFileBenchPiece) {
        // fromRawData copies nothing and only points into bytes, which outlives the piece. With
        // 26,214,400 bytes there are 533 full pieces, and the last one is cut to 16,384.
        const QByteArray piece = QByteArray::fromRawData(bytes.constData() + at, std::min(kFileBenchPiece, bytes.size() - at));
        ana.send({{u"type"_s, u"stream_chunk"_s}, {u"id"_s, id}, {u"data"_s, QString::fromLatin1(piece.toBase64())}});
    }
    ana.send({{u"type"_s, u"stream_close"_s}, {u"id"_s, id}});
    // The contents are compared only once the close has arrived, and the clock is read after that
    // comparison.
    const bool ok = fileBenchWait([&] { return closed; }, 120000) && received == bytes;
    const double ms = clock.nsecsElapsed() / 1e6;
    ana.send({{u"type"_s, u"leave"_s}});
    ben.send({{u"type"_s, u"leave"_s}});
    // Keeps the loop running so that the leave frames can go out, for at most 5 s; the outcome
    // does not affect the round.
    fileBenchWait([&] { return ana.socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
    return ok ? ms : -1;
}

// Takes a copy, so the caller's order stays. For an even count it gives the upper middle value:
// 10, 20, 30, 40 gives 30.
double fileBenchMedian(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The option is recognised only as the first argument. A count of zero or one that is not a
    // number becomes 1, so the medians have at least one round.
    const int rounds = args.value(1) == u"--rounds" ? std::max(1, args.value(2).toInt()) : 5;
    // fileBenchSide's factory dereferences the module without a check of its own, so a null one
    // has to stop the run here.
    if (!mirtMediaModule()) {
        std::fprintf(stderr, "the media module did not load\n");
        return 1;
    }
    JanusProcess janus(QStringLiteral(VELKIN_BENCH_JANUS_LAUNCHER), QStringLiteral(VELKIN_BENCH_LOOPBACK_SHIM));
    if (!benchStartJanus(janus)) return 1;
    // Declared after janus, whose settings it is built from, and therefore destroyed before it.
    DevServer server(benchJanusServerOptions(janus));
    server.start();
    DevHttp http(server.baseUrl());
    const QString anaToken = http.tokenFor(u"ana"_s, server.controlToken());
    const QString benToken = http.tokenFor(u"ben"_s, server.controlToken());
    // One meeting serves all the rounds; ana and ben each join it by its code.
    const auto created = http.post(u"/api/mirt/meetings"_s, {{u"title"_s, u"檔案"_s}, {u"allowGuest"_s, true}}, anaToken);
    const QString code = created.dataObject().value(u"code"_s).toString();
    if (created.status != 201) std::fprintf(stderr, "create: %d %s\n", created.status, created.body.constData());
    const auto joinOf = [&](const QString& token) {
        const auto reply = http.post(u"/api/mirt/meetings/%1/join"_s.arg(code), {}, token);
        if (reply.status != 200) std::fprintf(stderr, "join: %d %s\n", reply.status, reply.body.constData());
        return MirtMeetingJoinRes::fromJson(reply.data());
    };
    const QByteArray bytes = fileBenchBytes();

    std::printf("%-6s %12s %12s %12s %12s\n", "round", "product ms", "MB/s", "bare ms", "MB/s");
    std::vector<double> product;
    std::vector<double> bare;
    const double mb = bytes.size() / 1e6;
    for (int round = 1; round <= rounds; ++round) {
        // Fresh room tokens each time: a leave ends the identity's place in the room.
        const double p = productRound(joinOf(anaToken), joinOf(benToken), bytes);
        const double b = bareRound(joinOf(anaToken), joinOf(benToken), bytes);
        // A negative time marks a failed round, which ends the whole run, so that no partial
        // median is printed.
        if (p < 0 || b < 0) {
            std::fprintf(stderr, "round %d failed (product %.0f, bare %.0f)\n", round, p, b);
            return 1;
        }
        product.push_back(p);
        bare.push_back(b);
        // Megabytes are decimal here: 26.2144 MB in 500 ms prints as 52.4 MB/s.
        std::printf("%-6d %12.0f %12.1f %12.0f %12.1f\n", round, p, mb / (p / 1000), b, mb / (b / 1000));
        std::fflush(stdout);
    }
    const double pm = fileBenchMedian(product);
    const double bm = fileBenchMedian(bare);
    // The ratio is of the two medians, not a median of each round's ratio; above 1 the product is
    // the slower one.
    std::printf("median: product %.0f ms, bare %.0f ms, ratio %.2f\n", pm, bm, pm / bm);
    return 0;
}
