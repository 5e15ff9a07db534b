/*
 * Turns launch at login on or off by writing or deleting one small desktop entry in the user's
 * autostart folder. The file on disk is the only state: setEnabled() reads it through enabled(),
 * lets write() or remove() act only on a difference, then reads it again for its answer. Failures
 * in those two steps are thrown as a MethodChannelError with one shared code.
 */
#include "login_entry.h"

#include "desktop_entry_text.h"
#include "foundation/channel/method_channel.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;

namespace {

const QString kLaunchAtLoginCode = u"launch-at-login"_s;
// An entry is a few hundred bytes; a larger file is read only this far.
constexpr qint64 kLoginEntryReadLimit = 64 * 1024;

[[noreturn]] void loginEntryFailure(const QString& message) {
    throw MethodChannelError(kLaunchAtLoginCode, message);
}

}  // namespace

QString LoginEntry::defaultPath() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(config)) config = QDir::homePath() + u"/.config"_s;
    return config + u"/autostart/"_s + kVelkinDesktopEntryId;
}

bool LoginEntry::enabled() const {
    if (!QFileInfo(_path).isFile()) return false;
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    return mirtLoginEntryEnabled(file.read(kLoginEntryReadLimit));
}

bool LoginEntry::setEnabled(bool wanted) {
    const bool now = enabled();
    if (wanted && !now) write();
    if (!wanted && now) remove();
    return enabled();
}

void LoginEntry::write() {
    const auto exec = mirtLoginExecValue(_program);
    // Checked before the disk is touched, so a refused program path leaves the folders and an
    // existing entry unchanged.
    if (!exec) loginEntryFailure(u"程式路徑含有無法寫入登入項目的字元"_s);

    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(QFileInfo(_path).path()).toStdString(), error);
    if (error) loginEntryFailure(QString::fromLocal8Bit(error.message()));

    // QSaveFile would write to a link's target: the link itself goes first.
    const QFileInfo existing(_path);
    // True for a dangling link too, which enabled() reports as off.
    if (existing.isSymLink()) {
        QFile link(_path);
        if (!link.remove()) loginEntryFailure(link.errorString());
    }
    QSaveFile file(_path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) loginEntryFailure(file.errorString());
    // The result needs no check here: QSaveFile remembers a failed write, and commit() then fails
    // without replacing the file.
    file.write(mirtLoginEntryText(*exec));
    if (!file.commit()) loginEntryFailure(file.errorString());
}

void LoginEntry::remove() {
    QFile file(_path);
    if (!file.remove()) loginEntryFailure(file.errorString());
}
