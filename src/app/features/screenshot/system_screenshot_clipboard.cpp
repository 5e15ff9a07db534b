/*
 * Puts a PNG on the system clipboard within a coroutine that never suspends; bytes that do not
 * decode still go out as "image/png", only without the image form.
 */
#include "features/screenshot/system_screenshot_clipboard.h"

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>

using namespace Qt::StringLiterals;

QCoro::Task<void> SystemScreenshotClipboard::writePng(QByteArray png) {
    auto* mime = new QMimeData;
    mime->setData(u"image/png"_s, png);
    const QImage image = QImage::fromData(png, "PNG");
    if (!image.isNull()) mime->setImageData(image);
    // The clipboard owns the data from here.
    QGuiApplication::clipboard()->setMimeData(mime);
    co_return;
}
