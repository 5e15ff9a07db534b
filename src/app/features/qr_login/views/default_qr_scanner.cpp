/*
 * Shows the camera picture and turns the QR codes in it into text. Frames from the media module
 * reach onFrame, which gives one in four to qrTextInImage and passes the text it finds to the
 * page's handler. A missing camera view and a reported failure both end in fail(), which covers
 * the picture with the error widget and stops decoding for the rest of this widget's life.
 */
#include "features/qr_login/views/qr_camera_error.h"
#include "features/qr_login/views/qr_scanner.h"

#include "core/media/mirt_media_module.h"

#include <QtGui/QImage>
#include <QtWidgets/QStackedLayout>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

namespace {

// Every how many frames one is decoded; decoding runs on the UI thread, on a reduced picture.
constexpr int kDecodeEvery = 4;
constexpr int kDecodeWidth = 720;

class CameraQrScanner final : public QWidget {
public:
    CameraQrScanner(QrCodeHandler onCode, std::function<void()> retry, QWidget* parent)
        : QWidget(parent), _onCode(std::move(onCode)), _retry(std::move(retry)) {
        // Made before the camera view, because fail() adds the error widget to it, even from
        // within this constructor.
        _stack = new QStackedLayout(this);
        const auto* media = mirtMediaModule();
        QWidget* picture = media ? media->createCameraView(
                                       this, [this](const QImage& frame) { onFrame(frame); },
                                       [this] { fail(); })
                                 : nullptr;
        if (!picture) {
            fail();
            return;
        }
        _stack->addWidget(picture);
    }

private:
    void fail() {
        // Only the first report counts; a second would stack another error widget.
        if (_failed) return;
        _failed = true;
        // This build's camera layer does not tell a permission denial apart.
        auto* error = new QrCameraError(QrCameraFailure::other, _retry);
        _stack->addWidget(error);
        // A stacked layout keeps showing its first widget when another is added, so the switch
        // must be explicit.
        _stack->setCurrentWidget(error);
    }

    void onFrame(const QImage& image) {
        if (_failed) return;
        // Frames 4, 8, 12 and so on are decoded. A code held before the camera is therefore
        // reported again and again, and the handler must cope with repeats.
        if (++_frames % kDecodeEvery != 0) return;
        if (const auto text = qrTextInImage(image)) _onCode(*text);
    }

    QrCodeHandler _onCode;
    std::function<void()> _retry;
    QStackedLayout* _stack;
    int _frames = 0;
    bool _failed = false;
};

}  // namespace

std::optional<QString> qrTextInImage(const QImage& picture) {
    QImage image = picture;
    // A 1920 by 1080 frame shrinks to 720 by 405; a narrower picture is never enlarged.
    if (image.width() > kDecodeWidth) image = image.scaledToWidth(kDecodeWidth);
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    // The view only points into gray, which must outlive it. The row length is passed because
    // QImage pads rows to 4 bytes: 718 pixels take 720 bytes.
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(),
                                ZXing::ImageFormat::Lum, int(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    for (const auto& result : ZXing::ReadBarcodes(view, hints)) {
        const std::string text = result.text();
        if (result.isValid() && !text.empty()) return QString::fromStdString(text);
    }
    return std::nullopt;
}

QWidget* defaultQrScanner(QWidget* context, QrCodeHandler onCode, std::function<void()> retry) {
    return new CameraQrScanner(std::move(onCode), std::move(retry), context);
}
