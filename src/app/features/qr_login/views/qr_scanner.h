#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

class QImage;
class QWidget;

// Builds the camera view of the scan page: it hands each detected code's raw text to onCode and
// offers retry when the camera fails. The page owns the view it returns.
using QrCodeHandler = std::function<void(const QString& text)>;
using QrScannerBuilder =
    std::function<QWidget*(QWidget* context, QrCodeHandler onCode, std::function<void()> retry)>;

// The system camera, its picture filling the view; for each frame with codes, the raw text of the
// first code that has one. A camera that fails to open shows QrCameraError.
QWidget* defaultQrScanner(QWidget* context, QrCodeHandler onCode, std::function<void()> retry);

// The raw text of the first QR code in picture that has one.
std::optional<QString> qrTextInImage(const QImage& picture);
