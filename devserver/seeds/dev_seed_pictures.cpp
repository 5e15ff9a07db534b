/*
 * Paints a picture pixel by pixel and packs it into a minimal PNG by hand. devSeedPicture fills a
 * buffer of raw RGB rows, taking each pixel's colour from seedPictureColour, then writes the
 * signature and the IHDR, IDAT and IEND chunks through seedPictureChunk, which frames its data
 * with a length and a checksum. The CRC table is the one thing kept between calls, so the same
 * arguments paint the same pixels.
 */
#include "devserver/seeds/dev_seed_pictures.h"

#include <QtCore/QtEndian>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr int kSeedPictureWidth = 320;
constexpr int kSeedPictureHeight = 240;

quint32 seedPictureCrc(const QByteArray& bytes) {
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Starting from all ones and inverting at the end is the CRC-32 form PNG asks for; a reader
    // rejects the chunk without either step.
    quint32 c = 0xFFFFFFFFu;
    for (const char b : bytes) c = table[(c ^ static_cast<quint8>(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The CRC covers type and data but not the length, hence the joined body. type must point at four
// characters or more.
void seedPictureChunk(QByteArray& png, const char* type, const QByteArray& data) {
    quint32 length = qToBigEndian(static_cast<quint32>(data.size()));
    png.append(reinterpret_cast<const char*>(&length), 4);
    const QByteArray body = QByteArray(type, 4) + data;
    png.append(body);
    quint32 crc = qToBigEndian(seedPictureCrc(body));
    png.append(reinterpret_cast<const char*>(&crc), 4);
}

// HSV with full saturation scaled by s and value v, each 0..1.
std::array<double, 3> seedPictureColour(double hue, double s, double v) {
    // Adding 360 brings hues down to -360 into range. Hue 200 with s 0.55 and v 0.95 gives sector
    // 3, c 0.5225, x 0.348 and m 0.4275, so about (0.43, 0.78, 0.95), or bytes 109, 198, 242.
    hue = std::fmod(hue + 360.0, 360.0) / 60.0;
    const double c = v * s;
    const double x = c * (1 - std::fabs(std::fmod(hue, 2.0) - 1));
    const double m = v - c;
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(hue)) {
    case 0: r = c; g = x; break;
    case 1: r = x; g = c; break;
    case 2: g = c; b = x; break;
    case 3: g = x; b = c; break;
    case 4: r = x; b = c; break;
    default: r = c; b = x; break;
    }
    return {r + m, g + m, b + m};
}

}  // namespace

QByteArray devSeedPicture(int hue, int number) {
    const int w = kSeedPictureWidth;
    const int h = kSeedPictureHeight;
    QByteArray rows;
    // A row is one filter byte plus 960 colour bytes, so 961 * 240 = 230640 bytes in one
    // allocation.
    rows.reserve((w * 3 + 1) * h);
    const int pattern = number % 3;
    for (int y = 0; y < h; ++y) {
        rows.append('\0');  // no filter
        for (int x = 0; x < w; ++x) {
            const double t = (x + y) / double(w + h);
            double value = 0.95 - 0.35 * t;
            // Soft bands, rings or dots over the wash.
            if (pattern == 0 && ((x + 2 * y + number * 9) / 24) % 2 == 0) value -= 0.08;
            if (pattern == 1) {
                // Rings 18 pixels wide around (224, 84), every second one darker.
                const double d = std::hypot(x - w * 0.7, y - h * 0.35);
                if (static_cast<int>(d / 18) % 2 == 0) value -= 0.08;
            }
            if (pattern == 2 && (x % 40 - 20) * (x % 40 - 20) + (y % 40 - 20) * (y % 40 - 20) < 80) value += 0.05;
            const auto rgb = seedPictureColour(hue + 40 * t, 0.55, std::clamp(value, 0.0, 1.0));
            for (const double channel : rgb) rows.append(static_cast<char>(std::lround(channel * 255)));
        }
    }
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header(13, '\0');
    qToBigEndian(static_cast<quint32>(w), header.data());
    qToBigEndian(static_cast<quint32>(h), header.data() + 4);
    header[8] = 8;  // bits per channel
    header[9] = 2;  // RGB
    seedPictureChunk(png, "IHDR", header);
    // qCompress puts the length in front of a zlib stream, which is what IDAT holds.
    seedPictureChunk(png, "IDAT", qCompress(rows, 9).mid(4));
    seedPictureChunk(png, "IEND", {});
    return png;
}
