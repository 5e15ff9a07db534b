#pragma once

#include <QtCore/QString>

#include <optional>

// The lower-cased, valid meeting code of a meeting location (empty path segments dropped, so
// "/meet/<code>/" counts): "/meet/<code>",
// "/meet/<code>/recordings", "/meeting-recordings/<code>" or "/meeting-minutes/<code>"; none for
// any other location or one that does not parse.
std::optional<QString> mirtMeetingPathCode(const QString& location);

// Keeps the user in the meeting in progress: "/meet/<active>" when the location is another
// meeting's "/meet/<code>"; otherwise none.
std::optional<QString> mirtActiveMeetingRedirect(const std::optional<QString>& activeCode,
                                                 const QString& location);

// The old recordings location "/meet/<code>/recordings" becomes
// "/meeting-recordings/<code>" followed by suffix; none for anything else.
std::optional<QString> mirtLegacyRecordingsRedirect(const QString& location, const QString& suffix);
