/*
 * Paints an image of one pixel per module, enlarged by a whole factor and centred; a null image
 * leaves the plain white ground.
 */
#include "features/qr_login/views/qr_code_view.h"

#include "features/qr_login/data/qr_code_image.h"

#include <QtGui/QPainter>

QrCodeView::QrCodeView(const QString& text, QWidget* parent)
    : QrCodeView(text, mirtQrCodeImage(text), parent) {}

QrCodeView::QrCodeView(const QString& text, QImage code, QWidget* parent)
    : QWidget(parent), _text(text), _code(std::move(code)) {}

void QrCodeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (_code.isNull()) return;
    constexpr int margin = 12;
    // Whole pixels per module keep the modules' edges sharp for a camera.
    const int side = std::min(width(), height()) - 2 * margin;
    // In a 232-pixel square, 208 remain inside the margins: a 33-module code gets 6 pixels per
    // module, is drawn 198 wide and starts at 17.
    const int module = std::max(1, side / _code.width());
    const int drawn = module * _code.width();
    const QRect target((width() - drawn) / 2, (height() - drawn) / 2, drawn, drawn);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(target, _code);
}
