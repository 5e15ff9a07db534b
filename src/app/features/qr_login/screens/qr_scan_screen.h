#pragma once

#include "features/qr_login/views/qr_scanner.h"

#include <QtWidgets/QWidget>

#include <memory>

class ProviderContainer;
class QrScanController;
class QVBoxLayout;
class Subscription;

// The signed-in side of QR login: reads the desktop's code, shows who asks and approves or
// rejects. The page asks its navigator to close it through closeRequested(); the navigator calls
// popped() after any pop, which rejects a login still open.
class QrScanScreen : public QWidget {
    Q_OBJECT
public:
    explicit QrScanScreen(ProviderContainer& container,
                          QrScannerBuilder scannerBuilder = defaultQrScanner,
                          QWidget* parent = nullptr);
    ~QrScanScreen() override;

    QrScanController& controller() const { return *_controller; }
    void popped();

Q_SIGNALS:
    void closeRequested();

private:
    void render();
    QWidget* scanningView();
    QWidget* confirmView();
    QWidget* failedView();
    void handleCode(const QString& text);
    void approveClicked();
    void rejectClicked();

    std::shared_ptr<QrScanController> _controller;
    std::unique_ptr<Subscription> _changes;
    QrScannerBuilder _scannerBuilder;
    QVBoxLayout* _body;
};
