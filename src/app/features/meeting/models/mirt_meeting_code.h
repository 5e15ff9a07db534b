#pragma once

#include <QtCore/QRegularExpression>
#include <QtCore/QStringView>

#include <algorithm>

// A meeting code: exactly ten characters, each a lower-case ASCII letter or an ASCII digit
// (the pattern "^[a-z0-9]{10}$"). Codes from locations are lower-cased before the test.
inline bool mirtIsMeetingCode(QStringView code) {
    return code.size() == 10 && std::all_of(code.begin(), code.end(), [](QChar c) {
               return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
           });
}

// The same rule as a pattern, anchored at both ends (a final line break does not match).
inline const QRegularExpression& mirtMeetingCodeRe() {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9]{10}")));
    return re;
}
