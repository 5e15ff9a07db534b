/*
 * Parses a message in one pass, filling the fields that JanusLink uses to route it; the error text
 * comes from the top level for kind "error" and otherwise from the plugin's data.
 */
#include "media/room/janus_message.h"

#include <QtCore/QJsonDocument>

using namespace Qt::StringLiterals;

JanusMessage janusReadMessage(const QByteArray& text) {
    JanusMessage m;
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) return m;
    m.valid = true;
    m.whole = doc.object();
    m.kind = m.whole.value(u"janus"_s).toString();
    m.transaction = m.whole.value(u"transaction"_s).toString();
    const QJsonValue sender = m.whole.value(u"sender"_s);
    // Only a positive number counts, so 0 keeps meaning that no handle sent this.
    if (sender.isDouble() && sender.toDouble() > 0) m.sender = sender.toInteger();
    if (m.kind == u"error") {
        const QJsonObject e = m.whole.value(u"error"_s).toObject();
        // Code 5 with reason "x" reads "janus 5: x". The prefix keeps the text non-empty even when
        // both fields are missing, and callers take an empty error for success.
        m.error =
            u"janus %1: %2"_s.arg(e.value(u"code"_s).toInt()).arg(e.value(u"reason"_s).toString());
    } else {
        const QJsonObject data =
            m.whole.value(u"plugindata"_s).toObject().value(u"data"_s).toObject();
        if (data.contains(u"error_code"_s) || data.contains(u"error"_s)) {
            m.error = u"videoroom %1: %2"_s.arg(data.value(u"error_code"_s).toInt())
                          .arg(data.value(u"error"_s).toString());
        }
    }
    return m;
}
