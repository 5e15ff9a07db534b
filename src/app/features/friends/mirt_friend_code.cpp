#include "features/friends/mirt_friend_code.h"

using namespace Qt::StringLiterals;

std::optional<QString> mirtNormalizeFriendCode(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    static const QString alphabet = u"ABCDEFGHJKMNPQRSTUVWXYZ23456789"_s;
    QString code;
    // QChar::isSpace is Unicode's White_Space (next line U+0085 included, which the text
    // helpers' ECMAScript class leaves out). None of it lies outside the BMP.
    for (const QChar c : *text) {
        if (!c.isSpace()) code.append(c);
    }
    code = code.toUpper();
    if (code.size() != 8) return std::nullopt;
    for (const QChar c : code) {
        if (!alphabet.contains(c)) return std::nullopt;
    }
    return code;
}
