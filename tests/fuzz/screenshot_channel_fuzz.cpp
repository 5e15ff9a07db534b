// Feeds arbitrary replies to what the app reads on the screenshot channel: the capture, the
// window snapshot, the monitor list and the hot-key status. Nothing may crash, hang or leak; a
// capture is either refused with a state error or has exactly width × height × 4 bytes with
// every alpha byte 255.

#include "features/screenshot/screenshot_channel_replies.h"

#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

#include <cstdio>
#include <cstdlib>

namespace {

// Treats each input as a script for made-up native replies: a cursor takes bytes one at a time,
// and they choose the map's keys, the variants' types and their values. The same reply then goes
// through the capture, snapshot and monitor readers, while a separate number list and a status
// number come from the bytes after it. A broken promise prints its reason and the input in hex,
// then aborts so that the fuzzer notices. One cursor feeds everything, so changing the order of
// reads changes what a saved input means.
[[noreturn]] void screenshotFuzzFail(const char* what, const QByteArray& bytes) {
    std::fprintf(stderr, "%s\n%s\n", what, bytes.toHex().constData());
    std::abort();
}

// Holds only a reference, so the byte array must outlive the reader.
struct ScreenshotReplyReader {
    const QByteArray& bytes;
    qsizetype at = 0;

    // Past the end it answers 0, so a short input still builds a whole reply. The cast keeps 0xFF
    // at 255 instead of a negative number.
    int next() { return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : 0; }
    // The first byte ends up highest: with only 0x01 left, the result is 1 shifted left by 56
    // bits. A first byte of 0x80 or more gives a negative number.
    qint64 wide() {
        quint64 v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | static_cast<quint64>(next());
        return static_cast<qint64>(v);
    }
    // Mostly small sizes, sometimes any 64-bit value, sometimes another type.
    QVariant number() {
        const int kind = next();
        switch (kind % 8) {
            case 0: return wide();
            case 1: return static_cast<qulonglong>(wide());
            case 2: return static_cast<double>(next());
            case 3: return QStringLiteral("12");
            case 4: return QVariant();
            case 5: return -next();
            default: return next() % 24;
        }
    }
    QVariant any() {
        switch (next() % 7) {
            case 0: return QVariant();
            case 1: return next() % 2 == 0;
            case 2: return number();
            // Only the length byte moves the cursor, so the copied block is read again as later
            // choices.
            case 3: return bytes.mid(at, next() % 64);
            case 4: return QString::fromUtf8(bytes.mid(at, next() % 8));
            case 5: return QVariantList{number(), number()};
            default: return QVariantMap{{QStringLiteral("visible"), next() % 2 == 0}};
        }
    }
};

// The index is taken modulo 9, so that number must change together with this list.
const char* const kScreenshotReplyKeys[] = {"width", "height", "bytes", "visible", "minimized",
                                            "foreground", "maximized", "topmost", "x"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    ScreenshotReplyReader reader{bytes};

    QVariantMap map;
    const int entries = reader.next() % 6;
    for (int i = 0; i < entries; ++i) {
        const QString key = QString::fromLatin1(kScreenshotReplyKeys[reader.next() % 9]);
        // The second byte is taken only for this key. Factors 6 and 0 make 24 bytes, which fits a
        // 3 × 2 capture.
        if (key == QStringLiteral("bytes") && reader.next() % 4 != 0) {
            // A block of a size near what the sizes ask for.
            map.insert(key, QByteArray(reader.next() * 4 + reader.next() % 5, static_cast<char>(reader.next())));
        } else if (key == QStringLiteral("width") || key == QStringLiteral("height")) {
            map.insert(key, reader.number());
        } else {
            map.insert(key, reader.any());
        }
    }
    // An empty input has no entries and takes the first branch, so the reply is a null variant.
    const QVariant reply = reader.next() % 8 == 0 ? reader.any() : QVariant(map);

    // Only the state error counts as a refusal; an exception of another type escapes and ends the
    // run.
    try {
        const CapturedScreen shot = capturedScreenFromNative(reply);
        if (shot.rect.width < 1 || shot.rect.height < 1 ||
            shot.bytes.size() != shot.rect.width * shot.rect.height * 4) {
            screenshotFuzzFail("a capture of the wrong size", bytes);
        }
        for (qsizetype i = 3; i < shot.bytes.size(); i += 4) {
            if (static_cast<unsigned char>(shot.bytes[i]) != 0xFF) screenshotFuzzFail("alpha not 255", bytes);
        }
    } catch (const ScreenshotStateError&) {
    }
    for (const bool emptyFails : {false, true}) {
        try {
            (void)windowSnapshotFromNative(reply, emptyFails);
        } catch (const ScreenshotStateError&) {
        }
    }
    QVariantList list;
    const int count = reader.next() % 12;
    for (int i = 0; i < count; ++i) list.append(reader.number());
    // Leftover numbers make no monitor: 11 numbers must give 2, whatever their types.
    if (monitorsFromNative(list).size() != static_cast<size_t>(count / 4)) {
        screenshotFuzzFail("monitors not in groups of four", bytes);
    }
    (void)monitorsFromNative(reply);
    const HotkeyRegisterResult status = hotkeyResultFromNative(reader.number());
    // Exactly one may hold, so a refusal without a code fails here too.
    if (status.ok == status.errorCode.has_value()) screenshotFuzzFail("a status both ok and refused", bytes);
    return 0;
}
