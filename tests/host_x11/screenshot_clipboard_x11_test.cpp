#include "features/screenshot/system_screenshot_clipboard.h"
#include "support/await.h"

#include <QtCore/QBuffer>
#include <QtCore/QProcess>
#include <QtGui/QImage>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// Another program on the desktop (xclip) pastes the PNG and sees the image/png target.
TEST(ScreenshotClipboardX11, PngLandsOnTheSystemClipboard) {
    QImage image(7, 5, QImage::Format_ARGB32);
    image.fill(qRgb(0x20, 0x80, 0xc0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));

    SystemScreenshotClipboard clipboard;
    await(clipboard.writePng(png));

    // The clipboard is served by this process's event loop while xclip asks for it.
    const auto paste = [](const QStringList& arguments) {
        QProcess xclip;
        xclip.start(u"xclip"_s, arguments);
        EXPECT_TRUE(waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 20000));
        return xclip.readAllStandardOutput();
    };
    const QByteArray targets = paste({u"-selection"_s, u"clipboard"_s, u"-o"_s, u"-t"_s, u"TARGETS"_s});
    EXPECT_TRUE(targets.contains("image/png")) << targets.toStdString();
    const QByteArray pasted = paste({u"-selection"_s, u"clipboard"_s, u"-o"_s, u"-t"_s, u"image/png"_s});
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(pasted, "PNG"));
    EXPECT_EQ(decoded.size(), QSize(7, 5));
    EXPECT_EQ(decoded.pixel(3, 2), qRgb(0x20, 0x80, 0xc0));
}
