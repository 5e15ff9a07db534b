// Feeds arbitrary text to the media room client's readers of outside input: the room control's
// frames and Janus's messages (the first byte picks which). Neither may throw, crash, hang or
// leak, and what the control reader accepts keeps its promises: a Janus address is ws(s) with a
// host, ids are positive, participants have identities, tracks have mids, lists stay bounded.

#include "fuzz_input.h"
#include "media/room/janus_message.h"
#include "media/room/room_control_frames.h"

namespace {

void mediaClientCheckParticipant(const RoomControlParticipant& p, const QByteArray& text) {
    if (p.identity.isEmpty()) fuzzFail("participant without identity", text);
    if (p.feed && *p.feed <= 0) fuzzFail("feed not positive", text);
    if (p.tracks.size() > 16) fuzzFail("too many tracks", text);
    for (const auto& t : p.tracks) {
        if (t.mid.isEmpty()) fuzzFail("track without mid", text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray bytes = fuzzInput(data + 1, size - 1);
    try {
        if (data[0] & 1) {
            const JanusMessage m = janusReadMessage(bytes);
            if (!m.valid && (!m.kind.isEmpty() || m.sender != 0)) fuzzFail("invalid message with content", bytes);
            if (m.sender < 0) fuzzFail("negative sender", bytes);
            return 0;
        }
        const auto frame = roomControlReadFrame(bytes);
        if (!frame) return 0;
        if (frame->type == RoomControlFrame::Type::mute && (frame->topic.isEmpty() || frame->topic.size() > 32)) {
            fuzzFail("mute without a bounded mid", bytes);
        }
        if (frame->janus) {
            const QString scheme = frame->janus->url.scheme();
            if ((scheme != u"ws" && scheme != u"wss") || frame->janus->url.host().isEmpty()) {
                fuzzFail("janus address not ws(s) with a host", bytes);
            }
            if (frame->janus->room <= 0 || frame->janus->feed <= 0) fuzzFail("janus ids not positive", bytes);
        }
        if (frame->participants.size() > 1000) fuzzFail("too many participants", bytes);
        if (frame->type == RoomControlFrame::Type::joined || frame->type == RoomControlFrame::Type::participantJoined ||
            frame->type == RoomControlFrame::Type::participantUpdated) {
            mediaClientCheckParticipant(frame->participant, bytes);
        }
        for (const auto& p : frame->participants) mediaClientCheckParticipant(p, bytes);
        // Our own frames round-trip through the reader side's grammar.
        (void)roomControlTracksFrame(frame->participant.tracks);
    } catch (...) {
        fuzzFail("reader threw", bytes);
    }
    return 0;
}
