/*
 * Paints a diagonal two-colour gradient, a pale translucent disc and a dark translucent ridge in
 * memory and hands them back encoded as PNG, with each position taken as a fraction of the
 * requested size.
 */
#pragma once

// A made-up landscape as PNG bytes, for scenes that serve pictures from the loopback server.
#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPolygonF>

inline QByteArray galleryPhoto(QSize size, QColor from, QColor to) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(image.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 70));
    // At 560 by 360 the disc is centred on (392, 108) with a radius of 64.8.
    p.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.3), size.height() * 0.18, size.height() * 0.18);
    p.setBrush(QColor(0, 0, 0, 50));
    QPolygonF hills;
    hills << QPointF(0, size.height()) << QPointF(size.width() * 0.35, size.height() * 0.5)
          << QPointF(size.width() * 0.6, size.height() * 0.75) << QPointF(size.width() * 0.8, size.height() * 0.55)
          << QPointF(size.width(), size.height());
    p.drawPolygon(hills);
    // Painting ends before the image is read for encoding.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
