/*
 * Recognises meeting locations and works out where some of them should lead. Each public function
 * splits the location into decoded path segments, compares their number and fixed words, and
 * passes the code segment through validCode. A location that fails one of these steps gives none.
 */
#include "features/meeting/logic/mirt_meeting_links.h"

#include "features/meeting/models/mirt_meeting_code.h"

#include <QtCore/QStringList>
#include <QtCore/QUrl>

using namespace Qt::StringLiterals;

namespace {

// The decoded, non-empty path segments of a location ("/a//b/" gives a and b); none when it does
// not parse.
std::optional<QStringList> pathSegments(const QString& location) {
    const QUrl url(location, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    // Query and fragment are not part of the path, so they do not affect a match, and a redirect
    // built from the segments lacks them unless they are added again.
    return url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
}

// The code lower-cased when it is then a valid meeting code.
std::optional<QString> validCode(const QString& segment) {
    const QString code = segment.toLower();
    if (!mirtIsMeetingCode(code)) return std::nullopt;
    return code;
}

}  // namespace

std::optional<QString> mirtMeetingPathCode(const QString& location) {
    const auto segments = pathSegments(location);
    if (!segments) return std::nullopt;
    const QStringList& s = *segments;
    // The fixed words must match in case; only the code may be written in any case.
    if (s.size() == 2 && (s[0] == u"meet"_s || s[0] == u"meeting-recordings"_s ||
                          s[0] == u"meeting-minutes"_s)) {
        return validCode(s[1]);
    }
    if (s.size() == 3 && s[0] == u"meet"_s && s[2] == u"recordings"_s) return validCode(s[1]);
    return std::nullopt;
}

std::optional<QString> mirtActiveMeetingRedirect(const std::optional<QString>& activeCode,
                                                 const QString& location) {
    if (!activeCode) return std::nullopt;
    const auto segments = pathSegments(location);
    // Exactly two segments are required, so the recordings page of another meeting is not
    // redirected.
    if (!segments || segments->size() != 2 || segments->at(0) != u"meet"_s) return std::nullopt;
    const auto code = validCode(segments->at(1));
    // The active meeting's own location must give none, or it would redirect to itself. The code
    // is lower-cased by now, so activeCode has to be lower case to match.
    if (!code || *code == *activeCode) return std::nullopt;
    return u"/meet/"_s + *activeCode;
}

std::optional<QString> mirtLegacyRecordingsRedirect(const QString& location, const QString& suffix) {
    const auto segments = pathSegments(location);
    if (!segments || segments->size() != 3 || segments->at(0) != u"meet"_s ||
        segments->at(2) != u"recordings"_s) {
        return std::nullopt;
    }
    const auto code = validCode(segments->at(1));
    if (!code) return std::nullopt;
    return u"/meeting-recordings/"_s + *code + suffix;
}
