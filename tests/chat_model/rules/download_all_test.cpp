/*
 * Checks the messages shown after saving several images and the rules that turn supplied names
 * into names on disk. Tables pair inputs with expected strings: a type and a name per item go into
 * mirtUniqueFsNames, which returns names in item order. mirtNumberedFsName and mirtMeetSafeFsName
 * are also tested directly, and one test joins results to a real folder to see that they stay
 * inside it.
 */
#include "features/chat/logic/files/mirt_download_all.h"
#include "features/chat/logic/files/mirt_safe_fs_name.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(DownloadAll, LabelsAndSummaries) {
    EXPECT_EQ(mirtDownloadImagesLabel(1), u"下載照片"_s);
    EXPECT_EQ(mirtDownloadImagesLabel(5), u"下載全部照片（5 張）"_s);

    // Zero parts drop out of the sentence, and with nothing saved it opens as a failure: {0, {},
    // 0, 2, 0} mentions just the 2 that could not be fetched.
    const struct {
        MirtDownloadAllResult result;
        QString expected;
    } cases[] = {
        {{3, {}, 0, 0, 0}, u"已下載 3 張照片"_s},
        {{2, {u"f"_s}, 0, 0, 0}, u"已下載 2 張；1 張已過期"_s},
        {{0, {}, 0, 2, 0}, u"下載失敗：2 張無法取得，請稍後再試"_s},
        {{0, {}, 0, 0, 0}, u"下載失敗，請稍後再試"_s},
        {{1, {u"a"_s, u"b"_s}, 1, 1, 1},
         u"已下載 1 張；2 張已過期；1 張連結已逾時，請重新整理後再試；1 張無法取得，請稍後再試；"
         u"1 張無法存入資料夾，請確認資料夾可寫入且空間足夠"_s},
    };
    for (const auto& c : cases) EXPECT_EQ(mirtDownloadAllMessage(c.result), c.expected);
}

TEST(DownloadAll, UniqueNames) {
    // With a.PNG in the folder, the first a.png clashes and becomes a (2).png; the second clashes
    // with both and becomes a (3).png. An unusable name is replaced by the item's 1-based
    // position, hence 照片-2 for the second item.
    const struct {
        const char* why;
        QList<MirtFsNameItem> items;
        QStringList existing;
        QStringList expected;
    } cases[] = {
        {"numbered against the folder and each other, ignoring case",
         {{u"image/png"_s, u"a.png"_s}, {u"image/png"_s, u"a.png"_s}},
         {u"a.PNG"_s},
         {u"a (2).png"_s, u"a (3).png"_s}},
        {"no name: position and extension", {{u"image/jpeg"_s, u""_s}}, {}, {u"照片-1.jpg"_s}},
        {"dots only", {{u"image/png"_s, u"x.png"_s}, {u"image/png"_s, u".."_s}}, {}, {u"x.png"_s, u"照片-2.png"_s}},
        {"extension from the type", {{u"image/png"_s, u"notes"_s}}, {}, {u"notes.png"_s}},
        {"suffix of the type", {{u"image/svg+xml"_s, u"logo"_s}}, {}, {u"logo.svg"_s}},
        {"type with only symbols", {{u"image/*!"_s, u"x"_s}}, {}, {u"x.jpg"_s}},
        {"no subtype", {{u"image"_s, u"x"_s}}, {}, {u"x.jpg"_s}},
        {"parameters and case", {{u"IMAGE/WebP; q=1"_s, u"x"_s}}, {}, {u"x.webp"_s}},
        {"leading dot is no extension", {{u"image/gif"_s, u".hidden"_s}}, {}, {u".hidden.gif"_s}},
        {"control characters and blanks", {{u"image/png"_s, u"  a\tb\u007f.png "_s}}, {}, {u"a_b_.png"_s}},
        {"path pieces stay in the name", {{u"image/png"_s, u"../x"_s}, {u"image/png"_s, u"..\\..\\y.png"_s}}, {},
         {u".._x"_s, u".._.._y.png"_s}},
        {"absolute path", {{u"image/png"_s, u"/etc/passwd"_s}}, {}, {u"_etc_passwd.png"_s}},
        {"reserved device name", {{u"image/png"_s, u"CON.png"_s}}, {}, {u"_CON.png"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(mirtUniqueFsNames(c.items, c.existing), c.expected);
    }
}

TEST(DownloadAll, NamesNeverLeaveTheFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir folder(dir.path());
    // The type can supply the extension, so one item carries path pieces there too.
    const QList<MirtFsNameItem> items = {
        {u"image/png"_s, u"../../escape.png"_s}, {u"image/png"_s, u"."_s},      {u"image/png"_s, u"a/../../b"_s},
        {u"image/png"_s, u"C:\\x.png"_s},        {u"image/png"_s, u".. "_s},    {u"../x"_s, u"../x"_s},
        {u"image/png"_s, u"\n..\n"_s},           {u"image/png"_s, u"...."_s},   {u"image/png"_s, u"~/x"_s},
    };
    for (const QString& name : mirtUniqueFsNames(items, {})) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(name.contains(u'/') || name.contains(u'\\'));
        EXPECT_NE(name, u"."_s);
        EXPECT_NE(name, u".."_s);
        // cleanPath resolves ".." by text alone, so the file need not exist for its parent to be
        // compared.
        const QString path = QDir::cleanPath(folder.filePath(name));
        EXPECT_EQ(QFileInfo(path).absolutePath(), QDir::cleanPath(folder.absolutePath()));
    }
}

TEST(DownloadAll, NumberedName) {
    // The number goes before the last dot, but a leading dot starts no extension, so .hidden is
    // numbered at its end.
    EXPECT_EQ(mirtNumberedFsName(u"a.png"_s, 2), u"a (2).png"_s);
    EXPECT_EQ(mirtNumberedFsName(u"a.b.png"_s, 3), u"a.b (3).png"_s);
    EXPECT_EQ(mirtNumberedFsName(u".hidden"_s, 2), u".hidden (2)"_s);
    EXPECT_EQ(mirtNumberedFsName(u"plain"_s, 10), u"plain (10)"_s);
}

TEST(SafeFsName, Rules) {
    // 146 letters plus ".txt" make 150 units; the limit of 100 cuts the stem to 96 and keeps the
    // extension.
    const QString name150 = QString(146, u'n') + u".txt"_s;
    // A 20-letter extension is too long to keep, so the name is simply cut at 100 units, all of
    // them from the stem.
    const QString longExtension = QString(129, u'n') + u"."_s + QString(20, u'e');
    // A surrogate pair straddling the cut is dropped whole.
    const QString pairAtCut = QString(95, u'n') + u"𝄞"_s + QString(50, u'n') + u".txt"_s;
    // Reserved names are matched ignoring case on the part before the first dot, so Lpt9.tar.gz
    // gets an underscore while com0 and console pass.
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {u"a:b?c"_s, u"a_b_c"_s},
        {u"\\/:*?\"<>|"_s, u"_________"_s},
        {u"name. . ."_s, u"name"_s},
        {u""_s, u"file"_s},
        {u"..."_s, u"file"_s},
        {u"con"_s, u"_con"_s},
        {u"Lpt9.tar.gz"_s, u"_Lpt9.tar.gz"_s},
        {u"COM1.txt"_s, u"_COM1.txt"_s},
        {u"com0"_s, u"com0"_s},
        {u"console"_s, u"console"_s},
        {name150, QString(96, u'n') + u".txt"_s},
        {longExtension, longExtension.first(100)},
        {pairAtCut, QString(95, u'n') + u".txt"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(mirtMeetSafeFsName(c.name), c.expected);
    }
}

}  // namespace
