#include "features/viewer/annotation/annotated_image.h"

#include "features/chat/logic/files/mirt_rotation.h"
#include "foundation/async/run_blocking.h"
#include "foundation/errors/mirt_error.h"

#include <QtCore/QThreadPool>
#include <QtGui/QColor>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPen>
#include <QtGui/QTransform>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <csetjmp>
#include <memory>
#include <mutex>
#include <cstdio>

#include <jpeglib.h>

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

namespace {

// The turned, smoothed draw of a large picture is the costly part of composing. Output rows are
// independent, so bands of them are drawn side by side on the pool (as Qt does for its own
// smooth scale). The caller draws bands too and waits only for bands that were taken, so a busy
// pool never holds it up; a helper that starts late finds nothing left and touches nothing.
struct AnnotatedBands {
    QImage source;
    uchar* bits = nullptr;  // the output's pixels, written only while bands remain
    qsizetype bytesPerLine = 0;
    QImage::Format format = QImage::Format_RGB32;
    QSize output;
    QSize box;
    int turns = 0;
    int bandHeight = 0;
    int bands = 0;
    std::atomic<int> next{0};
    std::mutex mutex;
    std::condition_variable allDrawn;
    int drawn = 0;

    void drawBand(int band) {
        const int top = band * bandHeight;
        const int rows = std::min(bandHeight, output.height() - top);
        QImage target(bits + top * bytesPerLine, output.width(), rows, bytesPerLine, format);
        QPainter painter(&target);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.translate(output.width() / 2.0, output.height() / 2.0 - top);
        painter.rotate(90.0 * turns);
        painter.translate(-box.width() / 2.0, -box.height() / 2.0);
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(box)), source);
    }
    void drawWhileLeft() {
        for (int band = next.fetch_add(1); band < bands; band = next.fetch_add(1)) {
            drawBand(band);
            const std::lock_guard lock(mutex);
            if (++drawn == bands) allDrawn.notify_all();
        }
    }
};

}  // namespace

QCoro::Task<QImage> composeAnnotatedImage(QImage image, int rotation,
                                          QList<AnnotationStroke> strokes) {
    const int turns = mirtQuarterTurns(rotation);
    const QSize output = annotatedOutputSize(image.width(), image.height(), rotation);
    // Drawn in the painter's native order: a turned, smoothed draw into RGBA order costs more
    // than the encoder's in-place conversion afterwards.
    QImage result(output, QImage::Format_RGB32);
    // An opaque source covers every output pixel (an exact quarter turn of a whole-pixel box).
    if (image.hasAlphaChannel()) result.fill(Qt::white);
    // Each band would convert an unusual format again; the painter takes these two as they are.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    auto bands = std::make_shared<AnnotatedBands>();
    bands->source = std::move(image);
    bands->bits = result.bits();
    bands->bytesPerLine = result.bytesPerLine();
    bands->output = output;
    bands->box = turns % 2 == 1 ? output.transposed() : output;
    bands->turns = turns;
    QThreadPool* pool = QThreadPool::globalInstance();
    constexpr int kMinBandRows = 128;
    const int wanted = std::clamp(output.height() / kMinBandRows, 1, std::max(1, pool->maxThreadCount()));
    bands->bandHeight = (output.height() + wanted - 1) / wanted;
    bands->bands = (output.height() + bands->bandHeight - 1) / bands->bandHeight;
    for (int i = 1; i < bands->bands; ++i) {
        if (!pool->tryStart([bands] { bands->drawWhileLeft(); })) break;
    }
    bands->drawWhileLeft();
    {
        std::unique_lock lock(bands->mutex);
        bands->allDrawn.wait(lock, [&] { return bands->drawn == bands->bands; });
    }
    {
        QPainter painter(&result);
        paintAnnotationStrokes(painter, QSizeF(output), strokes);
    }
    co_return result;
}

namespace {

// libjpeg reports failures through error_exit, which must not return.
struct AnnotatedJpegFail {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void annotatedJpegFailExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<AnnotatedJpegFail*>(cinfo->err)->jump, 1);
}

void annotatedJpegQuiet(j_common_ptr) {}

struct AnnotatedJpegSink {
    jpeg_destination_mgr mgr;
    QByteArray* out;
    std::array<JOCTET, 1 << 16> chunk;
};

void annotatedJpegSinkInit(j_compress_ptr cinfo) {
    auto* sink = reinterpret_cast<AnnotatedJpegSink*>(cinfo->dest);
    sink->mgr.next_output_byte = sink->chunk.data();
    sink->mgr.free_in_buffer = sink->chunk.size();
}

boolean annotatedJpegSinkFull(j_compress_ptr cinfo) {
    auto* sink = reinterpret_cast<AnnotatedJpegSink*>(cinfo->dest);
    sink->out->append(reinterpret_cast<const char*>(sink->chunk.data()), qsizetype(sink->chunk.size()));
    annotatedJpegSinkInit(cinfo);
    return TRUE;
}

void annotatedJpegSinkTerm(j_compress_ptr cinfo) {
    auto* sink = reinterpret_cast<AnnotatedJpegSink*>(cinfo->dest);
    sink->out->append(reinterpret_cast<const char*>(sink->chunk.data()),
                      qsizetype(sink->chunk.size() - sink->mgr.free_in_buffer));
}

// Baseline JPEG straight from RGBA rows (alpha ignored), with libjpeg's own colour conversion:
// the same stream Qt's writer makes at this quality, without its row-by-row copies.
bool annotatedJpegWrite(const QImage& rgba, int quality, QByteArray* out) {
    jpeg_compress_struct cinfo{};
    AnnotatedJpegFail fail{};
    cinfo.err = jpeg_std_error(&fail.mgr);
    fail.mgr.error_exit = annotatedJpegFailExit;
    fail.mgr.output_message = annotatedJpegQuiet;
    auto sink = std::make_unique<AnnotatedJpegSink>();
    sink->out = out;
    sink->mgr.init_destination = annotatedJpegSinkInit;
    sink->mgr.empty_output_buffer = annotatedJpegSinkFull;
    sink->mgr.term_destination = annotatedJpegSinkTerm;
    if (setjmp(fail.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.dest = &sink->mgr;
    cinfo.image_width = JDIMENSION(rgba.width());
    cinfo.image_height = JDIMENSION(rgba.height());
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&cinfo);
    // The picture's resolution in dots per inch, as other writers put it.
    cinfo.density_unit = 1;
    cinfo.X_density = UINT16(qRound(rgba.dotsPerMeterX() * 0.0254));
    cinfo.Y_density = UINT16(qRound(rgba.dotsPerMeterY() * 0.0254));
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::array<JSAMPROW, 16> rows{};
    while (cinfo.next_scanline < cinfo.image_height) {
        const JDIMENSION first = cinfo.next_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(JDIMENSION(rows.size()), cinfo.image_height - first);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = const_cast<JSAMPROW>(rgba.constScanLine(int(first + i)));
        jpeg_write_scanlines(&cinfo, rows.data(), count);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

QByteArray jpegAt(const QImage& rgba, int quality) {
    QByteArray bytes;
    bytes.reserve(rgba.width() * rgba.height() / 4);
    if (!annotatedJpegWrite(rgba, quality, &bytes)) throw MirtError(u"無法編碼合成圖"_s);
    return bytes;
}

}  // namespace

QCoro::Task<QByteArray> encodeAnnotatedJpeg(QImage image) {
    // In place when the caller handed over the only reference: no second picture-sized buffer.
    QImage rgba = std::move(image);
    // RGBX is RGBA with an opaque alpha: the composed picture is in it already.
    if (!rgba.isNull() && rgba.format() != QImage::Format_RGBX8888 && rgba.format() != QImage::Format_RGBA8888)
        rgba.convertTo(QImage::Format_RGBX8888);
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
