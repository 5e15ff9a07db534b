#include "features/qr_login/data/qr_code_image.h"

#include <QtCore/QString>

#include <qrencode.h>

QImage mirtQrCodeImage(const QString& text, MirtQrLevel level) {
    // Every UTF-16 unit takes at least one byte in UTF-8.
    if (text.size() > kMirtQrMaxBytes || text.contains(QChar(0))) return {};
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() > kMirtQrMaxBytes) return {};
    QRcode* code = level == MirtQrLevel::medium
                       ? QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)
                       : nullptr;
    // What does not fit at the usual level may still fit with less error correction.
    if (!code) code = QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!code) return {};
    QImage image(code->width, code->width, QImage::Format_Mono);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            image.setPixel(x, y, code->data[y * code->width + x] & 1);
        }
    }
    QRcode_free(code);
    return image;
}
