/*
 * Turns the fields set on an outbox companion into column and value pairs: setColumns() passes the
 * fields one by one to addIfSet, which skips an omitted field and otherwise appends a typed null,
 * a text or an integer.
 */
#include "features/chat/data/local/mirt_pending_row.h"

using namespace Qt::StringLiterals;

namespace {

// A text for a bound value. The SQL driver binds a null QString as NULL, so an empty text is
// given as a non-null empty one.
QVariant textValue(const std::optional<QString>& value) {
    if (!value) return QVariant(QMetaType::fromType<QString>());
    if (value->isNull()) return QVariant(QString(u""_s));
    return QVariant(*value);
}

// The column name and the field's type must fit together, as the type alone picks the form of the
// value. Texts branch off first because textValue handles their null itself.
template <class T>
void addIfSet(QList<std::pair<QString, QVariant>>& out, const QString& column,
              const MirtOmittable<T>& field) {
    if (field.isOmitted()) return;
    if constexpr (std::is_same_v<T, QString>) {
        out.append({column, textValue(field.optional())});
    } else if (field.isNull()) {
        // Numbers and flags share this null, typed as the integer they would otherwise be.
        out.append({column, QVariant(QMetaType::fromType<qint64>())});
    } else if constexpr (std::is_same_v<T, bool>) {
        // A flag is bound as 1 or 0.
        out.append({column, QVariant(qint64(field.value() ? 1 : 0))});
    } else {
        out.append({column, QVariant(qint64(field.value()))});
    }
}

}  // namespace

// With nothing set the list is empty.
QList<std::pair<QString, QVariant>> PendingSendsCompanion::setColumns() const {
    QList<std::pair<QString, QVariant>> out;
    addIfSet(out, u"client_msg_id"_s, clientMsgId);
    addIfSet(out, u"room_id"_s, roomId);
    addIfSet(out, u"kind"_s, kind);
    addIfSet(out, u"body"_s, body);
    addIfSet(out, u"reply_to"_s, replyTo);
    addIfSet(out, u"mentions"_s, mentions);
    addIfSet(out, u"attachments"_s, attachments);
    addIfSet(out, u"sticker"_s, sticker);
    addIfSet(out, u"emojis"_s, emojis);
    addIfSet(out, u"poll"_s, poll);
    addIfSet(out, u"zavo_refs"_s, zavoRefs);
    addIfSet(out, u"status"_s, status);
    addIfSet(out, u"error"_s, error);
    addIfSet(out, u"created_at"_s, createdAt);
    addIfSet(out, u"maybe_delivered"_s, maybeDelivered);
    addIfSet(out, u"post_body"_s, postBody);
    return out;
}
