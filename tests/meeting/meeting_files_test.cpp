// The meeting chat's file rules and its disk store.
#include "features/chat/logic/files/mirt_safe_fs_name.h"
#include "features/meeting/data/mirt_meet_file_store.h"
#include "features/meeting/logic/mirt_meet_files.h"
#include "support/await.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Case, outer spaces and parameters after a semicolon don't matter, but the rest must match a
// whole type: image/pngx is a plain file. So is SVG, although its type starts with image/.
TEST(MeetingFiles, Kinds) {
    const std::pair<const char*, MirtMeetFileKind> cases[] = {
        {"IMAGE/PNG; charset=binary", MirtMeetFileKind::image}, {"image/jpeg", MirtMeetFileKind::image},
        {" image/gif ", MirtMeetFileKind::image},               {"image/webp", MirtMeetFileKind::image},
        {"image/svg+xml", MirtMeetFileKind::file},              {"", MirtMeetFileKind::file},
        {"image/pngx", MirtMeetFileKind::file},                 {"application/pdf", MirtMeetFileKind::file},
    };
    for (const auto& [mime, kind] : cases) EXPECT_EQ(mirtMeetFileKind(QString::fromUtf8(mime)), kind) << mime;
}

// A display name loses control characters, certain invisible direction marks and outer spaces. If
// nothing remains, a stock name takes its place.
TEST(MeetingFiles, DisplayNames) {
    EXPECT_EQ(mirtMeetFileName(u"\u0001\u0002\n\t"_s), u"檔案"_s);
    // U+202E makes the text after it run right to left, so this name would appear as abcexe.txt
    // and hide that it is an exe.
    EXPECT_EQ(mirtMeetFileName(u"abc\u202Etxt.exe"_s), u"abctxt.exe"_s);
    EXPECT_EQ(mirtMeetFileName(u"\u2066a\u2069 b\u200E"_s), u"a b\u200E"_s);  // only the listed ones go
    EXPECT_EQ(mirtMeetFileName(u"  報告.pdf  "_s), u"報告.pdf"_s);
    EXPECT_EQ(mirtMeetFileName(QString(250, u'x')).size(), 200);
    // The emoji takes two UTF-16 units, at positions 199 and 200. A plain cut to 200 units would
    // keep only its first half, so the name ends one unit earlier.
    const QString cutInPair = QString(199, u'x') + QString::fromUcs4(U"😀", 1) + u"tail"_s;
    EXPECT_EQ(mirtMeetFileName(cutInPair), QString(199, u'x'));
}

// Names for the disk must work on Windows too: reserved device names get an underscore in front,
// whatever their case or extension, and trailing dots and spaces go. com0 isn't treated as
// reserved. Slashes are replaced, so a path becomes one name and cannot lead to another folder.
TEST(MeetingFiles, SafeNames) {
    const std::pair<QString, QString> cases[] = {
        {u"a:b?.txt"_s, u"a_b_.txt"_s},     {u"name. . "_s, u"name"_s},       {u"CoN"_s, u"_CoN"_s},
        {u"lpt9.log"_s, u"_lpt9.log"_s},    {u"com0.txt"_s, u"com0.txt"_s},    {u""_s, u"file"_s},
        {u"..."_s, u"file"_s},              {u"../../etc/passwd"_s, u".._.._etc_passwd"_s},
    };
    for (const auto& [raw, safe] : cases) EXPECT_EQ(mirtMeetSafeFsName(raw), safe) << raw.toStdString();
    // 146 + 4 makes 150 characters. The cut to 100 takes from the stem and keeps the extension,
    // leaving 96 letters and .pdf.
    const QString withShortExt = QString(146, u'n') + u".pdf"_s;
    const QString shortSafe = mirtMeetSafeFsName(withShortExt);
    EXPECT_EQ(shortSafe.size(), 100);
    EXPECT_TRUE(shortSafe.endsWith(u"nnn.pdf"_s));
    // 129 + 1 + 20 also makes 150, but this extension is too long to be kept, so the name is
    // simply its first 100 characters.
    const QString withLongExt = QString(129, u'n') + u'.' + QString(20, u'e');
    EXPECT_EQ(mirtMeetSafeFsName(withLongExt), withLongExt.first(100));
}

TEST(MeetingFiles, EvictionAndSplit) {
    const QList<std::optional<qint64>> sizes = {100, std::nullopt, 50, 70};
    // Files go from the front until the known sizes fit; an unknown size is passed over and counts
    // as nothing. The sum is 220. To keep 150, dropping 100 leaves 120, which is enough. To keep
    // 100, the 50 goes too and leaves 70; to keep 60, the last one goes as well.
    const std::pair<qint64, QList<qsizetype>> cases[] = {{150, {0}}, {100, {0, 2}}, {60, {0, 2, 3}}, {220, {}}};
    for (const auto& [keep, taken] : cases) EXPECT_EQ(mirtMeetFileEvictIndexes(sizes, keep), taken) << keep;

    // The limit is 25 * 1024 * 1024 = 26'214'400 bytes and is itself accepted. Sizes of zero or
    // below land in neither list.
    const QList<qint64> files = {26'214'400, 26'214'401, 0, -1, 1};
    const auto split = mirtMeetSplitPending<qint64>(files, [](const qint64& s) { return s; });
    EXPECT_EQ(split.accepted, (QList<qint64>{26'214'400, 1}));
    EXPECT_EQ(split.tooLarge, QList<qint64>{26'214'401});
}

// The root is only named here, not created, so the first write has to make it.
class MeetingFileStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        rootPath = temp.filePath(u"mirt-meet"_s);
    }
    // The time source returns a fixed number, which makes the folder names predictable. Both
    // lambdas capture by value, so the store doesn't depend on this call's locals.
    MirtMeetFileStore storeAt(qint64 micros) {
        const QString path = rootPath;
        return MirtMeetFileStore([path]() -> QCoro::Task<QString> { return meetTestRoot(path); },
                                 [micros] { return micros; });
    }
    // A coroutine copies its by-value parameters into its own frame, whereas a lambda's captures
    // stay in the lambda object and can be gone when the task resumes. That is why the lambdas
    // only forward to this function.
    static QCoro::Task<QString> meetTestRoot(QString path) { co_return path; }

    QTemporaryDir temp;
    QString rootPath;
};

TEST_F(MeetingFileStoreTest, WritesReadsMeasuresAndDeletesOwnFolders) {
    auto store = storeAt(1'700'000'000'000'000);
    const QString a = await(store.write("hello", u"a:b.txt"_s));
    const QString b = await(store.write("world!", u"a:b.txt"_s));
    // Two writes in the same microsecond still get folders of their own.
    EXPECT_NE(QFileInfo(a).path(), QFileInfo(b).path());
    EXPECT_EQ(QFileInfo(a).fileName(), u"a_b.txt"_s);
    // A folder is named after the microsecond and a running number, so the number keeps two writes
    // at one instant apart.
    EXPECT_EQ(QFileInfo(QFileInfo(a).path()).fileName(), u"1700000000000000-1"_s);
    EXPECT_EQ(QFileInfo(QFileInfo(b).path()).fileName(), u"1700000000000000-2"_s);
    EXPECT_EQ(await(store.read(a)), QByteArray("hello"));
    EXPECT_EQ(await(store.length(b)), 6);
    EXPECT_EQ(await(store.lengthFn()(a)), 5);

    await(store.del(a));
    // del removes the folder made for the write along with the file, and leaves the other write
    // alone.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(a).path()));
    EXPECT_TRUE(QFileInfo::exists(b));
    await(store.del(a));  // already gone: quiet
    // Unlike del, read and length report a missing file by throwing.
    EXPECT_THROW(await(store.read(a)), MirtError);
    EXPECT_THROW(await(store.length(a)), MirtError);
}

TEST_F(MeetingFileStoreTest, DeleteRefusesEverythingOutsideItsRoot) {
    auto store = storeAt(5);
    const QString kept = await(store.write("x", u"f"_s));
    QDir(temp.path()).mkpath(u"mine"_s);
    QFile mine(temp.filePath(u"mine/notes.txt"_s));
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("keep me");
    mine.close();

    // del removes a file's folder, so for a file directly in the root that folder would be the
    // root itself, with the kept file in it. The other paths lie outside, climb out through "..",
    // are the root, or are relative or null. Each must be ignored without an exception, which
    // await would pass on and fail the test.
    for (const QString& path : {temp.filePath(u"mine/notes.txt"_s), rootPath + u"/../mine/notes.txt"_s,
                                rootPath + u"/file-in-root"_s, rootPath, u"relative/x"_s, QString()}) {
        await(store.del(path));
    }
    EXPECT_TRUE(QFileInfo::exists(temp.filePath(u"mine/notes.txt"_s)));
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_TRUE(QFileInfo(rootPath).isDir());
}

TEST_F(MeetingFileStoreTest, AFolderThatIsALinkIsUnlinkedNotEntered) {
    auto store = storeAt(9);
    QDir(temp.path()).mkpath(u"outside"_s);
    QFile precious(temp.filePath(u"outside/precious"_s));
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.close();
    // No write has run in this test, so the root has to be made before the link can be put in it.
    QDir().mkpath(rootPath);
    ASSERT_TRUE(QFile::link(temp.filePath(u"outside"_s), rootPath + u"/link"_s));
    // By its text this path lies two levels below the root, but the folder is a link to one
    // outside. Only the link may go; following it would delete a file the store doesn't own.
    await(store.del(rootPath + u"/link/precious"_s));
    EXPECT_FALSE(QFileInfo(rootPath + u"/link"_s).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(temp.filePath(u"outside/precious"_s)));
}

TEST_F(MeetingFileStoreTest, AWriteWithoutARootFails) {
    // The time source is left at its default, since the write must fail for want of a root.
    MirtMeetFileStore store([]() -> QCoro::Task<QString> { return meetTestRoot(QString()); });
    EXPECT_THROW(await(store.write("x", u"f"_s)), MirtError);
}

TEST(MeetingImageSize, ReadsTheHeaderOnly) {
    QImage image(37, 21, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (const char* format : {"PNG", "JPEG"}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, format)) << format;
        // The size is given as height, then width. The image isn't square, so swapping the two
        // would be noticed.
        EXPECT_EQ(mirtMeetReadImageSize(bytes), (MirtMeetImageSize{21, 37})) << format;
    }
    // Most of the pixels cut away, the header still tells the size: nothing is decoded.
    QImage large(640, 480, QImage::Format_RGB32);
    // The changing pixels keep PNG from shrinking the image to almost nothing. The check for more
    // than 2'000 bytes below then proves that the first 200 are really a cut.
    for (int y = 0; y < large.height(); ++y) {
        for (int x = 0; x < large.width(); ++x) large.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x ^ y) % 256));
    }
    QByteArray png;
    QBuffer pngBuffer(&png);
    pngBuffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(large.save(&pngBuffer, "PNG"));
    ASSERT_GT(png.size(), 2'000);
    EXPECT_EQ(mirtMeetReadImageSize(png.first(200)), (MirtMeetImageSize{480, 640}));
    // Bytes that aren't an image, and no bytes at all, give no size and don't throw.
    EXPECT_EQ(mirtMeetReadImageSize("not an image"), std::nullopt);
    EXPECT_EQ(mirtMeetReadImageSize(QByteArray()), std::nullopt);
}

}  // namespace
