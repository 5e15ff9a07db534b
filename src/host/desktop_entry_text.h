#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

// The desktop entry texts of the program: the login entry it writes and reads back. Pure text
// work, no files.

// The name of the program's desktop entry; the launcher count and notification hints name it.
inline const QString kVelkinDesktopEntryId = QStringLiteral("velkin.desktop");
// The class of the program's windows, as Qt names it from the application (StartupWMClass).
inline const QString kVelkinWindowClass = QStringLiteral("Velkin");

// The Exec value that starts `program` with "--minimized" and nothing else: the path quoted as
// the freedesktop Desktop Entry rules say (double quotes; `"`, backquote, `$` and `\` escaped by a
// backslash), then escaped as a string value (a backslash doubled), `%` written `%%`. None for
// a relative path, or one holding a control character, a line or paragraph separator or a
// character that no file name decodes to (it could not be written or would name another file).
std::optional<QString> mirtLoginExecValue(const QString& program);

// The whole login entry for that Exec value.
QByteArray mirtLoginEntryText(const QString& execValue);

// Whether an entry's text starts the program at login: its "[Desktop Entry]" group says
// Type=Application and neither Hidden=true nor X-GNOME-Autostart-enabled=false.
bool mirtLoginEntryEnabled(const QByteArray& text);
