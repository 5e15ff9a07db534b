#pragma once

#include <QtWidgets/QWidget>

#include <functional>

// Why the camera did not open.
enum class QrCameraFailure { permissionDenied, other };

// The scanner's place when the camera failed: the reason in white on black and a retry button.
class QrCameraError : public QWidget {
    Q_OBJECT
public:
    QrCameraError(QrCameraFailure failure, std::function<void()> retry, QWidget* parent = nullptr);
};
