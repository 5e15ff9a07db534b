#include "features/viewer/annotation/annotated_image.h"

#include "features/chat/logic/files/mirt_rotation.h"
#include "foundation/async/run_blocking.h"
#include "foundation/errors/mirt_error.h"

#include <QtCore/QBuffer>
#include <QtGui/QColor>
#include <QtGui/QImageWriter>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPen>
#include <QtGui/QTransform>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

void paintAnnotationStrokes(QPainter& painter, QSizeF size, const QList<AnnotationStroke>& strokes) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const AnnotationStroke& stroke : strokes) {
        if (stroke.points.isEmpty()) continue;
        const qreal width = std::max<qreal>(1.0, stroke.width * size.width());
        const QColor color = QColor::fromRgba(stroke.color);
        auto scaled = [&](QPointF p) { return QPointF(p.x() * size.width(), p.y() * size.height()); };
        if (stroke.points.size() == 1) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(scaled(stroke.points.constFirst()), width / 2, width / 2);
            continue;
        }
        QPainterPath path(scaled(stroke.points.constFirst()));
        for (qsizetype i = 1; i < stroke.points.size(); ++i) path.lineTo(scaled(stroke.points[i]));
        painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    painter.restore();
}

QSize annotatedOutputSize(int width, int height, int rotation) {
    const int longest = std::max(width, height);
    const double scale = longest <= kAnnotatedMaxSide ? 1.0 : double(kAnnotatedMaxSide) / longest;
    // std::round takes halves away from zero.
    const int w = std::max(1, int(std::round(width * scale)));
    const int h = std::max(1, int(std::round(height * scale)));
    return mirtQuarterTurns(rotation) % 2 == 1 ? QSize(h, w) : QSize(w, h);
}

QCoro::Task<QImage> composeAnnotatedImage(QImage image, int rotation,
                                          QList<AnnotationStroke> strokes) {
    const int turns = mirtQuarterTurns(rotation);
    const QSize output = annotatedOutputSize(image.width(), image.height(), rotation);
    const QSize box = turns % 2 == 1 ? output.transposed() : output;
    QImage result(output, QImage::Format_RGB32);
    result.fill(Qt::white);
    {
        QPainter painter(&result);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.save();
        painter.translate(output.width() / 2.0, output.height() / 2.0);
        painter.rotate(90.0 * turns);
        painter.translate(-box.width() / 2.0, -box.height() / 2.0);
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(box)), image);
        painter.restore();
        paintAnnotationStrokes(painter, QSizeF(output), strokes);
    }
    co_return result;
}

namespace {
QByteArray jpegAt(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image)) throw MirtError(u"無法編碼合成圖"_s);
    return bytes;
}
}  // namespace

QCoro::Task<QByteArray> encodeAnnotatedJpeg(QImage image) {
    // In place when the caller handed over the only reference: no second picture-sized buffer.
    QImage rgba = std::move(image);
    if (!rgba.isNull()) rgba.convertTo(QImage::Format_RGBA8888);
    if (rgba.isNull() || rgba.sizeInBytes() == 0) throw MirtError(u"無法讀取合成圖"_s);
    // The pixels move to the worker; nothing on this side keeps a reference.
    auto work = mirtRunBlocking([pixels = std::move(rgba)]() {
        QByteArray bytes = jpegAt(pixels, 90);
        if (bytes.size() > kAnnotatedMaxBytes) bytes = jpegAt(pixels, 70);
        return bytes;
    });
    co_return co_await work;
}

QString annotatedFileName(const QString& name) {
    QString plain;
    plain.reserve(name.size());
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control) continue;
        plain.append(c);
    }
    const qsizetype dot = plain.lastIndexOf(u'.');
    if (dot >= 0) plain.truncate(dot);
    const QString stem = plain.trimmed();
    return u"標註_"_s + (stem.isEmpty() ? u"圖片"_s : stem) + u".jpg"_s;
}
