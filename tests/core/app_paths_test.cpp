/*
 * Runs mirtEnsurePrivateDir under a fresh temporary root, with something different already
 * standing at the target name: nothing, a link, a folder open to others or a plain file. The
 * helpers read mode bits and drop marker files, whose presence afterwards tells whether a folder
 * was kept or made anew.
 */
#include "platform/paths/app_paths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

mode_t privateDirMode(const QString& path) {
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder does not count as a folder here. A
    // failed lookup gives 0, which fails both the S_ISDIR and the 0700 checks.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode;
}

bool privateDirTouch(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

TEST(PrivateTempDir, IsMadePrivateAndKeptAcrossCalls) {
    QTemporaryDir root;
    const QString dir = mirtEnsurePrivateDir(root.path(), u"velkin-1"_s);
    ASSERT_EQ(dir, QDir(root.path()).filePath(u"velkin-1"_s));
    EXPECT_TRUE(S_ISDIR(privateDirMode(dir)));
    EXPECT_EQ(privateDirMode(dir) & 0777, 0700u);
    ASSERT_TRUE(privateDirTouch(QDir(dir).filePath(u"tone.wav"_s)));
    EXPECT_EQ(mirtEnsurePrivateDir(root.path(), u"velkin-1"_s), dir);
    EXPECT_TRUE(QFile::exists(QDir(dir).filePath(u"tone.wav"_s)));
}

TEST(PrivateTempDir, APlantedLinkIsRemovedAndItsTargetLeft) {
    QTemporaryDir root;
    QTemporaryDir elsewhere;
    // The target has mode 0700 itself, so only its being reached through a link can rule it out.
    ASSERT_TRUE(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0700) == 0);
    const QString bait = QDir(elsewhere.path()).filePath(u"bait"_s);
    ASSERT_TRUE(privateDirTouch(bait));
    const QString planted = QDir(root.path()).filePath(u"velkin-1"_s);
    ASSERT_TRUE(QFile::link(elsewhere.path(), planted));

    const QString dir = mirtEnsurePrivateDir(root.path(), u"velkin-1"_s);
    ASSERT_FALSE(dir.isEmpty());
    EXPECT_FALSE(QFileInfo(dir).isSymLink());
    EXPECT_TRUE(S_ISDIR(privateDirMode(dir)));
    EXPECT_FALSE(QFile::exists(QDir(dir).filePath(u"bait"_s)));
    EXPECT_TRUE(QFile::exists(bait));  // the link went, not what it pointed at
}

TEST(PrivateTempDir, AFolderOpenToOthersIsMadeAnew) {
    QTemporaryDir root;
    const QString planted = QDir(root.path()).filePath(u"velkin-1"_s);
    ASSERT_TRUE(QDir().mkpath(planted));
    // chmod sets the full 0777, since the umask may have narrowed the mode mkpath gave.
    ASSERT_TRUE(::chmod(QFile::encodeName(planted).constData(), 0777) == 0);
    ASSERT_TRUE(privateDirTouch(QDir(planted).filePath(u"mirt_ringtone.wav"_s)));

    const QString dir = mirtEnsurePrivateDir(root.path(), u"velkin-1"_s);
    ASSERT_FALSE(dir.isEmpty());
    EXPECT_EQ(privateDirMode(dir) & 0777, 0700u);
    // The missing file shows the folder was replaced: narrowing the old one's mode would have left
    // it there.
    EXPECT_FALSE(QFile::exists(QDir(dir).filePath(u"mirt_ringtone.wav"_s)));
}

TEST(PrivateTempDir, AFileInTheWayIsReplacedByAFolder) {
    QTemporaryDir root;
    ASSERT_TRUE(privateDirTouch(QDir(root.path()).filePath(u"velkin-1"_s)));
    const QString dir = mirtEnsurePrivateDir(root.path(), u"velkin-1"_s);
    EXPECT_TRUE(S_ISDIR(privateDirMode(dir)));
    EXPECT_EQ(privateDirMode(dir) & 0777, 0700u);
}

}  // namespace
