#pragma once

#include "features/viewer/annotation/annotation_stroke.h"

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QImage>

class QPainter;

// The sent image's limits: its longest side, and the size above which it is encoded again at a
// lower quality.
inline constexpr int kAnnotatedMaxSide = 3072;
inline constexpr qint64 kAnnotatedMaxBytes = 10'485'760;

// Draws strokes for a surface of the given size: widths are at least 1 px, a single point is a
// dot of the stroke's width.
void paintAnnotationStrokes(QPainter& painter, QSizeF size, const QList<AnnotationStroke>& strokes);

// The sent image's size: scaled so its longest side is at most 3072, each side at least 1, and
// the sides swapped for an odd number of quarter turns.
QSize annotatedOutputSize(int width, int height, int rotation);

// The image turned clockwise by the rotation, scaled to the output size on white, with the
// strokes (drawn over the image as shown) on top.
QCoro::Task<QImage> composeAnnotatedImage(QImage image, int rotation,
                                          QList<AnnotationStroke> strokes);

// JPEG bytes of the composed image, encoded on a worker at quality 90, or at 70 when that is
// larger than kAnnotatedMaxBytes. Throws MirtError "無法讀取合成圖" when there are no pixels.
QCoro::Task<QByteArray> encodeAnnotatedJpeg(QImage image);

// "標註_<stem>.jpg", or "標註_圖片.jpg" without a stem. The source name comes from the server:
// path separators and control characters are dropped so the result is one plain file name.
QString annotatedFileName(const QString& name);
