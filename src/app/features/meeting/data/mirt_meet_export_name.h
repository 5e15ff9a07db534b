#pragma once

#include <QtCore/QString>

#include <optional>

// The name of an exported minutes document. The client names the file with it before any path
// use, so it is cleaned here.

// The saved name of exported minutes from the answer's content disposition (the RFC 5987 form
// first), cleaned to a last path part without control characters, ending in ".md" and passed
// through the safe file-name rule; the fallback, then "會議記錄", when nothing is left.
QString mirtMeetExportFileName(const std::optional<QString>& disposition, const QString& fallback);
// "<title>-第<n>場會議記錄.md", "會議" for a blank title.
QString mirtMeetExportFallbackName(const QString& title, qint64 session);
