#include "features/friends/mirt_friend_code.h"

#include "foundation/text/text.h"

using namespace Qt::StringLiterals;

std::optional<QString> mirtNormalizeFriendCode(const QString& text) {
    static const QString alphabet = u"ABCDEFGHJKMNPQRSTUVWXYZ23456789"_s;
    QString code;
    for (const QChar c : text) {
        if (!mirtIsSpace(c.unicode())) code.append(c);
    }
    code = code.toUpper();
    if (code.size() != 8) return std::nullopt;
    for (const QChar c : code) {
        if (!alphabet.contains(c)) return std::nullopt;
    }
    return code;
}
