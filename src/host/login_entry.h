#pragma once

#include <QtCore/QString>

// Launch at login on Linux: the program's XDG autostart entry.
class LoginEntry {
public:
    // `path` is the entry's file, `program` the executable its Exec starts.
    LoginEntry(QString path, QString program) : _path(std::move(path)), _program(std::move(program)) {}

    // $XDG_CONFIG_HOME/autostart/velkin.desktop, ~/.config standing in for an unset or relative
    // XDG_CONFIG_HOME.
    static QString defaultPath();

    const QString& path() const { return _path; }

    // The entry is a regular file that starts the program at login. Only reads.
    bool enabled() const;

    // Writes the entry when wanted and not enabled, removes it when not wanted and enabled,
    // otherwise changes nothing; answers the state read back. A link at the entry's path is
    // replaced, never written through. Throws MethodChannelError "launch-at-login" with the
    // system's message when a file operation fails or the program's path cannot be written.
    bool setEnabled(bool wanted);

private:
    void write();
    void remove();

    QString _path;
    QString _program;
};
