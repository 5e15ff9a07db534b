// Feeds arbitrary bytes to the meeting room's readers of what peers and the server send: the
// "mirt-live" session announcement and a participant's metadata (the first byte picks which).
// Neither may throw, crash or hang, and what they accept keeps its promises: a session above 0,
// an avatar that is not empty.

#include "features/meeting/media/mirt_meet_wire_read.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void meetWireFail(const char* what, const QByteArray& text) {
    std::fprintf(stderr, "%s\n%s\n", what, text.constData());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    if (data[0] & 1) {
        if (const auto push = mirtMeetSessionPushOf(bytes)) {
            if (push->session < 1) meetWireFail("session below 1", bytes);
        }
    } else {
        const auto meta = mirtMeetParticipantMetaOf(QString::fromUtf8(bytes));
        if (meta.avatar && meta.avatar->isEmpty()) meetWireFail("empty avatar", bytes);
    }
    return 0;
}
