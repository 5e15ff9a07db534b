/*
 * Paints a black panel whose centred text depends on the kind of failure, above a button that runs
 * the given retry callback.
 */
#include "features/qr_login/views/qr_camera_error.h"

#include "features/qr_login/views/qr_view_parts.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

QrCameraError::QrCameraError(QrCameraFailure failure, std::function<void()> retry, QWidget* parent)
    : QWidget(parent) {
    // A child widget does not fill its own background by default, so without this the black set
    // below would not show.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(qrCentredText(
        failure == QrCameraFailure::permissionDenied
            ? u"Velkin沒有相機權限，請到系統設定允許Velkin使用相機後按「重試」"_s
            : u"無法開啟相機，請稍後再試"_s,
        u"qrCameraErrorText"_s));
    auto* button = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), u"重試"_s);
    button->setObjectName(u"qrCameraRetryButton"_s);
    connect(button, &QPushButton::clicked, this, [retry = std::move(retry)] {
        // Calling an empty std::function throws, so without a callback the button does nothing.
        if (retry) retry();
    });
    layout->addWidget(button, 0, Qt::AlignHCenter);
}
