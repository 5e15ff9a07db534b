// Feeds arbitrary bytes to the room picture's type sniffer. It must never read past the bytes
// (the input is not copied, so the sanitizer sees an overread), and its answer must be what the
// marks at their offsets say, byte by byte; a type needs every byte of its mark, so the input
// cut one byte short of the mark's end has no type.

#include "fuzz_input.h"
#include "features/room_info/room_avatar_mime.h"

using namespace Qt::StringLiterals;

namespace {

bool fuzzHas(const uint8_t* data, size_t size, size_t offset, const char* mark, size_t length) {
    if (size < offset + length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (data[offset + i] != static_cast<uint8_t>(mark[i])) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzzInput(data, size);
    const auto type = roomAvatarMimeOf(bytes);
    std::optional<QString> expected;
    size_t needs = 0;
    if (fuzzHas(data, size, 0, "\xFF\xD8\xFF", 3)) {
        expected = u"image/jpeg"_s;
        needs = 3;
    } else if (fuzzHas(data, size, 0, "\x89PNG", 4)) {
        expected = u"image/png"_s;
        needs = 4;
    } else if (fuzzHas(data, size, 0, "RIFF", 4) && fuzzHas(data, size, 8, "WEBP", 4)) {
        expected = u"image/webp"_s;
        needs = 12;
    }
    if (type != expected) fuzzFail("type differs from the marks", bytes);
    if (type && roomAvatarMimeOf(bytes.left(qsizetype(needs) - 1))) fuzzFail("a cut mark still has a type", bytes);
    return 0;
}
