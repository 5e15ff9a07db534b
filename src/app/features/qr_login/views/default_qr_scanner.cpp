#include "features/qr_login/views/qr_camera_error.h"
#include "features/qr_login/views/qr_scanner.h"

#include <QtGui/QPainter>
#include <QtMultimedia/QCamera>
#include <QtMultimedia/QMediaCaptureSession>
#include <QtMultimedia/QMediaDevices>
#include <QtMultimedia/QVideoFrame>
#include <QtMultimedia/QVideoSink>
#include <QtWidgets/QStackedLayout>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

namespace {

// Every how many frames one is decoded; decoding runs on the UI thread, on a reduced picture.
constexpr int kDecodeEvery = 4;
constexpr int kDecodeWidth = 720;

// The camera's picture, cropped to cover the view.
class CameraPicture final : public QWidget {
public:
    using QWidget::QWidget;
    void setFrame(QImage frame) {
        _frame = std::move(frame);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (_frame.isNull()) return;
        const QSize covered = _frame.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(QPoint((width() - covered.width()) / 2, (height() - covered.height()) / 2),
                           covered);
        p.drawImage(target, _frame);
    }

private:
    QImage _frame;
};

class CameraQrScanner final : public QWidget {
public:
    CameraQrScanner(QrCodeHandler onCode, std::function<void()> retry, QWidget* parent)
        : QWidget(parent), _onCode(std::move(onCode)), _retry(std::move(retry)) {
        _stack = new QStackedLayout(this);
        _picture = new CameraPicture;
        _stack->addWidget(_picture);
        const QCameraDevice device = QMediaDevices::defaultVideoInput();
        if (device.isNull()) {
            fail();
            return;
        }
        // Made only with a camera: the media back end builds its pipeline here.
        _session = new QMediaCaptureSession(this);
        _camera = new QCamera(device, this);
        _sink = new QVideoSink(this);
        _session->setCamera(_camera);
        _session->setVideoSink(_sink);
        connect(_camera, &QCamera::errorOccurred, this, [this] { fail(); });
        connect(_sink, &QVideoSink::videoFrameChanged, this, &CameraQrScanner::onFrame);
        _camera->start();
    }

private:
    void fail() {
        if (_failed) return;
        _failed = true;
        if (_camera) _camera->stop();
        // This build's camera layer does not tell a permission denial apart.
        auto* error = new QrCameraError(QrCameraFailure::other, _retry);
        _stack->addWidget(error);
        _stack->setCurrentWidget(error);
    }

    void onFrame(const QVideoFrame& frame) {
        if (_failed) return;
        QImage image = frame.toImage();
        if (image.isNull()) return;
        _picture->setFrame(image);
        if (++_frames % kDecodeEvery != 0) return;
        if (const auto text = qrTextInImage(image)) _onCode(*text);
    }

    QrCodeHandler _onCode;
    std::function<void()> _retry;
    QStackedLayout* _stack;
    CameraPicture* _picture;
    QCamera* _camera = nullptr;
    QVideoSink* _sink = nullptr;
    QMediaCaptureSession* _session = nullptr;
    int _frames = 0;
    bool _failed = false;
};

}  // namespace

std::optional<QString> qrTextInImage(const QImage& picture) {
    QImage image = picture;
    if (image.width() > kDecodeWidth) image = image.scaledToWidth(kDecodeWidth);
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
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
