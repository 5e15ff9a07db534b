/*
 * Interprets the texts that describe people and state in a meeting: identities, hand times, room
 * metadata and chat messages. mirtMeetSamePerson compares the results of mirtMeetPersonIdentity,
 * so two devices of one member match. Hand times and metadata that cannot be read give none or
 * false instead of an error.
 */
#include "features/meeting/logic/mirt_meet_stage.h"

#include "foundation/text/text.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

std::optional<qint64> mirtMeetUserIdOf(const QString& identity) {
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(u"u:([1-9][0-9]{0,9})(?:~[a-z0-9]{6})?"_s));
    const auto match = re.match(identity);
    if (!match.hasMatch()) return std::nullopt;
    // The pattern allows at most ten digits, so the conversion cannot overflow.
    return match.captured(1).toLongLong();
}

QString mirtMeetPersonIdentity(const QString& identity) {
    const qsizetype tilde = identity.indexOf(u'~');
    if (!identity.startsWith(u"u:"_s) || tilde < 0) return identity;
    return identity.first(tilde);
}

bool mirtMeetSamePerson(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    return mirtMeetPersonIdentity(a) == mirtMeetPersonIdentity(b);
}

std::optional<qint64> mirtMeetHandAt(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    bool ok = false;
    const double d = mirtTrimmed(*text).toDouble(&ok);
    // The upper bound keeps the cast below defined, as qint64 ends near 9.22e18.
    if (!ok || !std::isfinite(d) || d <= 0 || d >= 9.2e18) return std::nullopt;
    return static_cast<qint64>(d);
}

bool mirtMeetRoomRecFlag(const std::optional<QString>& metadata) {
    if (!metadata || metadata->isEmpty()) return false;
    const QJsonDocument doc = QJsonDocument::fromJson(metadata->toUtf8());
    if (!doc.isObject()) return false;
    // Only the JSON string counts; a number 1 or a true compares unequal.
    return doc.object().value(u"mirt.rec"_s) == QJsonValue(u"1"_s);
}

QString mirtMeetClipChat(const QString& text) {
    constexpr qsizetype kMax = 2000;
    if (text.size() <= kMax) return text;
    const auto bounds = mirtGraphemeBoundaries(text);
    qsizetype end = 0;
    // With boundaries at 1998 and 2002 the cut falls at 1998. A first cluster longer than the
    // limit leaves an empty text.
    for (const qsizetype b : bounds) {
        if (b > kMax) break;
        end = b;
    }
    return text.first(end);
}
