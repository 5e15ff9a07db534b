/*
 * Turns the loosely typed QVariant replies of the screenshot host into the records the tools use.
 * The readers share no state and differ in strictness: a capture or window snapshot of the wrong
 * shape throws ScreenshotStateError, while a monitor reply that is no list gives no monitors.
 * Capture sizes pass through a strict integer reader because they decide how much memory is
 * copied; the other values use the channel helpers with a default.
 */
#include "features/screenshot/screenshot_channel_replies.h"

#include "foundation/channel/channel_values.h"

#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Integers only: a real number, a text or a bool is not one.
std::optional<qint64> screenshotReplyInteger(const QVariant& value) {
    // Switches on the stored type because QVariant's own conversion would also accept the text
    // "12" or the real 3.7.
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::SChar:
            return value.toLongLong();
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::UChar: {
            const qulonglong v = value.toULongLong();
            // Saturates so a huge unsigned size cannot wrap to a negative one; the capture's
            // overflow check then refuses it.
            return v > static_cast<qulonglong>(std::numeric_limits<qint64>::max())
                       ? std::numeric_limits<qint64>::max()
                       : static_cast<qint64>(v);
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

CapturedScreen capturedScreenFromNative(const QVariant& reply) {
    // Any other reply type becomes an empty map, so it ends in the same error as a map without the
    // keys.
    const QVariantMap map = reply.typeId() == QMetaType::QVariantMap ? reply.toMap() : QVariantMap();
    const auto width = screenshotReplyInteger(map.value(u"width"_s));
    const auto height = screenshotReplyInteger(map.value(u"height"_s));
    const QVariant bytesValue = map.value(u"bytes"_s);
    if (!width || !height || bytesValue.typeId() != QMetaType::QByteArray) {
        throw ScreenshotStateError(u"原生端沒有回傳截圖"_s);
    }
    const QByteArray bytes = bytesValue.toByteArray();
    // The sizes come from the other side and size the copy: nothing below one pixel, and the
    // product checked for overflow before it is compared with what arrived.
    qint64 expected = 0;
    // Each step relies on the one before: 2×3 gives 6 pixels, then 24 bytes, and the reply must
    // hold exactly 24.
    const bool sizeOk = *width >= 1 && *height >= 1 &&
                        !__builtin_mul_overflow(*width, *height, &expected) &&
                        !__builtin_mul_overflow(expected, qint64(4), &expected) &&
                        expected == bytes.size();
    if (!sizeOk) {
        throw ScreenshotStateError(u"截圖大小不符：%1×%2，%3 bytes"_s.arg(*width).arg(*height).arg(bytes.size()));
    }
    // One pass: each pixel copied with its alpha byte (the high byte of a little-endian word)
    // forced to 255.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "alpha is the high byte of each pixel word");
    // May start uninitialized because the size is a multiple of 4 and the loop writes every word.
    QByteArray copy(bytes.size(), Qt::Uninitialized);
    const char* in = bytes.constData();
    char* out = copy.data();
    const qint64 pixels = expected / 4;
    for (qint64 i = 0; i < pixels; ++i) {
        quint32 word;
        // memcpy because a byte buffer promises no quint32 alignment. Bytes 11 22 33 00 load as
        // 0x00332211, become 0xFF332211 and are stored as 11 22 33 FF.
        std::memcpy(&word, in + i * 4, 4);
        word |= 0xFF000000u;
        std::memcpy(out + i * 4, &word, 4);
    }
    return {{0, 0, *width, *height}, std::move(copy)};
}

WindowSnapshot windowSnapshotFromNative(const QVariant& reply, bool emptyFails) {
    const QString missing = u"原生端沒有回傳視窗狀態"_s;
    if (reply.typeId() != QMetaType::QVariantMap) throw ScreenshotStateError(missing);
    const QVariantMap map = reply.toMap();
    if (emptyFails && map.isEmpty()) throw ScreenshotStateError(missing);
    WindowSnapshot snapshot;
    snapshot.visible = mirtChannelBool(map.value(u"visible"_s), true);
    snapshot.minimized = mirtChannelBool(map.value(u"minimized"_s), false);
    snapshot.foreground = mirtChannelBool(map.value(u"foreground"_s), false);
    return snapshot;
}

std::vector<PixelRect> monitorsFromNative(const QVariant& reply) {
    std::vector<PixelRect> monitors;
    if (reply.typeId() != QMetaType::QVariantList) return monitors;
    const QVariantList list = reply.toList();
    // With ten entries, groups start at 0 and 4, and the last two entries are left unread.
    for (qsizetype i = 0; i + 4 <= list.size(); i += 4) {
        monitors.push_back({mirtChannelInteger(list[i], 0), mirtChannelInteger(list[i + 1], 0),
                            mirtChannelInteger(list[i + 2], 0), mirtChannelInteger(list[i + 3], 0)});
    }
    return monitors;
}

HotkeyRegisterResult hotkeyResultFromNative(const QVariant& reply) {
    const qint64 status = mirtChannelInteger(reply, 0);
    // The error code is set only on a refusal; success leaves it empty.
    if (status == 0) return HotkeyRegisterResult::success();
    return {false, status};
}
