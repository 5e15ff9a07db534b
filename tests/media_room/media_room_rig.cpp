/*
 * Makes and connects the rooms the tests measure, and turns the Qt event loop while a test waits.
 * makeRoom gives the tone callback and the event listener shared pointers to the hash and list in
 * TestRoom, so both stay valid when the struct is moved. Tests then poll with waitUntil until
 * heardFrom or eventTypes shows what they expect.
 */
#include "media_room_rig.h"

#include "support/await.h"

#include <QtCore/QDeadlineTimer>

using namespace Qt::StringLiterals;

HeardTone TestRoom::heardFrom(const QString& identity) const {
    HeardTone best;
    for (auto it = heard->begin(); it != heard->end(); ++it) {
        // The slash ends the identity, so u:1 does not match a track of u:12. With no match the
        // default comes back: -120 dBFS and 0 readings.
        if (it.key().startsWith(identity + u'/') && it->dbfs > best.dbfs) best = *it;
    }
    return best;
}

QList<MediaRoomEvent::Type> TestRoom::eventTypes() const {
    QList<MediaRoomEvent::Type> out;
    for (const auto& e : *events) out.append(e.type);
    return out;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

MediaRoomE2E::MediaRoomE2E() {
    // Janus is started first because the rig takes a raw pointer to it; the members' order also
    // destroys the rig before Janus.
    janus = std::make_unique<JanusProcess>(QStringLiteral(VELKIN_JANUS_LAUNCHER), QStringLiteral(VELKIN_LOOPBACK_SHIM));
    EXPECT_TRUE(janus->start()) << janus->error().toStdString();
    rig = std::make_unique<MediaRoomRig>(janus.get());
}

MediaRoomE2E::~MediaRoomE2E() {
    // GStreamer's teardown runs on its worker; let it finish before Janus and the server go.
    drainEvents();
    if (const auto* module = mirtMediaModule()) module->waitForMediaWorker();
}

TestRoom MediaRoomE2E::makeRoom(double toneHz) {
    TestRoom out;
    const auto* module = mirtMediaModule();
    EXPECT_TRUE(module) << "media module not loaded";
    if (!module) return out;
    MirtMediaTestSources sources;
    sources.toneHz = toneHz;
    sources.onOutput = [heard = out.heard](const QString&, const QString& sid, double dbfs, double hz) {
        auto& h = (*heard)[sid];
        h.dbfs = dbfs;
        h.hz = hz;
        ++h.readings;
    };
    out.room.reset(module->createRoom(MediaRoomOptions{}, &sources));
    out.listener = out.room->listen([events = out.events](const MediaRoomEvent& e) { events->append(e); });
    return out;
}

bool MediaRoomE2E::connect(TestRoom& room, const MirtCallJoinRes& answer, MediaFastConnect fast, MediaRoomError* error) {
    std::optional<MediaRoomError> result;
    room.room->connect(answer.url, answer.token, fast, [&result](const MediaRoomError& e) { result = e; });
    waitUntil([&] { return result.has_value(); }, 20000);
    // On a timeout error keeps its old value and false is returned.
    if (error && result) *error = *result;
    return result && result->ok();
}
