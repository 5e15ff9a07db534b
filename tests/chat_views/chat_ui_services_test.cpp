/*
 * Checks the services between the chat screens and the platform: attachments made from paths,
 * bytes and the clipboard, voice recording, and pictures cached under a shared key. Fake adapters,
 * temporary folders and a test HTTP server stand in for the desktop and the network. Most services
 * are coroutines, and await() runs one to its end and hands back its result or its exception. Much
 * of the checking is about who owns a file on disk: which step creates it, which may remove it,
 * and what must outlive the object that wrote it.
 */
#include "features/chat/logic/files/mirt_attachment_rules.h"
#include "features/chat/views/mirt_chat_ui_services.h"
#include "foundation/state/provider_container.h"
#include "support/await.h"
#include "support/fake_platform_adapters.h"
#include "support/test_http_server.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include "support/printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The format must use 32 bits per pixel, because each pixel is written as one quint32 and a
// narrower format would be written past the end of its rows. Random pixels hardly compress, which
// the size limit test relies on.
QImage noise(int w, int h, QImage::Format format) {
    QImage image(w, h, format);
    auto* gen = QRandomGenerator::global();
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = gen->generate();
    }
    return image;
}

QByteArray encode(const QImage& image, const char* format) {
    // Declared before the buffer that writes into it, so that it is still alive when the buffer is
    // destroyed.
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

}  // namespace

TEST(ChatUiServices, StickerCacheKeys) {
    // The scheme and the sig and exp parameters are not part of the key, so an address that is
    // signed anew still finds the picture cached earlier.
    EXPECT_EQ(mirtStickerCacheKey(u"https://cdn.example/s/1.png?sig=abc&exp=9"_s),
              mirtStickerCacheKey(u"http://cdn.example/s/1.png?sig=zzz"_s));
    EXPECT_EQ(mirtStickerCacheKey(u"https://cdn.example/s/1.png?sig=abc"_s), u"cdn.example/s/1.png"_s);
    // The port and other parameters stay in the key, so v=3 and a later v=4 would be two pictures.
    EXPECT_EQ(mirtStickerCacheKey(u"https://cdn.example:8443/s/1.png?v=3&sig=x"_s), u"cdn.example:8443/s/1.png?v=3"_s);
    EXPECT_EQ(mirtStickerCacheKey(u"not a url"_s), u"not a url"_s);
}

TEST(ChatUiServices, MimeAndNames) {
    const QByteArray png = encode(noise(4, 4, QImage::Format_RGB32), "png");
    // The extension says nothing, so the leading bytes decide; 16 are enough to hold the PNG
    // signature.
    EXPECT_EQ(mirtMimeOf(u"a.weird"_s, png.left(16)), u"image/png"_s);
    // A known extension wins over the content, here JPEG over PNG bytes.
    EXPECT_EQ(mirtMimeOf(u"a.jpg"_s, png.left(16)), u"image/jpeg"_s);
    EXPECT_EQ(mirtMimeOf(u"blob"_s, QByteArray("\x01\x02\x03")), u"application/octet-stream"_s);
    EXPECT_EQ(mirtClipboardImageName(png), u"貼上的圖片.png"_s);
    EXPECT_EQ(mirtClipboardImageName(encode(noise(4, 4, QImage::Format_RGB32), "jpg")), u"貼上的圖片.jpg"_s);
    EXPECT_EQ(mirtClipboardImageName(QByteArray("GIF89a......")), u"貼上的圖片.gif"_s);
    // The length is given because the literal contains zero bytes. Without it the array would end
    // after "RIFF" and the WEBP mark would be lost.
    EXPECT_EQ(mirtClipboardImageName(QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16)), u"貼上的圖片.webp"_s);
    EXPECT_EQ(mirtClipboardImageName(QByteArray("BM")), u"貼上的圖片.bmp"_s);
    // Unknown bytes are named as PNG, so a pasted picture gets an extension in any case.
    EXPECT_EQ(mirtClipboardImageName(QByteArray("???")), u"貼上的圖片.png"_s);
}

TEST(ChatUiServices, AttachmentFromPathSniffsOnlyWhenTheNameTellsNothing) {
    QTemporaryDir dir;
    const QByteArray png = encode(noise(4, 4, QImage::Format_RGB32), "png");
    const QString weird = dir.filePath(u"picture.weird"_s);
    QFile f(weird);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(png);
    // Closing flushes the data. Before that, the reader could find a shorter file and report the
    // wrong size.
    f.close();
    const auto sniffed = await(mirtAttachmentFromPath(weird));
    EXPECT_EQ(sniffed.name, u"picture.weird"_s);
    EXPECT_EQ(sniffed.mime, u"image/png"_s);
    EXPECT_EQ(sniffed.size, png.size());
    // A name passed in replaces that of the file and also decides the type: the bytes are still
    // PNG, but note.txt gives text/plain.
    const auto named = await(mirtAttachmentFromPath(weird, u"note.txt"_s, 1200));
    EXPECT_EQ(named.mime, u"text/plain"_s);
    EXPECT_EQ(named.durationMs, 1200);
    // A name that tells the type does not let a file that cannot be read through.
    EXPECT_THROW(await(mirtAttachmentFromPath(dir.filePath(u"gone.pdf"_s))), MirtError);
    // A folder exists and its given name tells a type, but it cannot be read as a file, so it is
    // refused too.
    EXPECT_THROW(await(mirtAttachmentFromPath(dir.path(), u"folder.png"_s)), MirtError);
}

TEST(ChatUiServices, TemporaryFilesAreNamedSafelyAndCreatedExclusively) {
    QTemporaryDir dir;
    const struct {
        QString name;
        QString suffix;
    } cases[] = {
        {u"photo.JPG"_s, u".jpg"_s},
        {u"noext"_s, u""_s},
        {u"x./../../evil"_s, u""_s},
        {u"a.tar/../../x"_s, u""_s},
        {u"a.p n g"_s, u""_s},
    };
    QSet<QString> paths;
    for (const auto& c : cases) {
        const auto a = mirtWriteAttachmentBytes("data", c.name, dir.path());
        const QFileInfo info(a.path);
        // Slashes and dots in the name must not move the file out of the given folder.
        EXPECT_EQ(info.absolutePath(), QDir(dir.path()).absolutePath()) << c.name.toStdString();
        EXPECT_TRUE(info.fileName().startsWith(u"mirt_"_s));
        // Takes everything from the first dot on, or nothing if there is none. The check therefore
        // also requires that the generated part before the suffix contains no dot.
        EXPECT_EQ(info.fileName().mid(info.fileName().indexOf(u'.') < 0 ? info.fileName().size()
                                                                          : info.fileName().indexOf(u'.')),
                  c.suffix);
        // The name shown to the user stays as it was given; the cleaning applies to the path
        // alone.
        EXPECT_EQ(a.name, c.name);
        EXPECT_EQ(a.size, 4);
        paths.insert(a.path);
    }
    EXPECT_EQ(paths.size(), 5);  // same microsecond: the next free name, nothing overwritten
}

TEST(ChatUiServices, FailedSendRemovesItsFile) {
    QString written;
    EXPECT_THROW(await(mirtSendBytesAsAttachment("bytes", u"a.txt"_s,
                                                 [&written](ChatLocalAttachment a) -> QCoro::Task<void> {
                                                     // Recorded before the throw, so the test can look
                                                     // for the file after the send has failed.
                                                     written = a.path;
                                                     throw MirtError(u"失敗"_s);
                                                     // Not reached, but it makes the lambda a coroutine.
                                                     // Without it the exception would leave the call
                                                     // itself instead of the returned task.
                                                     co_return;
                                                 })),
                 MirtError);
    ASSERT_FALSE(written.isEmpty());
    EXPECT_FALSE(QFile::exists(written));
    await(mirtSendBytesAsAttachment("bytes", u"a.txt"_s, [&written](ChatLocalAttachment a) -> QCoro::Task<void> {
        written = a.path;
        co_return;
    }));
    // After a successful send the file stays, and the test removes it itself because no temporary
    // folder was passed in.
    EXPECT_TRUE(QFile::exists(written));
    QFile::remove(written);
}

TEST(ChatUiServices, ClipboardLadder) {
    // Small and not BMP: untouched.
    const QByteArray small = encode(noise(64, 64, QImage::Format_RGB32), "png");
    EXPECT_EQ(await(mirtFitClipboardImage(small)), small);
    // A small BMP: re-encoded once at full size as PNG.
    const QByteArray bmp = encode(noise(300, 200, QImage::Format_RGB32), "bmp");
    const QByteArray fromBmp = await(mirtFitClipboardImage(bmp));
    // The name is derived from the leading bytes, so this shows that the result really is PNG
    // data.
    EXPECT_EQ(mirtClipboardImageName(fromBmp), u"貼上的圖片.png"_s);
    EXPECT_EQ(QImage::fromData(fromBmp).size(), QSize(300, 200));
    // Over 10 MiB with a longest edge of 1800: the full-size PNG is still too large, the 1920
    // step would not shrink it and is skipped, the 1280 step fits.
    const QByteArray big = encode(noise(1800, 1800, QImage::Format_ARGB32), "png");
    // Without this the test could pass on a picture that never needed shrinking.
    ASSERT_GT(big.size(), kMirtClipboardImageMaxBytes);
    const QByteArray fitted = mirtFitClipboardImageNow(big);
    EXPECT_LE(fitted.size(), kMirtClipboardImageMaxBytes);
    EXPECT_EQ(QImage::fromData(fitted).size(), QSize(1280, 1280));
    // Bytes that are no picture at all stay as they are.
    const QByteArray junk = QByteArray("BM") + QByteArray(64, 'x');
    EXPECT_EQ(mirtFitClipboardImageNow(junk), junk);
}

TEST(ChatUiServices, ClipboardImagesAndTheirDiscard) {
    QTemporaryDir dir;
    FakePlatform platform;
    auto source = mirtPlatformAttachmentSource(platform.adapters(), dir.path());
    EXPECT_EQ(await(source->clipboardImage()), std::nullopt);
    platform.clipboard->setImage(noise(20, 10, QImage::Format_RGB32));
    const auto pasted = await(source->clipboardImage());
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->name, u"貼上的圖片.png"_s);
    EXPECT_EQ(pasted->mime, u"image/png"_s);
    EXPECT_TRUE(QFile::exists(pasted->path));

    const QString dropped = dir.filePath(u"dropped.txt"_s);
    QFile f(dropped);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // This file was not written by the source. Discarding it must leave it alone, since it is the
    // user's own file and not a temporary copy.
    ChatLocalAttachment droppedAttachment;
    droppedAttachment.path = dropped;
    await(source->discardClipboardImage(droppedAttachment));
    EXPECT_TRUE(QFile::exists(dropped));
    await(source->discardClipboardImage(*pasted));
    EXPECT_FALSE(QFile::exists(pasted->path));
    // A second discard finds nothing recorded, even if a file of that name appears again.
    ASSERT_TRUE(QFile(pasted->path).open(QIODevice::WriteOnly));
    await(source->discardClipboardImage(*pasted));
    EXPECT_TRUE(QFile::exists(pasted->path));

    // A pasted picture that was kept (sent) outlives the source: a queued message still needs it
    // after the app restarts, and the send queue removes it once delivered.
    const auto sent = await(source->clipboardImage());
    ASSERT_TRUE(sent);
    EXPECT_EQ(QFileInfo(sent->path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    EXPECT_TRUE(mirtIsOwnTempAttachment(sent->path, dir.path())) << "so the send queue cleans it up";
    // Destroying the source must not clean up the files it wrote.
    source.reset();
    EXPECT_TRUE(QFile::exists(sent->path));
    EXPECT_TRUE(QFile::exists(dropped));
}

TEST(ChatUiServices, VoiceRecorderFallsBackToWav) {
    QTemporaryDir dir;
    for (const bool aac : {true, false}) {
        auto fake = std::make_unique<FakeAudioRecorder>();
        fake->aac = aac;
        // The recorder takes ownership of the fake, so this plain pointer is the way to inspect it
        // afterwards. It is valid while the recorder lives, that is, to the end of the loop body.
        auto* twin = fake.get();
        auto recorder = mirtPlatformVoiceRecorder(std::move(fake), dir.path());
        ASSERT_TRUE(await(recorder->start()));
        EXPECT_TRUE(QFileInfo(twin->path).fileName().startsWith(u"mirt_voice_"_s));
        EXPECT_TRUE(twin->path.endsWith(aac ? u".m4a"_s : u".wav"_s));
        // The fallback changes the sample rate along with the file type: 44100 for AAC, 16000 for
        // WAV.
        EXPECT_EQ(twin->settings.sampleRate, aac ? 44100 : 16000);
        EXPECT_EQ(twin->settings.channels, 1);
        EXPECT_EQ(twin->settings.bitRate, 64000);
    }
    auto denied = std::make_unique<FakeAudioRecorder>();
    denied->permission = false;
    auto* twin = denied.get();
    auto recorder = mirtPlatformVoiceRecorder(std::move(denied), dir.path());
    // A refused permission is reported as a false result and not as an exception.
    EXPECT_FALSE(await(recorder->start()));
    EXPECT_EQ(twin->permissionRequests, 0);
}

TEST(ChatUiServices, ImageFactorySharesPicturesUnderTheStickerKey) {
    TestHttpServer server;
    server.on("GET", u"/s/1.png"_s, [](const TestRequest&) {
        TestReply reply;
        reply.body = encode(noise(6, 6, QImage::Format_RGB32), "png");
        reply.headers.append(std::pair<QByteArray, QByteArray>("content-type", "image/png"));
        return reply;
    });
    ProviderContainer container;
    const auto images = container.read(mirtImageProviderFactory);
    QUrl first = server.url(u"/s/1.png"_s);
    first.setQuery(u"rev=a"_s);
    QUrl second = server.url(u"/s/1.png"_s);
    second.setQuery(u"rev=b"_s);
    EXPECT_EQ(await(images->load(first, mirtStickerCacheKey(first.toString()))).size(), QSize(6, 6));
    EXPECT_EQ(await(images->load(second, mirtStickerCacheKey(second.toString()))).size(), QSize(6, 6));
    // Both loads give a 6 by 6 picture with or without sharing, so the request count is what tells
    // the two apart.
    EXPECT_EQ(server.requestsTo(u"/s/1.png"_s).size(), 1);
}
