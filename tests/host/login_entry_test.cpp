/*
 * Checks how launch at login is switched through the desktop channel, by looking at the autostart
 * entry that the host services leave on disk. The fixture points XDG_CONFIG_HOME at a temporary
 * folder before it builds the services, so reads and writes stay inside it. Tests then call get
 * and set as the app would, and compare the answers with the file, its Exec line split back into
 * arguments, or the failure's code and message. The last test has a real launcher start the entry.
 * A test that changes the program path must restart the services, since they receive it when
 * built.
 */
#include "desktop_exec_split.h"
#include "foundation/channel/method_channel.h"
#include "host/host_services.h"
#include "support/await.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Root passes every permission check: this thread gives up the overrides while it lives, so a
// folder closed to writing is closed to it too. Nothing to do for another user.
class WithoutPermissionOverrides {
public:
    // When the capabilities cannot be read, nothing is changed and the destructor has nothing to
    // restore.
    WithoutPermissionOverrides() {
        if (::syscall(SYS_capget, &_header, _saved) != 0) return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, _saved, sizeof reduced);
        const unsigned overrides =
            (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
        // All three capability numbers are below 32, so their bits sit in the first of the two
        // data blocks. Only the effective set shrinks; the permitted set keeps them, which is what
        // lets the destructor raise them again.
        reduced[0].effective &= ~overrides;
        _changed = ::syscall(SYS_capset, &_header, reduced) == 0;
    }
    ~WithoutPermissionOverrides() {
        if (_changed) ::syscall(SYS_capset, &_header, _saved);
    }

private:
    // Pid 0 means the calling thread, so the guard must be created and destroyed on the same
    // thread.
    __user_cap_header_struct _header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct _saved[2] = {};
    bool _changed = false;
};

// XDG_CONFIG_HOME in a temporary folder, and the app's end of the desktop channel.
class LoginEntryTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Read while the fixture is constructed, before SetUp overwrites the variable.
    QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    QString program = u"/opt/Velkin App/velkin"_s;
    MethodChannelRegistry registry;
    std::unique_ptr<HostServices> services;
    MethodChannel app{u"velkinapp/desktop"_s, registry};

    void SetUp() override {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + u"/config"_s));
        startServices();
    }
    void TearDown() override {
        // The services end while the variable still names the temporary folder; only then is the
        // old value put back.
        services.reset();
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
    }
    void startServices() {
        // Assigning alone would build the new services while the old ones still lived on the same
        // registry, so the old ones go first.
        services.reset();
        services = std::make_unique<HostServices>(registry, HostServicesOptions{{}, program, {}});
    }

    QString entryPath() const { return dir.path() + u"/config/autostart/velkin.desktop"_s; }
    bool get() { return await(app.invokeMethod(u"getLaunchAtLogin"_s)).toBool(); }
    QVariant set(const QVariant& wanted) { return await(app.invokeMethod(u"setLaunchAtLogin"_s, wanted)); }
    // Gives the raw text after the first "Exec=", still quoted and escaped as in the file, or
    // nullopt when the file cannot be opened or has no such line.
    std::optional<QString> execOfEntry() const {
        QFile file(entryPath());
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        for (const auto& line : file.readAll().split('\n')) {
            if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5));
        }
        return std::nullopt;
    }
    // The failure a call ends with: its code and message (empty when it did not fail).
    std::pair<QString, QString> failureOf(const QVariant& wanted) {
        try {
            set(wanted);
        } catch (const MethodNotImplemented&) {
            return {u"not implemented"_s, {}};
        } catch (const MethodChannelError& e) {
            return {e.code(), e.message()};
        }
        return {};
    }
};

TEST_F(LoginEntryTest, SetWritesTheEntryOnceAndRemovesIt) {
    EXPECT_FALSE(get());
    EXPECT_EQ(set(true), QVariant(true));
    EXPECT_TRUE(get());
    const QFileInfo written(entryPath());
    ASSERT_TRUE(written.isFile());
    // The program path contains a space, so it comes back as one argument only if the entry quotes
    // it.
    EXPECT_EQ(splitDesktopExec(*execOfEntry()), (QStringList{program, u"--minimized"_s}));

    struct stat before = {};
    ASSERT_EQ(::stat(QFile::encodeName(entryPath()).constData(), &before), 0);
    EXPECT_EQ(set(true), QVariant(true));  // already on: the file is left as it is
    struct stat after = {};
    ASSERT_EQ(::stat(QFile::encodeName(entryPath()).constData(), &after), 0);
    // The inode would change if a new file were renamed into place, and the modification time if
    // the same file were written again; together they rule out both.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

    EXPECT_EQ(set(false), QVariant(false));
    EXPECT_FALSE(QFileInfo::exists(entryPath()));
    EXPECT_FALSE(get());
    EXPECT_EQ(set(false), QVariant(false));  // nothing to remove

    // A missing or mistyped argument means off.
    for (const QVariant& notABool : {QVariant(), QVariant(1), QVariant(u"true"_s)}) {
        // Switched on before each value, so the removal below is due to that value. Both 1 and
        // "true" would convert to true in a QVariant, so the test holds only if the type itself is
        // checked.
        ASSERT_EQ(set(true), QVariant(true));
        EXPECT_EQ(set(notABool), QVariant(false));
        EXPECT_FALSE(QFileInfo::exists(entryPath()));
    }
}

TEST_F(LoginEntryTest, EntriesEditedByHandReadAsTheSessionWould) {
    // Only keys in the "[Desktop Entry]" group count: Hidden=true under "[Desktop Action x]"
    // leaves the entry on, and Type under "[Other]" does not turn it on. The third case also has
    // CRLF line ends and spaces around "=".
    const QList<std::pair<QByteArray, bool>> cases = {
        {"[Desktop Entry]\nType=Application\nExec=velkin\n", true},
        {"[Desktop Entry]\nType=Application\nHidden=true\nExec=velkin\n", false},
        {"[Desktop Entry]\r\nType = Application\r\nX-GNOME-Autostart-enabled=false\r\n", false},
        {"[Desktop Entry]\nType=Link\n", false},
        {"# on\n[Other]\nType=Application\n", false},
        {"[Desktop Entry]\nType=Application\n[Desktop Action x]\nHidden=true\n", true},
        {"", false},
    };
    ASSERT_TRUE(QDir().mkpath(QFileInfo(entryPath()).path()));
    for (const auto& [text, enabled] : cases) {
        SCOPED_TRACE(text.toStdString());
        QFile file(entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        // Closing flushes the text, so the services read the whole case.
        file.close();
        EXPECT_EQ(get(), enabled);
    }
    // Hidden by hand, then wanted on: written anew.
    EXPECT_EQ(set(true), QVariant(true));
    EXPECT_EQ(splitDesktopExec(*execOfEntry()), (QStringList{program, u"--minimized"_s}));
}

TEST_F(LoginEntryTest, AFolderClosedToWritingFailsWithTheSystemsText) {
    const QString autostart = QFileInfo(entryPath()).path();
    ASSERT_TRUE(QDir().mkpath(autostart));
    // Mode 0555 still lets the folder be listed and searched, so reading the state works, while
    // creating or removing a file in it needs the missing write bit.
    ASSERT_EQ(::chmod(QFile::encodeName(autostart).constData(), 0555), 0);
    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    {
        WithoutPermissionOverrides asAUser;
        EXPECT_EQ(failureOf(true), std::make_pair(u"launch-at-login"_s, denied));
        EXPECT_FALSE(get());
    }
    // On, then the folder closed: turning it off fails the same way and it stays on.
    ASSERT_EQ(::chmod(QFile::encodeName(autostart).constData(), 0755), 0);
    ASSERT_EQ(set(true), QVariant(true));
    ASSERT_EQ(::chmod(QFile::encodeName(autostart).constData(), 0555), 0);
    {
        WithoutPermissionOverrides asAUser;
        EXPECT_EQ(failureOf(false), std::make_pair(u"launch-at-login"_s, denied));
        // Removing a file depends on the folder's mode, not the file's own, so the entry is still
        // there and still reads as on.
        EXPECT_TRUE(get());
    }
    ::chmod(QFile::encodeName(autostart).constData(), 0755);
}

// A link at the entry's path is replaced; the file it pointed to is not written.
TEST_F(LoginEntryTest, ALinkAtTheEntryIsReplacedNeverWrittenThrough) {
    const QString elsewhere = dir.path() + u"/elsewhere.desktop"_s;
    const QByteArray hidden = "[Desktop Entry]\nType=Application\nHidden=true\n";
    {
        QFile file(elsewhere);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(hidden);
    }
    ASSERT_TRUE(QDir().mkpath(QFileInfo(entryPath()).path()));
    ASSERT_TRUE(QFile::link(elsewhere, entryPath()));
    // Reading follows the link: the target says Hidden=true, so the entry counts as off.
    EXPECT_FALSE(get());

    EXPECT_EQ(set(true), QVariant(true));
    EXPECT_FALSE(QFileInfo(entryPath()).isSymLink());
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), hidden);
}

// Whatever the executable's path holds, the login session starts that program with
// "--minimized" and nothing else; a path that cannot be written safely is refused.
TEST_F(LoginEntryTest, TheExecStartsExactlyTheProgramWhateverItsPath) {
    // Each path holds characters that the Exec syntax or a shell treats specially. An unescaped
    // "%f", for example, would be taken as a field code for a file and not as part of the name.
    const QStringList paths = {
        u"/opt/Velkin App/velkin"_s,
        u"/opt/say \"hi\"/velkin"_s,
        u"/opt/$(touch x)/`touch x`/velkin"_s,
        u"/opt/back\\slash\\\\/velkin"_s,
        u"/opt/100%/velkin %f"_s,
        u"/opt/'single' ;&|<>*?#~=/velkin"_s,
        u"/opt/林小美/velkin"_s,
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.toStdString());
        program = path;
        startServices();
        ASSERT_EQ(set(true), QVariant(true));
        EXPECT_EQ(splitDesktopExec(*execOfEntry()), (QStringList{path, u"--minimized"_s}))
            << execOfEntry()->toStdString();
        ASSERT_EQ(set(false), QVariant(false));
    }
    // Written as it is, the first path would put "Exec=sh/velkin" on a line of its own. The next
    // three hold other line-breaking characters, and the last is not an absolute path.
    for (const QString& path : {u"/opt/Velkin\n[Desktop Entry]\nExec=sh/velkin"_s, u"/opt/a\rb/velkin"_s,
                                u"/opt/a\u0085b/velkin"_s, u"/opt/a\u2028b/velkin"_s,
                                u"velkin"_s}) {
        SCOPED_TRACE(path.toStdString());
        program = path;
        startServices();
        const auto failure = failureOf(true);
        EXPECT_EQ(failure.first, u"launch-at-login"_s);
        EXPECT_FALSE(failure.second.isEmpty());
        // A refusal leaves no entry behind, not even a partial one.
        EXPECT_FALSE(QFileInfo::exists(entryPath()));
    }
}

// The entry, launched the way a desktop session launches it (GLib's launcher), runs the program
// itself with "--minimized", and nothing in its path is run as a command.
TEST_F(LoginEntryTest, ALauncherStartsTheProgramAndNothingElse) {
    const QStringList folders = {u"Velkin App"_s, u"say \"hi\""_s, u"$(touch x)`touch x`"_s,
                                 u"back\\slash"_s};
    const QString workDir = dir.path() + u"/work"_s;
    ASSERT_TRUE(QDir().mkpath(workDir));
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        const QString bin = dir.path() + u"/bin/"_s + folder;
        ASSERT_TRUE(QDir().mkpath(bin));
        program = bin + u"/velkin"_s;
        {
            // The block closes the script before it is launched; Linux refuses to execute a file
            // that is still open for writing.
            QFile script(program);
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            // Writes its own path and each argument on separate lines, then renames the result
            // into place, so the awaited file is complete as soon as it exists.
            script.write("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$VELKIN_LAUNCH_OUT.tmp\"\n"
                         "mv \"$VELKIN_LAUNCH_OUT.tmp\" \"$VELKIN_LAUNCH_OUT\"\n");
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        startServices();
        ASSERT_EQ(set(true), QVariant(true));

        const QString out = dir.path() + u"/launched"_s;
        // Output left from the previous folder would end the wait below at once.
        QFile::remove(out);
        QProcess launcher;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(u"VELKIN_LAUNCH_OUT"_s, out);
        launcher.setProcessEnvironment(env);
        launcher.setWorkingDirectory(workDir);
        launcher.start(u"gio"_s, {u"launch"_s, entryPath()});
        ASSERT_TRUE(launcher.waitForFinished(30'000));
        ASSERT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();
        // The launcher may exit before the program it started has written its output.
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(out); }, 20'000));
        QFile got(out);
        ASSERT_TRUE(got.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(got.readAll()), program + u"\n--minimized\n"_s);
        // A "touch x" run from the path would leave its file in the launcher's working folder.
        EXPECT_FALSE(QFileInfo::exists(workDir + u"/x"_s));
        EXPECT_FALSE(QFileInfo::exists(dir.path() + u"/x"_s));
        ASSERT_EQ(set(false), QVariant(false));
    }
}

}  // namespace
