/*
 * Reads JSON received in a meeting room into small typed values. Both readers share
 * meetWireObject, which accepts only valid UTF-8 holding a JSON object; on failure the session
 * reader returns none and the metadata reader its defaults.
 */
#include "features/meeting/media/mirt_meet_wire_read.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStringDecoder>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

std::optional<QJsonObject> meetWireObject(const QByteArray& bytes) {
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = strict.decode(bytes);
    // Malformed bytes reject the whole input instead of passing on as replacement characters.
    if (strict.hasError()) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

}  // namespace

std::optional<MirtMeetSessionPush> mirtMeetSessionPushOf(const QByteArray& bytes) {
    const auto o = meetWireObject(bytes);
    if (!o || o->value(u"type"_s) != u"session"_s) return std::nullopt;
    const QJsonValue session = o->value(u"session"_s);
    if (!session.isDouble()) return std::nullopt;
    const double n = session.toDouble();
    // The upper bound stays below 2^53, where a double still holds whole numbers exactly, and
    // keeps the cast below defined.
    if (!std::isfinite(n) || n != std::trunc(n) || n < 1 || n > 9.0e15) return std::nullopt;
    const qint64 number = static_cast<qint64>(n);
    // Used unless a usable number is given: session 5 alone yields 4, while a previous of 3.7
    // yields 3.
    qint64 previous = number - 1;
    const QJsonValue before = o->value(u"previous"_s);
    if (before.isDouble()) {
        const double m = before.toDouble();
        if (std::isfinite(m) && std::abs(m) < 9.0e15) previous = static_cast<qint64>(std::trunc(m));
    }
    return MirtMeetSessionPush{number, previous};
}

MirtMeetParticipantMeta mirtMeetParticipantMetaOf(const QString& metadata) {
    MirtMeetParticipantMeta meta;
    if (metadata.isEmpty()) return meta;
    const auto o = meetWireObject(metadata.toUtf8());
    if (!o) return meta;
    const QJsonValue avatar = o->value(u"avatar"_s);
    if (avatar.isString() && !avatar.toString().isEmpty()) meta.avatar = avatar.toString();
    // Only the JSON value true counts; the string "true" or the number 1 does not.
    meta.host = o->value(u"host"_s) == QJsonValue(true) || o->value(u"isHost"_s) == QJsonValue(true);
    return meta;
}

