#include "features/qr_login/views/qr_code_view.h"

#include <QtGui/QPainter>

#include <qrencode.h>

QrCodeView::QrCodeView(const QString& text, QWidget* parent) : QWidget(parent), _text(text) {
    const QByteArray utf8 = text.toUtf8();
    if (QRcode* code = QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)) {
        _width = code->width;
        _cells.resize(qsizetype(code->width) * code->width);
        for (qsizetype i = 0; i < _cells.size(); ++i) _cells[i] = char(code->data[i] & 1);
        QRcode_free(code);
    }
}

void QrCodeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (_width == 0) return;
    constexpr int margin = 12;
    const int side = std::min(width(), height()) - 2 * margin;
    const double module = double(side) / _width;
    const double left = (width() - side) / 2.0;
    const double top = (height() - side) / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (int y = 0; y < _width; ++y) {
        for (int x = 0; x < _width; ++x) {
            if (_cells[qsizetype(y) * _width + x]) {
                p.drawRect(QRectF(left + x * module, top + y * module, module + 0.5, module + 0.5));
            }
        }
    }
}
