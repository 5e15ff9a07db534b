/*
 * Supplies the chat views with pictures made in memory, so no test needs a network. The text of
 * the address picks the outcome: a drawn face, a failure, a wait without end or an animation whose
 * GIF bytes are built here by hand. Both ways of loading note the cache key in requests, so a test
 * can see what was asked for. Loads that never arrive are held until the factory is destroyed,
 * which ends them with an error.
 */
#pragma once

#include "features/chat/views/mirt_chat_ui_services.h"
#include "foundation/async/completer.h"

#include <QtGui/QPainter>

#include <QtCore/QHash>

#include <algorithm>

inline MirtStickerRef fakeStickerRef(const QString& id, int width, int height, const QString& url) {
    MirtStickerRef s;
    s.id = id;
    s.packId = QStringLiteral("cats");
    s.url = url;
    s.width = width;
    s.height = height;
    return s;
}

// A looping GIF of side × side pixels, one flat colour per frame (at most four frames), each
// shown for delayCs hundredths of a second.
inline QByteArray fakeAnimatedGif(const QList<QColor>& frames, int side = 8, int delayCs = 2) {
    QByteArray gif("GIF89a");
    // Low byte first, as GIF stores its numbers: 520 becomes 0x08, 0x02.
    const auto le16 = [&gif](int v) {
        gif.append(char(v & 0xFF));
        gif.append(char((v >> 8) & 0xFF));
    };
    le16(side);
    le16(side);
    gif.append(char(0xF1));  // a global table of four colours
    gif.append(char(0));
    gif.append(char(0));
    // Four entries are written whatever the number of frames, because the header has promised that
    // many; missing colours become black.
    for (int i = 0; i < 4; ++i) {
        const QColor c = frames.value(i, QColor(Qt::black));
        gif.append(char(c.red()));
        gif.append(char(c.green()));
        gif.append(char(c.blue()));
    }
    // The length is given because the literal contains zero bytes, at which a plain C string would
    // end.
    gif.append(QByteArray("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19));  // loop for ever
    // Frames after the fourth are dropped, as the colour table has no entry for them.
    for (int frame = 0; frame < std::min<int>(4, int(frames.size())); ++frame) {
        gif.append(QByteArray("\x21\xF9\x04\x04", 4));
        le16(delayCs);
        gif.append(char(0));
        gif.append(char(0));
        gif.append(char(0x2C));
        le16(0);
        le16(0);
        le16(side);
        le16(side);
        gif.append(char(0));
        gif.append(char(2));  // the smallest code size
        // Every pixel as a clear code and its colour's index: three-bit codes throughout.
        QByteArray data;
        quint32 bits = 0;
        int count = 0;
        // Packs codes from the lowest bit up and moves out each full byte. Codes 4, 1, 4 give 4 +
        // 8 + 256 = 268 in nine bits: byte 12 goes out and one bit, 1, stays for the next code.
        const auto put = [&](int code) {
            bits |= quint32(code) << count;
            count += 3;
            while (count >= 8) {
                data.append(char(bits & 0xFF));
                bits >>= 8;
                count -= 8;
            }
        };
        for (int i = 0; i < side * side; ++i) {
            // The clear code before each pixel resets the decoder's table, which would otherwise
            // grow and widen the codes past three bits. The price is size: an 8 × 8 frame takes 64
            // × 6 + 3 = 387 bits, so 49 bytes.
            put(4);
            put(frame);
        }
        // The end code; the bits left after it are padded with zeros to a last byte.
        put(5);
        if (count > 0) data.append(char(bits & 0xFF));
        // GIF carries image data in blocks of at most 255 bytes, each led by its length in one
        // byte. The zero after the loop closes the list.
        for (qsizetype at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            gif.append(char(block.size()));
            gif.append(block);
        }
        gif.append(char(0));
    }
    gif.append(char(0x3B));
    return gif;
}

// Pictures drawn on the spot: a round face in a colour picked from the address. Addresses that
// contain "broken" fail; addresses that contain "slow" never arrive.
class FakeImageFactory final : public MirtImageFactory {
public:
    QCoro::Task<QImage> load(QUrl url, QString cacheKey) override {
        // Noted before the outcome is decided, so failed and endless loads are in the list too. An
        // address with both "broken" and "slow" fails.
        requests.append(cacheKey);
        if (url.toString().contains(u"broken")) throw MirtError(QStringLiteral("無法載入"));
        if (url.toString().contains(u"slow")) {
            auto never = std::make_shared<Completer<void>>();
            // Kept so the destructor can still reach the completer and end the wait.
            _held.append(never);
            auto waiting = never->future();
            co_await waiting;
        }
        co_return draw(url);
    }
    // Nothing is ever cached, so a view always has to go through a load.
    std::optional<QImage> cached(const QUrl&, const QString&) const override { return std::nullopt; }
    // Addresses that contain "anim" are a red, green and blue animation.
    QCoro::Task<MirtFactoryPicture> loadPicture(QUrl url, QString cacheKey) override {
        urls.append(url);
        // Other addresses go through load, which notes the key itself; the animated branch has to
        // do so on its own. "anim" is tested first, so an address that also contains "broken" does
        // not fail.
        if (!url.toString().contains(u"anim")) {
            auto loading = load(url, cacheKey);
            QImage still = co_await loading;
            co_return MirtFactoryPicture{still, {}};
        }
        requests.append(cacheKey);
        const QByteArray gif = fakeAnimatedGif({QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)});
        co_return MirtFactoryPicture{QImage::fromData(gif), gif};
    }

    static QImage draw(const QUrl& url) {
        static const QColor kColors[] = {QColor(0xFFB74D), QColor(0x81C784), QColor(0x64B5F6), QColor(0xF06292),
                                         QColor(0xBA68C8), QColor(0x4DD0E1)};
        // Only the path counts, so the same path gets the same colour whatever its host or query.
        // The divisor must match the number of colours above.
        const QColor base = kColors[qHash(url.path()) % 6];
        QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(base.darker(140), 5));
        p.setBrush(base);
        p.drawEllipse(QRectF(8, 8, 112, 112));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x263238));
        p.drawEllipse(QRectF(40, 46, 12, 16));
        p.drawEllipse(QRectF(76, 46, 12, 16));
        p.setBrush(QColor(0xFF8A80));
        p.drawEllipse(QRectF(28, 70, 14, 9));
        p.drawEllipse(QRectF(86, 70, 14, 9));
        p.setPen(QPen(QColor(0x263238), 5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock: from
        // 200 to 340 degrees runs along the bottom, which makes a smile.
        p.drawArc(QRectF(44, 58, 40, 30), 200 * 16, 140 * 16);
        return image;
    }

    ~FakeImageFactory() override {
        // Completes each held wait with an error, so a coroutine still waiting there can finish.
        for (const auto& held : _held) held->completeError(std::make_exception_ptr(MirtError(QStringLiteral("gone"))));
    }

    QStringList requests;
    QList<QUrl> urls;  // as loadPicture was asked

private:
    QList<std::shared_ptr<Completer<void>>> _held;
};
